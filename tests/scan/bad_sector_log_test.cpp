// The bad-sector log of a scan: every sector once, in order, in little memory however many
// there are, and the report lists them all without holding their lines.
#include "scan/bad_sector_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "scan/scan_report.h"
#include "tests/support/test_support.h"

namespace scan {
namespace {

TEST(BadSectorLog, KeepsEverySectorInOrderAsRuns) {
  BadSectorLog log;
  for (std::int64_t s : {5, 6, 7, 130, 4095, 4096, 3000000}) log.Add(s);
  EXPECT_EQ(log.size(), 7);
  EXPECT_EQ(log.Sectors(), (std::vector<std::int64_t>{5, 6, 7, 130, 4095, 4096, 3000000}));
  EXPECT_EQ(log.Lines().back(), "3000000섹터,1464MB");
  EXPECT_EQ(log.Lines()[4], "4095섹터,1MB");
  EXPECT_EQ(log.HeldBytes(), 4 * 16u);  // four runs
  log.clear();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(log.HeldBytes(), 0u);
}

TEST(BadSectorLog, AtMostSixteenBytesPerBadSector) {
  struct Case {
    const char* name;
    std::int64_t step;  // 1: a dead stretch; 2: every other sector, the worst case
  };
  for (const Case c : {Case{"dead stretch", 1}, Case{"every other sector", 2}}) {
    SCOPED_TRACE(c.name);
    BadSectorLog log;
    constexpr std::int64_t kBad = 1'000'000;
    for (std::int64_t i = 0; i < kBad; ++i) log.Add(1000 + i * c.step);
    EXPECT_EQ(log.size(), kBad);
    EXPECT_LE(log.HeldBytes(), static_cast<std::size_t>(kBad) * 16);
    if (c.step == 1) {
      EXPECT_EQ(log.HeldBytes(), 16u);
    }
  }
}

TEST(BadSectorLog, TheReportListsEveryBadSectorWithoutKeepingTheirLines) {
  testsupport::TempDir dir;
  BadSectorLog log;
  constexpr std::int64_t kBad = 200'000;
  for (std::int64_t i = 0; i < kBad; ++i) log.Add(10 + i);
  ReportInputs in;
  in.EndSector = in.SectorCount = 1'000'000;
  in.BadCountLine = "배드카운트:200000";
  in.BadLog = log;
  std::vector<std::string> reportLines;
  const std::string file = dir.Path() + "/r.txt";
  ASSERT_TRUE(WriteScanReport(file, in, reportLines).Ok);
  EXPECT_EQ(reportLines.size(), BuildReportLines(ReportInputs{}).size() + 3);  // the list's frame only

  std::ifstream f(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(f), {}};
  std::size_t lines = 0;
  for (char ch : bytes) lines += ch == '\n';
  EXPECT_EQ(lines, reportLines.size() + static_cast<std::size_t>(kBad));
  EXPECT_NE(bytes.find("\r\n10\xBC\xBD\xC5\xCD,0MB\r\n11\xBC\xBD\xC5\xCD,0MB\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\r\n200009\xBC\xBD\xC5\xCD,97MB\r\n======"), std::string::npos);
}

}  // namespace
}  // namespace scan
