// The monitor against simulated drives: baseline, ticks, a failing query, a vanished disk.
#include <gtest/gtest.h>

#include "device/activity_monitor.h"
#include "platform/errors.h"
#include "sim_fixture.h"

namespace {

using devtest::json;

const std::string kPath = devtest::InterfacePath("IDE", "DiskWDC_WD800", "5&1a2b&0&0.0.0");

// The times follow from the counts at 10000 units per operation, so one more read also adds 10000
// of read time. The product is 32-bit unsigned and wraps above 429,496 operations, far beyond the
// counts used here.
json Counters(std::int64_t bytesRead, std::int64_t bytesWritten, std::uint32_t readCount, std::uint32_t writeCount) {
  return {{"bytesRead", bytesRead}, {"bytesWritten", bytesWritten}, {"readCount", readCount},
          {"writeCount", writeCount}, {"readTime", readCount * 10000}, {"writeTime", writeCount * 10000}};
}

json Machine(json samples, json failures = json::array()) {
  json disk = devtest::FixedDisk(kPath, "0x12345678",
                                 json::array({{{"number", 1}, {"type", 7}, {"startSector", 2048}, {"sectors", 1000000}}}));
  disk["performance"] = std::move(samples);
  disk["failures"] = std::move(failures);
  // The removal stays pending until a test calls FireNextEvent; the other tests keep their disk.
  return {{"disks", json::array({disk})},
          {"volumes", json::array({{{"letter", "C"}, {"disk", 0}, {"partition", 1}, {"fileSystem", "NTFS"}}})},
          {"events", json::array({{{"kind", "removal"}, {"disk", 0}}})}};
}

TEST(ActivityMonitor, FirstFiguresAreOfTheFirstIntervalNotSinceBoot) {
  // The baseline takes the first sample and each tick the next, so the first tick shows sample two
  // minus sample one: 65,536 bytes, printed as 64.00KB, from one read. Without the subtraction the
  // gigabyte counted earlier would show up instead.
  auto machine = devtest::Sim(Machine(json::array({Counters(1 << 30, 1 << 29, 16000, 8000),
                                                   Counters((1 << 30) + 65536, 1 << 29, 16001, 8000),
                                                   Counters((1 << 30) + 65536, 1 << 29, 16001, 8000)})));
  device::TActivityMonitor monitor(*machine);
  ASSERT_TRUE(monitor.Open(kPath));
  ASSERT_TRUE(monitor.TakeBaseline());
  auto tick = monitor.Tick();
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->Row.Texts[1], "64.00KB");
  EXPECT_EQ(tick->Row.Texts[6], "1");
  EXPECT_TRUE(tick->Row.ReadLamp);
  EXPECT_FALSE(tick->Row.WriteLamp);
  EXPECT_EQ(tick->Row.Texts[12], "PartMgr");
  // Samples two and three are equal, so this interval has no traffic: the text falls to a bare 0
  // without a unit and the lamp goes out.
  tick = monitor.Tick();
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->Row.Texts[1], "0");
  EXPECT_FALSE(tick->Row.ReadLamp);
  EXPECT_TRUE(monitor.IsOpen());
}

TEST(ActivityMonitor, OpensTheVolumeWhenOneWasChosen) {
  auto machine = devtest::Sim(Machine(json::array()));
  device::T_SystemDrives drives(*machine);
  drives.Refresh();
  ASSERT_EQ(drives.Drives.size(), 1u);
  const auto volume = device::MonitorTargetOf(drives.Drives[0], 'C');
  EXPECT_EQ(volume.Path, "\\\\.\\C:");
  EXPECT_EQ(volume.Label, "C:\\");
  const auto disk = device::MonitorTargetOf(drives.Drives[0], 0);
  EXPECT_EQ(disk.Path, kPath);
  EXPECT_EQ(disk.Label, drives.Drives[0].Model);
  device::TActivityMonitor monitor(*machine);
  EXPECT_TRUE(monitor.Open(volume.Path));
  EXPECT_TRUE(monitor.TakeBaseline());
  // A failed Open on a monitor that was already open leaves it closed, not still sampling C:.
  EXPECT_FALSE(monitor.Open("\\\\.\\Q:"));
  EXPECT_FALSE(monitor.IsOpen());
}

TEST(ActivityMonitor, FailingQueryClosesTheHandle) {
  // The rule lets two queries through, used up by the baseline and the first tick; the second tick
  // meets error 1. The single sample answers both.
  auto machine = devtest::Sim(Machine(
      json::array({Counters(0, 0, 0, 0)}),
      json::array({{{"request", "IOCTL_DISK_PERFORMANCE"}, {"error", 1}, {"after", 2}}})));
  device::TActivityMonitor monitor(*machine);
  ASSERT_TRUE(monitor.Open(kPath));
  ASSERT_TRUE(monitor.TakeBaseline());
  ASSERT_TRUE(monitor.Tick());
  EXPECT_FALSE(monitor.Tick());
  EXPECT_FALSE(monitor.IsOpen());
  EXPECT_EQ(monitor.LastError(), 1u);
  EXPECT_FALSE(monitor.Tick());  // nothing left to query; no crash
}

TEST(ActivityMonitor, VanishedDiskEndsTheSampling) {
  auto machine = devtest::Sim(Machine(json::array({Counters(0, 0, 0, 0)})));
  device::TActivityMonitor monitor(*machine);
  ASSERT_TRUE(monitor.Open(kPath));
  ASSERT_TRUE(monitor.TakeBaseline());
  // Fired after the baseline, so it is the next query that finds the disk gone.
  machine->FireNextEvent();
  EXPECT_FALSE(monitor.Tick());
  EXPECT_EQ(monitor.LastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(monitor.IsOpen());
}

}  // namespace
