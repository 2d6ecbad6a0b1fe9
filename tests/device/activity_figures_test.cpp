// The monitor's figures from pairs of samples, and the interval the user may type.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "device/activity_figures.h"

namespace {

using device::ActivitySample;

// Checks how two counter samples become one row of the monitor: CompareSamples takes the
// differences, and FormatActivity turns them into column texts and the two lamps. A table of
// sample pairs covers the usual intervals as well as counters that restart or wrap. The remaining
// tests cover the steps before that: reading a sample and the manager's name out of the raw
// performance structure, and parsing the interval the user types.
struct FiguresCase {
  const char* name;
  ActivitySample previous;
  ActivitySample current;
  std::uint32_t queueDepth;
  std::array<const char*, 12> texts;  // columns 0 to 11; the manager name is tested apart
  bool readLamp;
  bool writeLamp;
};

// All eight parameters have the same type, so the compiler will not notice two swapped values;
// keep to this order. Times are in units of 100 ns, so 10000 of them make 1 ms.
ActivitySample Sample(std::int64_t bytesRead, std::int64_t bytesWritten, std::int64_t readTime, std::int64_t writeTime,
                      std::int64_t idleTime, std::int64_t readCount, std::int64_t writeCount, std::int64_t queryTime) {
  ActivitySample s;
  s.BytesRead = bytesRead;
  s.BytesWritten = bytesWritten;
  s.ReadTime = readTime;
  s.WriteTime = writeTime;
  s.IdleTime = idleTime;
  s.ReadCount = readCount;
  s.WriteCount = writeCount;
  s.QueryTime = queryTime;
  return s;
}

// Every total is well above zero and the read and write values differ, so a total shown as a
// change, or a mix-up of the two directions, alters the texts.
const ActivitySample kBefore = Sample(1 << 30, 1 << 29, 9'000'000, 4'000'000, 90'000'000, 16000, 8000, 5'000'000);

const FiguresCase kCases[] = {
    {"unchanged", kBefore, kBefore, 0, {"ON", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "ON"}, false, false},
    {"reads only", kBefore,
     Sample((1 << 30) + 65536, 1 << 29, 9'020'000, 4'000'000, 90'980'000, 16001, 8000, 6'000'000), 1,
     {"ON", "64.00KB", "0", "2.00ms", "0", "98.00ms", "1", "0", "1", "0", "100.00ms", "ON"}, true, false},
    {"writes only", kBefore,
     Sample(1 << 30, (1 << 29) + 1536, 9'000'000, 4'000'500, 90'000'000, 16000, 8003, 5'500'000), 0,
     {"ON", "0", "1.50KB", "0", "0.05ms", "0", "0", "3", "0", "0", "50.00ms", "ON"}, false, true},
    {"reads and writes", kBefore,
     Sample((1 << 30) + 4096, (1 << 29) + 8192, 9'010'000, 4'030'000, 90'500'000, 16002, 8001, 6'000'000), 2,
     {"ON", "4.00KB", "8.00KB", "1.00ms", "3.00ms", "50.00ms", "2", "1", "2", "0", "100.00ms", "ON"}, true, true},
    // Re-attached: every total starts again from a small value; nothing of the interval is known.
    {"counters reset", kBefore, Sample(4096, 0, 10'000, 0, 1'000, 1, 0, 6'000'000), 0,
     {"ON", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "ON"}, false, false},
    {"32-bit counts wrap", Sample(1 << 30, 1 << 29, 9'000'000, 4'000'000, 0, 0xFFFFFFFE, 0xFFFFFFFF, 0),
     Sample((1 << 30) + 5 * 512, (1 << 29) + 512, 9'000'000, 4'000'000, 0, 3, 0, 0), 0,
     {"ON", "2.50KB", "0.50KB", "0", "0", "0", "5", "1", "0", "0", "0", "ON"}, true, true},
};

TEST(ActivityFigures, TableOfSamplePairs) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto change = device::CompareSamples(c.previous, c.current, c.queueDepth);
    const auto row = device::FormatActivity(change, "blkstat");
    for (std::size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(row.Texts[i], c.texts[i]) << "column " << i;
    EXPECT_EQ(row.Texts[12], "blkstat");
    EXPECT_EQ(row.ReadLamp, c.readLamp);
    EXPECT_EQ(row.WriteLamp, c.writeLamp);
  }
}

