// The report: its lines for a completed, a stopped and a clean scan, and its file bytes
// (code page 949, CR LF after every line), written whole or not at all.
#include "scan/scan_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "scan/cp949.h"

namespace scan {
namespace {

const std::string R61(61, '=');
const std::string R38(38, '=');

// The fields common to the tests. Sector range, bytes scanned, ending, bad count and bad log keep
// their defaults, so a test sets those it depends on.
ReportInputs Inputs() {
  ReportInputs in;
  in.ModelLine = "WDC WD2500KS-00MJB0 [C:]";
  in.BusTypeLine = "버스타입: SATA";
  in.FirmwareLine = "펌웨어: 02.01C03";
  in.Vendor = "WDC";
  in.SerialNumber = "WD-WCANK1234567";
  in.DriveLetters = "CD";
  in.ScanStartText = "2026-12-15 10:00:00";
  in.ScanEndText = "2026-12-15 11:22:33";
  in.ElapsedLine = "진행시간:01:22:33";
  return in;
}

// The first 15 lines, indexes 0 to 14, so the lines about the scanned range start at index 15. The
// elapsed text is glued to its prefix without a space.
std::vector<std::string> Head(const std::string& elapsed, const std::string& range) {
  return {R61,
          "            TARVEX DRVPROBE Ver 2.0 검사레포트               ",
          R61,
          ". 검사모델(드라이브) : WDC WD2500KS-00MJB0 [C:]",
          ". 버스타입: SATA",
          ". 펌웨어: 02.01C03",
          ". 제조사 : WDC",
          ". 시리얼넘버 : WD-WCANK1234567",
          ". 로컬리스트 : CD",
          R61,
          ". 검사시작(일자/시간): 2026-12-15 10:00:00",
          ". 검사종료(일자/시간): 2026-12-15 11:22:33",
          ". 검사" + elapsed,
          ".",
          ". 검사범위(시작섹터~종료섹터): " + range};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kTail = {" ", " ", " TARVEX DRVPROBE ver2.0 검사레포트 완료.", " ", " 감사합니다. (TARVEX)"};

TEST(ScanReport, CompletedScanWithBadSectors) {
  const BadSectorLog bad{5, 3000000};
  ReportInputs in = Inputs();
  in.StartSector = 0;
  // The end is start plus count, one past the last sector, so with start 0 it equals the count.
  in.EndSector = in.SectorCount = 488392064;
  // LL is needed because the product, about 250 billion, does not fit a 32-bit int.
  in.BytesScanned = 488392064LL * 512;
  in.BadCountLine = "배드카운트:2";
  in.BadLog = bad;
  // A megabyte is 2048 sectors: 488392064 / 2048 = 238472.69, shown rounded as 238472.7, and a
  // further / 1024 gives 232.9 GB. The bad-sector list cuts the fraction off instead: 3000000 /
  // 2048 = 1464.8 becomes 1464MB.
  const auto expected = Join(Join(Head("진행시간:01:22:33", "0 ~ 488392064"),
                                  {". 검사범위(시작(MB)~종료(MB)): 0.0MB ~ 238472.7MB",
                                   ". 검사범위(시작(GB)~종료(GB)): 0.0GB ~ 232.9GB", ".", ".",
                                   ". 검사완료(검사된 전체섹터) : 488392064", ". 검사완료(검사된 전체(MB)) : 238472.7MB",
                                   ". 검사완료(검사된 전체(GB)) : 232.9GB", ".", ".", ".", ". 배드카운트:2", R38,
                                   "==>>>>> 검사된 배드섹터 리스트 <<<<<==", R38, "5섹터,0MB", "3000000섹터,1464MB", R38}),
                             kTail);
  EXPECT_EQ(BuildReportLines(in), expected);
}

TEST(ScanReport, StoppedScanReportsTheSectorsActuallyRead) {
  ReportInputs in = Inputs();
  in.StartSector = 1000000;
  in.EndSector = 3000000;
  in.SectorCount = 2000000;
  in.BytesScanned = 1048576LL * 512;
  in.Ending = ScanEnding::StoppedByUser;
  in.ElapsedLine = "진행시간:";  // no statistics tick ran
  in.BadCountLine = "배드카운트:0";
  // The sector line keeps the requested range, but the MB and GB ends follow what was read:
  // 1000000 + 1048576 = 2048576 sectors, or 1000.3 MB, where the requested end would be 1464.8 MB.
  // With an empty bad log the list and its heading are gone and one rule line remains.
  const auto expected = Join(Join(Head("진행시간:", "1000000 ~ 3000000"),
                                  {". 검사범위(시작(MB)~종료(MB)): 488.3MB ~ 1000.3MB [사용자정지]",
                                   ". 검사범위(시작(GB)~종료(GB)): 0.5GB ~ 1.0GB [사용자정지]", ".", ".",
                                   ". 검사완료(검사된 전체섹터) : 1048576", ". 검사완료(검사된 전체(MB)) : 512.0MB",
                                   ". 검사완료(검사된 전체(GB)) : 0.5GB", ".", ".", ".", ". 배드카운트:0", R38}),
                             kTail);
  EXPECT_EQ(BuildReportLines(in), expected);

  // A scan that ended for another reason says so instead of blaming the user.
  in.Ending = ScanEnding::DeviceGone;
  // Index 15 is the MB range line, right after the 15 lines of Head; index 19 below is the count
  // of sectors read. A line added to the report before them shifts both.
  EXPECT_EQ(BuildReportLines(in)[15], ". 검사범위(시작(MB)~종료(MB)): 488.3MB ~ 1000.3MB [장치연결끊김]");
  in.Ending = ScanEnding::OpenFailed;
  in.BytesScanned = 0;
  EXPECT_EQ(BuildReportLines(in)[19], ". 검사완료(검사된 전체섹터) : 0");
}

class ReportFile : public ::testing::Test {
 protected:
  // The folder name comes from the seed and the test name, so a later run with the same seed gets
  // the same folder. Clearing it first removes what an aborted run left, which would upset the
  // checks that count files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("drvprobe-report-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode keeps CR LF as stored on every platform. A missing file also reads as an empty
  // string, so this cannot show that a file exists.
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  std::filesystem::path dir_;
};

TEST_F(ReportFile, Cp949WithCrLfAfterEveryLine) {
  const BadSectorLog bad{5};
  ReportInputs in = Inputs();
  in.EndSector = in.SectorCount = 1000;
  in.BadCountLine = "배드카운트:1";
  in.BadLog = bad;
  std::vector<std::string> lines;
  const auto file = dir_ / "r.txt";
  const ReportWriteResult result = WriteScanReport(file.string(), in, lines);
  ASSERT_TRUE(result.Ok) << result.Error;
  // The scan state's ReportLines: every line but the bad-sector list, which stays in BadLog.
  std::vector<std::string> withoutList = BuildReportLines(in);
  // The text must match the list line for sector 5 exactly, since erase needs an element that was
  // found.
  withoutList.erase(std::find(withoutList.begin(), withoutList.end(), "5섹터,0MB"));
  EXPECT_EQ(lines, withoutList);

  const std::string bytes = Read(file);
  std::string expected;
  // Built with the same line builder and converter as the report, so this proves the line ends and
  // that nothing is missing or added, not the encoding itself. The literal bytes below check that
  // on their own.
  for (const auto& line : BuildReportLines(in)) expected += Utf8ToCp949(line) + "\r\n";
  EXPECT_EQ(bytes, expected);
  // Spot checks against known CP949 bytes.
  EXPECT_NE(bytes.find(std::string(12, ' ') + "TARVEX DRVPROBE Ver 2.0 \xB0\xCB\xBB\xE7\xB7\xB9\xC6\xF7\xC6\xAE" +
                       std::string(15, ' ') + "\r\n"),
            std::string::npos);
  EXPECT_NE(bytes.find("\r\n5\xBC\xBD\xC5\xCD,0MB\r\n"), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);  // no temporary left

  // Rewriting replaces the file whole.
  in.BadLog = {};
  // Only the log is emptied; the count line still says 1. The list must vanish all the same, so it
  // depends on BadLog and not on that text.
  ASSERT_TRUE(WriteScanReport(file.string(), in, lines).Ok);
  EXPECT_EQ(Read(file).find("\xBC\xBD\xC5\xCD,0MB"), std::string::npos);
}

TEST_F(ReportFile, UnwritablePlacesGiveAClearErrorAndLeaveNothing) {
  const std::string missing = (dir_ / "no-such-folder" / "r.txt").string();
  // Two ways to fail: the parent folder does not exist, and the target is itself a folder. Each
  // must be named in the error, and the check made without writing must agree with the write.
  for (const std::string& target : {missing, dir_.string()}) {
    SCOPED_TRACE(target);
    std::vector<std::string> lines;
    const ReportWriteResult r = WriteScanReport(target, Inputs(), lines);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("검사레포트를 저장할 수 없습니다"), std::string::npos);
    EXPECT_NE(r.Error.find(target), std::string::npos);
    EXPECT_FALSE(CheckReportWritable(target).Ok);
  }
  // Also shows that the missing parent folder was not created along the way.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  EXPECT_TRUE(CheckReportWritable((dir_ / "r.txt").string()).Ok);
  // The check succeeded for a file that does not exist yet, and it must not leave one behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST(Cp949, UnrepresentableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp949("검사"), "\xB0\xCB\xBB\xE7");
  // The literal is split because b is a hex digit and would otherwise join the \x80 escape. The
  // four bytes of the emoji give one question mark, not four.
  EXPECT_EQ(Utf8ToCp949("a\xF0\x9F\x98\x80" "b"), "a?b");  // an emoji
  EXPECT_EQ(Utf8ToCp949("a\xFF" "b"), "a?b");              // not UTF-8
}

}  // namespace
}  // namespace scan
