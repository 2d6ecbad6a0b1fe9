// A real block device with real bad sectors: tests/tools/badsector_fs serves an image whose
// reads fail (EIO) in chosen sectors, a read-only direct-I/O loop device is attached to it,
// and the scan reads it through the Linux backend. Needs root, /dev/fuse and loop devices.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/backend.h"
#include "scan/surface_scan.h"
#include "scan_fakes.h"
#include "tests/support/test_support.h"

namespace scan {
namespace {

constexpr std::int64_t kSectors = 300LL * 10649 + 1;  // blocks of 300 sectors: 128 + 128 + 44
const char* const kBad = "5,299,1000-1001,4600,12345,12599";
const char* const kSlow = "4000-4001:60";  // a slow stretch inside block 13

// The served image and its loop device; undone in the destructor whatever happened.
class BadSectorDevice {
 public:
  BadSectorDevice() {
    char dir[] = "/tmp/drvprobe-badfs-XXXXXX";
    if (!::mkdtemp(dir)) {
      why_ = "cannot make a mount point";
      return;
    }
    mountDir_ = dir;
    const std::string tool = DRVPROBE_BINARY_DIR "/tests/badsector_fs";
    const std::string size = std::to_string(kSectors * 512);
    server_ = ::fork();
    if (server_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(tool.c_str(), tool.c_str(), mountDir_.c_str(), "--size", size.c_str(), "--bad", kBad, "--slow", kSlow,
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string image = mountDir_ + "/disk.img";
    for (int i = 0; i < 100 && !std::filesystem::exists(image); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(image)) {
      why_ = "the FUSE server did not mount";
      return;
    }
    device_ = std::make_unique<testsupport::LoopDevice>(
        image, testsupport::LoopOptions{.AddPartitions = false, .DirectIo = true, .ReadOnly = true});
    if (device_->Node().empty()) {
      why_ = "losetup failed: " + device_->Error();
      return;
    }
    loop_ = device_->Node();
  }
  ~BadSectorDevice() {
    device_.reset();
    for (int i = 0; !mountDir_.empty() && i < 20; ++i) {  // busy for a moment after the detach
      if (testsupport::Shell("fusermount3 -u " + mountDir_).Status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    if (!mountDir_.empty()) ::rmdir(mountDir_.c_str());
  }
  BadSectorDevice(const BadSectorDevice&) = delete;
  BadSectorDevice& operator=(const BadSectorDevice&) = delete;

  [[nodiscard]] const std::string& Why() const { return why_; }
  // Every later read of the loop device fails, and the backend finds its backing gone.
  void KillServer() {
    if (server_ <= 0) return;
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
  }

 private:
  std::string mountDir_;
  std::unique_ptr<testsupport::LoopDevice> device_;
  std::string loop_;
  std::string why_;
  pid_t server_ = -1;
};

std::optional<std::string> Unavailable() {
  if (::geteuid() != 0) return "needs root for loop devices";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (::access(DRVPROBE_BINARY_DIR "/tests/badsector_fs", X_OK) != 0) return "badsector_fs was not built (libfuse3-dev)";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices";
  return std::nullopt;
}

std::vector<std::string> DiskPaths(platform::Machine& machine) {
  auto paths = machine.EnumerateDeviceInterfaces(platform::InterfaceClass::Disk);
  std::vector<std::string> out;
  if (paths)
    for (const auto& p : *paths) out.push_back(p.DevicePath);
  return out;
}

bool IsOurDevice(platform::Machine& machine, const std::string& path) {
  auto file = machine.CreateFile(path, platform::GENERIC_READ, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, 0);
  if (!file) return false;
  alignas(4096) static std::uint8_t sector[4096];
  std::uint32_t got = 0;
  if (!file->SetFilePointer(999 * 512) || !file->ReadFile(std::span<std::uint8_t>(sector, 512), got) || got != 512)
    return false;
  if (platform::ReadLe<std::uint64_t>(sector, 0) != 999) return false;
  return file->SetFilePointer(1000 * 512) && !file->ReadFile(std::span<std::uint8_t>(sector, 512), got);
}

TEST(RealBadSectors, TheScanFindsExactlyTheBadSectors) {
  if (auto why = Unavailable()) GTEST_SKIP() << *why;
  auto machine = platform::MakeLinuxMachine();
  if (!machine) GTEST_SKIP() << "the Linux backend is not built";
  const std::vector<std::string> before = DiskPaths(*machine);
  BadSectorDevice device;
  if (!device.Why().empty()) GTEST_SKIP() << device.Why();

  // Other tests may attach loop devices meanwhile: ours is the new disk whose sector 999
  // holds its number and whose sector 1000 is bad.
  std::vector<std::string> added;
  for (const auto& p : DiskPaths(*machine))
    if (std::find(before.begin(), before.end(), p) == before.end() && IsOurDevice(*machine, p)) added.push_back(p);
  ASSERT_EQ(added.size(), 1u) << "the new loop device is not enumerated";

  // Blocks of 300 sectors (one request each in the fast scan), and of 2500 sectors (2048 +
  // 452: sector 4600 lies in block 1's last request); 12599 ends the second range.
  struct Case {
    std::int64_t start, count, lastSector;
    std::vector<std::int64_t> bad;
  };
  const Case cases[] = {{0, 20000, kSectors - 1, {5, 299, 1000, 1001, 4600, 12345, 12599}},
                        {12000, 600, kSectors - 1, {12345, 12599}},
                        {0, 20000, 2500LL * 10649, {5, 299, 1000, 1001, 4600, 12345, 12599}}};
  for (const auto& c : cases) {
    std::vector<CellState> cells[2];
    for (bool fast : {false, true}) {
      SCOPED_TRACE(testing::Message() << "start " << c.start << ", last sector " << c.lastSector << (fast ? ", fast" : ""));
      ScanState state;
      state.FastScan = fast;
      fakes::RecordingObserver observer;
      const ScanRequest request{c.start, c.start + c.count, c.count, c.lastSector, added[0]};
      BeginScan(state, observer);
      ASSERT_EQ(RunSurfaceScan(*machine, request, state, observer), ScanEnding::Completed) << state.Notice.Message;
      EXPECT_EQ(state.BadSectors, c.bad);
      EXPECT_EQ(state.BadCount.load(), static_cast<int>(c.bad.size()));
      EXPECT_EQ(state.BytesScanned.load(), c.count * 512);
      const std::int64_t perBlock = state.Geometry.SectorsPerBlock;
      for (std::int64_t sector : c.bad) {
        const auto cell = static_cast<std::size_t>(state.Geometry.FirstBlockCell + (sector - c.start) / perBlock);
        EXPECT_EQ(state.Cells[cell], CellState::Bad) << sector;
      }
      if (c.start == 0 && perBlock == 300) {  // 60 ms reads over three planned chunks: 20 ms or more
        EXPECT_EQ(state.Cells[13], CellState::Class2);
      }
      cells[fast ? 1 : 0] = state.Cells;
    }
    // Both scans draw the same map; a block that one of them found slow elsewhere than in
    // the slow stretch is the machine's hiccup (at most a couple on a loaded machine).
    int hiccups = 0;
    for (std::size_t i = 0; i < cells[0].size(); ++i)
      if (cells[0][i] != cells[1][i]) {
        const bool bothFastish = std::max(cells[0][i], cells[1][i]) <= CellState::Class3 &&
                                 std::min(cells[0][i], cells[1][i]) >= CellState::Class1;
        EXPECT_TRUE(bothFastish && i != 13) << "cell " << i;
        ++hiccups;
      }
    EXPECT_LE(hiccups, 2);
  }
}

// A fast scan stopped, and a fast scan whose device goes away, while a request is in flight
// on the device: both end as the precise scan ends, and nothing is read after the reader.
TEST(RealBadSectors, FastScanStopsAndLosesTheDeviceWithARequestInFlight) {
  if (auto why = Unavailable()) GTEST_SKIP() << *why;
  auto machine = platform::MakeLinuxMachine();
  if (!machine) GTEST_SKIP() << "the Linux backend is not built";
  const std::vector<std::string> before = DiskPaths(*machine);
  BadSectorDevice device;
  if (!device.Why().empty()) GTEST_SKIP() << device.Why();
  std::vector<std::string> added;
  for (const auto& p : DiskPaths(*machine))
    if (std::find(before.begin(), before.end(), p) == before.end() && IsOurDevice(*machine, p)) added.push_back(p);
  ASSERT_EQ(added.size(), 1u) << "the new loop device is not enumerated";

  class StopAtBlock : public fakes::RecordingObserver {
   public:
    StopAtBlock(int blocks, std::function<void()> act) : blocks_(blocks), act_(std::move(act)) {}
    void StepGauge() override {
      RecordingObserver::StepGauge();
      if (gaugeSteps == blocks_) act_();
    }

   private:
    int blocks_;
    std::function<void()> act_;
  };
  {
    ScanState state;
    state.FastScan = true;
    StopAtBlock observer(5, [&state] { state.StopRequested = true; });
    const ScanRequest request{0, 3000, 3000, kSectors - 1, added[0]};
    BeginScan(state, observer);
    ASSERT_EQ(RunSurfaceScan(*machine, request, state, observer), ScanEnding::StoppedByUser);
    EXPECT_EQ(state.BytesScanned.load(), 5 * 300 * 512);
    EXPECT_EQ(state.ReadPosition, 5 * 300 * 512);
    EXPECT_EQ(observer.gaugeSteps, 5);
    EXPECT_EQ(state.Cells[5], CellState::PendingFromZero);
  }
  {
    // The FUSE server dies while the next request is queued: the disk goes away.
    ScanState state;
    state.FastScan = true;
    StopAtBlock observer(3, [&device] { device.KillServer(); });
    const ScanRequest request{1500, 31500, 30000, kSectors - 1, added[0]};  // no bad sector before the loss
    BeginScan(state, observer);
    const ScanEnding ending = RunSurfaceScan(*machine, request, state, observer);
    EXPECT_EQ(ending, ScanEnding::DeviceGone) << state.Notice.Message;
    EXPECT_GE(state.BytesScanned.load(), 3 * 300 * 512);
    EXPECT_LT(state.BytesScanned.load(), 30000 * 512);
    EXPECT_EQ(state.BadCount.load(), 0);
  }
}

}  // namespace
}  // namespace scan