TEST(ActivityFigures, ResetIsReportedAndNeverNegative) {
  // The query time falls as well, from 5000000 to 4000000, so plain subtraction would give
  // negative figures throughout.
  const auto change = device::CompareSamples(kBefore, Sample(4096, 0, 10'000, 0, 1'000, 1, 0, 4'000'000), 0);
  EXPECT_TRUE(change.CountersReset);
  // The expected value sets only the flag, so this also requires the other figures to be at their
  // defaults.
  EXPECT_EQ(change, (device::ActivityChange{.CountersReset = true}));
  // A clock set back alone is no reset: the other figures stay, the time shows no change.
  const auto clockBack = device::CompareSamples(kBefore, Sample((1 << 30) + 512, 1 << 29, 9'000'000, 4'000'000,
                                                                90'000'000, 16001, 8000, 1'000), 0);
  EXPECT_FALSE(clockBack.CountersReset);
  EXPECT_EQ(clockBack.BytesRead, 512);
  // Plain subtraction would give 1000 - 5000000, a negative time; the change is held at 0 instead.
  EXPECT_EQ(clockBack.QueryTime, 0);
}

TEST(ActivityFigures, ManagerNameOfEightUnitsWithoutTerminator) {
  platform::DiskPerformance p{};
  const char* name = "PartMgr9";
  // The eight characters fill the field exactly and leave no room for a zero, so the reader has to
  // stop by length.
  for (int i = 0; i < 8; ++i) p.StorageManagerName[i] = static_cast<std::uint16_t>(name[i]);
  std::memset(p.Padding, 'X', sizeof p.Padding);  // what follows the name is not part of it
  EXPECT_EQ(device::StorageManagerName(p), "PartMgr9");
  p.StorageManagerName[3] = 0;
  EXPECT_EQ(device::StorageManagerName(p), "Par");
  // A unit outside ASCII and a control character each become one question mark, and the zero still
  // at index 3 ends the name after them.
  p.StorageManagerName[1] = 0xAC00;
  p.StorageManagerName[2] = 0x07;
  EXPECT_EQ(device::StorageManagerName(p), "P??");
}

TEST(ActivityFigures, SampleKeepsTheCountsWidened) {
  platform::DiskPerformance p{};
  p.BytesRead = 1LL << 40;
  // The largest 32-bit count must come out as 4294967295; widened through a signed 32-bit type it
  // would be -1.
  p.ReadCount = 0xFFFFFFFFu;
  p.SplitCount = 7;
  const auto s = device::SampleOf(p);
  EXPECT_EQ(s.BytesRead, 1LL << 40);
  EXPECT_EQ(s.ReadCount, 0xFFFFFFFFLL);
  EXPECT_EQ(s.SplitCount, 7);
}

TEST(MonitorInterval, WholeMillisecondsFrom50To60000) {
  const struct {
    const char* text;
    // An empty optional means the text is refused. Blanks around the number are allowed but not
    // inside it, and a sign, fraction, exponent or unit is refused even where the value would be
    // in range. 99999999999 does not fit in 32 bits and must be refused, not wrapped into some
    // other number.
    std::optional<int> expected;
  } cases[] = {
      {"100", 100},      {"1000", 1000},    {" 200 ", 200},    {"50", 50},         {"60000", 60000},
      {"49", {}},        {"60001", {}},     {"0", {}},         {"", {}},           {"  ", {}},
      {"abc", {}},       {"1.5", {}},       {"+100", {}},      {"-100", {}},       {"1e3", {}},
      {"0x64", {}},      {"10 0", {}},      {"99999999999", {}}, {"100ms", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(device::ParseMonitorInterval(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
