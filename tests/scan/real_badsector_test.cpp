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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/backend.h"
#include "scan/surface_scan.h"
#include "scan_fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

namespace scan {
namespace {

constexpr std::int64_t kSectors = 300LL * 10649 + 1;  // blocks of 300 sectors: 128 + 128 + 44
// The last of them lies past the 255 x 63 geometry's last cylinder (198 x 16065 sectors).
const char* const kBad = "5,299,1000-1001,4600,12345,12599,3194700";
constexpr std::int64_t kGeometrySectors = 198LL * 16065;
const char* const kSlow = "4000-4001:60";  // a slow stretch inside block 13

// The served image and its loop device; undone in the destructor whatever happened.
class BadSectorDevice {
 public:
  explicit BadSectorDevice(const char* slow = kSlow) {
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
      ::execl(tool.c_str(), tool.c_str(), mountDir_.c_str(), "--size", size.c_str(), "--bad", kBad, "--slow", slow,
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

// The disk paths that are this test's device. Not told by being new: a loop device's path
// follows its name, and a device of an earlier test still closing when the list before ours
// was taken can hand its name to ours a moment later. An earlier device of this kind no
// longer reads, its server being gone.
std::vector<std::string> OurDevices(platform::Machine& machine) {
  std::vector<std::string> added;
  for (const auto& p : DiskPaths(machine))
    if (IsOurDevice(machine, p)) added.push_back(p);
  return added;
}

TEST(RealBadSectors, TheScanFindsExactlyTheBadSectors) {
  if (auto why = Unavailable()) DRVPROBE_SETUP_FAILED(*why);
  auto machine = platform::MakeLinuxMachine();
  ASSERT_TRUE(machine) << "the Linux backend could not be made";
  BadSectorDevice device;
  if (!device.Why().empty()) DRVPROBE_SETUP_FAILED(device.Why());

  // Other tests may attach loop devices meanwhile: ours is the new disk whose sector 999
  // holds its number and whose sector 1000 is bad.
  const std::vector<std::string> added = OurDevices(*machine);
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
      EXPECT_EQ(state.BadLog.Sectors(), c.bad);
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
  if (auto why = Unavailable()) DRVPROBE_SETUP_FAILED(*why);
  auto machine = platform::MakeLinuxMachine();
  ASSERT_TRUE(machine) << "the Linux backend could not be made";
  BadSectorDevice device;
  if (!device.Why().empty()) DRVPROBE_SETUP_FAILED(device.Why());
  const std::vector<std::string> added = OurDevices(*machine);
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

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The drive's index in `drvprobe-cli --json list`, or -1.
long long ListedIndex(const std::string& devicePath, const std::string& dir);

// A device whose length is no whole number of cylinders: the whole-drive range still ends
// at its own last sector, which is bad here, and --end may reach but not pass that end.
TEST(RealBadSectors, TheWholeDriveRangeReadsPastTheGeometrysLastCylinder) {
  if (auto why = Unavailable()) DRVPROBE_SETUP_FAILED(*why);
  auto machine = platform::MakeLinuxMachine();
  ASSERT_TRUE(machine) << "the Linux backend could not be made";
  BadSectorDevice device;
  if (!device.Why().empty()) DRVPROBE_SETUP_FAILED(device.Why());
  const std::vector<std::string> added = OurDevices(*machine);
  ASSERT_EQ(added.size(), 1u) << "the new loop device is not enumerated";
  testsupport::TempDir dir;
  const long long index = ListedIndex(added[0], dir.Path());
  ASSERT_GE(index, 0) << "drvprobe-cli list does not show the device";

  const std::string start = std::to_string(kGeometrySectors - 1000);
  const std::string report = dir.Path() + "/r.txt";
  const auto scan = testsupport::Shell(std::string("{ " DRVPROBE_BINARY_DIR "/app/drvprobe-cli --json scan --drive ") +
                                       std::to_string(index) + " --fast --start " + start + " --report " + report +
                                       " 2>/dev/null; }");
  ASSERT_EQ(scan.Status, 1) << scan.Output;
  const auto j = nlohmann::json::parse(scan.Output.substr(scan.Output.find('{')));
  EXPECT_EQ(j["Ending"], "completed");
  EXPECT_EQ(j["EndSector"], kSectors);
  EXPECT_EQ(j["SectorsScanned"], kSectors - (kGeometrySectors - 1000));
  EXPECT_EQ(j["BadSectors"], nlohmann::json({kSectors - 1}));
  EXPECT_NE(ReadText(report).find(start + " ~ " + std::to_string(kSectors) + "\r\n"), std::string::npos);

  const std::string cli = std::string(DRVPROBE_BINARY_DIR "/app/drvprobe-cli scan --drive ") + std::to_string(index) +
                          " --start " + std::to_string(kSectors - 10) + " --end ";
  EXPECT_EQ(testsupport::Shell(cli + std::to_string(kSectors)).Status, 1);
  EXPECT_EQ(testsupport::Shell(cli + std::to_string(kSectors + 1)).Status, 2);
}

// drvprobe-cli with stdout and stderr in files (a process whose thread waits for the drive
// keeps its pipes open until the drive answers, so files are read while it runs).
pid_t StartCli(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<std::string> argv{DRVPROBE_BINARY_DIR "/app/drvprobe-cli"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  return child;
}

long long ListedIndex(const std::string& devicePath, const std::string& dir) {
  const std::string out = dir + "/list.json", err = dir + "/list.err";
  const pid_t lister = StartCli({"--json", "list"}, out, err);
  int status = 0;
  ::waitpid(lister, &status, 0);
  const auto drives = nlohmann::json::parse(ReadText(out))["Drives"];
  for (std::size_t i = 0; i < drives.size(); ++i)
    if (drives[i]["DevicePath"] == devicePath) return static_cast<long long>(i);
  return -1;
}

// Waits up to `limit` for `ready` to hold; returns how long it took, or nullopt.
std::optional<std::chrono::milliseconds> WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    if (ready()) return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Ctrl-C while the drive takes seconds to answer one read: acknowledged at once; a second
// Ctrl-C prints what was found so far without waiting for the drive, and exits with 130.
TEST(RealBadSectors, CtrlCDuringAHungReadIsAcknowledgedAndASecondOneQuits) {
  if (auto why = Unavailable()) DRVPROBE_SETUP_FAILED(*why);
  auto machine = platform::MakeLinuxMachine();
  ASSERT_TRUE(machine) << "the Linux backend could not be made";
  constexpr int kHangMs = 8000;
  const std::string hang = "6000-6000:" + std::to_string(kHangMs);
  BadSectorDevice device(hang.c_str());
  if (!device.Why().empty()) DRVPROBE_SETUP_FAILED(device.Why());
  const std::vector<std::string> added = OurDevices(*machine);
  ASSERT_EQ(added.size(), 1u) << "the new loop device is not enumerated";

  testsupport::TempDir dir;
  const std::string out = dir.Path() + "/out.json", err = dir.Path() + "/err.txt";
  const long long index = ListedIndex(added[0], dir.Path());
  ASSERT_GE(index, 0) << "drvprobe-cli list does not show the device";
  int status = 0;

  const pid_t cli =
      StartCli({"--json", "scan", "--drive", std::to_string(index), "--end", "20000", "--no-precise"}, out, err);
  // The reads before sector 6000 take milliseconds; then the drive does not answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(cli, SIGINT);
  const auto acknowledged = WaitFor(
      [&] { return ReadText(err).find("waiting for the drive to answer the current read") != std::string::npos; },
      std::chrono::milliseconds(1000));
  ASSERT_TRUE(acknowledged) << ReadText(err);
  EXPECT_LT(acknowledged->count(), 500);

  ::kill(cli, SIGINT);
  const auto printed = WaitFor(
      [&] {
        const std::string text = ReadText(out);
        return text.size() > 2 && text.substr(text.size() - 2) == "}\n";
      },
      std::chrono::milliseconds(2000));
  ASSERT_TRUE(printed) << "no findings before the drive answered\n" << ReadText(err);
  const auto j = nlohmann::json::parse(ReadText(out));
  EXPECT_EQ(j["Ending"], "stopped");
  EXPECT_EQ(j["Abandoned"], true);
  EXPECT_EQ(j["BadSectors"], nlohmann::json({5, 299, 1000, 1001, 4600}));
  EXPECT_LT(j["SectorsScanned"].get<long long>(), 6000 + 128);
  // The process itself ends when the kernel lets its reading thread go (the drive answers).
  ::waitpid(cli, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
}

}  // namespace
}  // namespace scan
