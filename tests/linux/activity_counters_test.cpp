// The activity monitor's counters on loop devices: reads made between two samples show up
// as exactly those bytes and requests, whatever the logical sector size, and a plain user
// can sample them without any rights to the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "device/activity_monitor.h"
#include "platform/backend.h"
#include "platform/linux/device_file.h"
#include "platform/linux/unique_fd.h"
#include "tests/support/test_support.h"

using namespace platform;

namespace {

constexpr int kReads = 8;
constexpr std::size_t kReadBytes = 65536;

class ActivityCounters : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
    image_ = dir_.Path() + "/disk.img";
    testsupport::WriteAt(image_, 0, std::vector<std::uint8_t>(8 << 20, 0x5A));
    loop_ = std::make_unique<testsupport::LoopDevice>(image_, GetParam(), false);
    if (loop_->Node().empty()) GTEST_SKIP() << "no loop device: " << loop_->Error();
    (void)testsupport::Shell("udevadm settle -t 10 >/dev/null 2>&1");  // udev's own probe reads first
    machine_ = MakeLinuxMachine();
    for (const auto& i : machine_->EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{})) {
      auto f = machine_->CreateFile(i.DevicePath, GENERIC_READ, 3, 0);
      auto* d = dynamic_cast<linux_backend::DeviceFile*>(f.get());
      if (d != nullptr && d->Target().DevNode == loop_->Node()) path_ = i.DevicePath;
    }
    ASSERT_FALSE(path_.empty()) << "loop device not enumerated";
  }

  // Reads straight from the device, past the page cache, at distinct places.
  void ReadDirect() {
    const linux_backend::UniqueFd fd(::open(loop_->Node().c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    void* raw = nullptr;
    ASSERT_EQ(::posix_memalign(&raw, 4096, kReadBytes), 0);
    const std::unique_ptr<void, decltype(&std::free)> buffer(raw, &std::free);
    for (int i = 0; i < kReads; ++i)
      ASSERT_EQ(::pread(fd.Get(), raw, kReadBytes, static_cast<off_t>(i) * 2 * kReadBytes),
                static_cast<ssize_t>(kReadBytes));
  }

  testsupport::TempDir dir_;
  std::string image_;
  std::unique_ptr<testsupport::LoopDevice> loop_;
  std::unique_ptr<Machine> machine_;
  std::string path_;
};

TEST_P(ActivityCounters, ReadsBetweenTwoSamplesAreCountedExactly) {
  device::TActivityMonitor monitor(*machine_);
  ASSERT_TRUE(monitor.Open(path_));
  ASSERT_TRUE(monitor.TakeBaseline());
  ReadDirect();
  const auto tick = monitor.Tick();
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->Change.BytesRead, static_cast<std::int64_t>(kReads * kReadBytes));
  EXPECT_EQ(tick->Change.ReadCount, static_cast<std::uint32_t>(kReads));
  EXPECT_EQ(tick->Change.BytesWritten, 0);
  EXPECT_FALSE(tick->Change.CountersReset);
  EXPECT_TRUE(tick->Row.ReadLamp);
  EXPECT_FALSE(tick->Row.WriteLamp);
  EXPECT_EQ(tick->Row.Texts[1], "512.00KB");
  EXPECT_GT(tick->Change.QueryTime, 0);
  const auto quiet = monitor.Tick();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->Row.Texts[1], "0");
  EXPECT_FALSE(quiet->Row.ReadLamp);
}

// A handle without data access also tells the device number, as a full handle does: safe
// removal finds a drive's device through it.
TEST_P(ActivityCounters, HandleWithoutDataAccessTellsTheDeviceNumber) {
  auto full = machine_->CreateFile(path_, GENERIC_READ, 3, 0);
  auto bare = machine_->CreateFile(path_, 0, 3, 0);
  ASSERT_TRUE(full && bare);
  StorageDeviceNumber a{}, b{};
  ASSERT_TRUE(QueryLayout(*full, IOCTL_STORAGE_GET_DEVICE_NUMBER, a));
  ASSERT_TRUE(QueryLayout(*bare, IOCTL_STORAGE_GET_DEVICE_NUMBER, b));
  EXPECT_EQ(a.DeviceType.get(), b.DeviceType.get());
  EXPECT_EQ(a.DeviceNumber.get(), b.DeviceNumber.get());
  EXPECT_EQ(a.PartitionNumber.get(), b.PartitionNumber.get());
}

// A handle without data access never opens the device node: a user without rights to the
// device reads the counters all the same, and cannot read data through it.
TEST_P(ActivityCounters, PlainUserSamplesWithoutRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a plain user";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    auto machine = MakeLinuxMachine();
    if (machine->CreateFile(path_, GENERIC_READ, 3, 0)) ::_exit(11);  // the user has no rights to the device
    auto counters = machine->CreateFile(path_, 0, 3, 0);
    if (!counters) ::_exit(12);
    DiskPerformance p{};
    if (!QueryLayout(*counters, IOCTL_DISK_PERFORMANCE, p)) ::_exit(13);
    std::uint8_t sector[512];
    std::uint32_t got = 0;
    if (counters->ReadFile(sector, got) || GetLastError() != ERROR_ACCESS_DENIED) ::_exit(14);
    device::TActivityMonitor monitor(*machine);
    if (!monitor.Open(path_) || !monitor.TakeBaseline() || !monitor.Tick()) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 device opened, 12 no handle, 13 no counters, 14 data read, "
                                       "15 monitor";
}

INSTANTIATE_TEST_SUITE_P(LogicalSectorSizes, ActivityCounters, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return "Sector" + std::to_string(info.param); });

}  // namespace
