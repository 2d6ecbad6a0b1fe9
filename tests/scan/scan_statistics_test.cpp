// The statistics tick as a function of byte counts and times.
#include "scan/scan_statistics.h"

#include <gtest/gtest.h>

namespace scan {
namespace {

using std::chrono::milliseconds;
constexpr std::int64_t MB = 1048576;

TEST(StatisticsTick, TextsFromBytesAndTimes) {
  struct Case {
    std::int64_t bytes, snapshot, total;
    long long elapsedMs;
    const char* elapsed;
    const char* speed;
    const char* remaining;
  };
  const Case cases[] = {
      {10 * MB, 0, 100 * MB, 1000, "진행시간:00:00:01", "초당검사속도:10.0MB", "남은시간:00:00:09"},
      {75 * MB, 10 * MB, 100 * MB, 3723999, "진행시간:01:02:03", "초당검사속도:65.0MB", "남은시간:00:00:00"},
      // the elapsed time is a time of day: past 24 hours the hours start again at 00
      {2 * MB, MB, 100 * MB, (25 * 3600 + 61) * 1000LL, "진행시간:01:01:01", "초당검사속도:1.0MB", "남은시간:00:01:38"},
      // the hour field grows past two digits
      {1, 0, 360002, 0, "진행시간:00:00:00", "초당검사속도:0.0MB", "남은시간:100:00:01"},
      // more read than planned makes no sense: zero remaining
      {200 * MB, 0, 100 * MB, 5000, "진행시간:00:00:05", "초당검사속도:200.0MB", "남은시간:00:00:00"},
  };
  for (const auto& c : cases) {
    const StatisticsTexts t = ComputeStatisticsTick(c.bytes, c.snapshot, c.total, milliseconds(c.elapsedMs));
    EXPECT_TRUE(t.Changed);
    EXPECT_EQ(t.Elapsed, c.elapsed);
    EXPECT_EQ(t.Speed, c.speed);
    EXPECT_EQ(t.Remaining, c.remaining);
    EXPECT_EQ(t.Snapshot, c.bytes);
  }
}

TEST(StatisticsTick, NothingNewReadChangesNothing) {
  const StatisticsTexts t = ComputeStatisticsTick(5 * MB, 5 * MB, 100 * MB, milliseconds(9000));
  EXPECT_FALSE(t.Changed);
  EXPECT_EQ(t.Snapshot, 5 * MB);
  EXPECT_TRUE(t.Elapsed.empty());
}

}  // namespace
}  // namespace scan
