// Throughput through drvprobe-helper against the same work run as root, on one loop device
// in the same run: sequential 64 KiB O_DIRECT reads, and the surface scan (precise mode,
// as the scan window starts it). Goal: the helper's path reaches at least 0.98 of root's.
//
// Needs root (to attach the loop device and start the helper) and the built helper next
// to the bench's build directory (app/drvprobe-helper). Usage: helper_bench [MiB] [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/device_file.h"
#include "platform/linux/linux_machine.h"
#include "platform/remote/helper_connection.h"
#include "platform/remote/remote_machine.h"
#include "scan/surface_scan.h"
#include "tests/support/quiet_scan_observer.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using namespace platform;
using Clock = std::chrono::steady_clock;

std::string HelperPath() {
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  dir = dir.substr(0, dir.rfind('/'));             // .../build/default/bench
  return dir.substr(0, dir.rfind('/')) + "/app/drvprobe-helper";
}

using NullObserver = testsupport::QuietScanObserver;

// Seconds to read [offset, offset + length) in sequential 64 KiB reads through a File.
double TimeReads(File& file, std::span<std::uint8_t> chunk, std::int64_t offset, std::int64_t length) {
  const auto t0 = Clock::now();
  if (!file.SetFilePointer(offset)) return -1;
  for (std::int64_t at = 0; at < length; at += static_cast<std::int64_t>(chunk.size())) {
    std::uint32_t got = 0;
    if (!file.ReadFile(chunk, got) || got != chunk.size()) return -1;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds for a precise surface scan of a sector range, the device's open included.
double TimeScan(Machine& machine, const std::string& path, std::int64_t diskLastSector, std::int64_t first,
                std::int64_t count) {
  scan::ScanRequest request;
  request.DiskLastSector = diskLastSector;
  request.StartSector = first;
  request.EndSector = first + count;
  request.SectorCount = count;
  request.SelectedPath = path;
  scan::ScanState state;
  NullObserver observer;
  scan::BeginScan(state, observer);
  const auto t0 = Clock::now();
  if (scan::RunSurfaceScan(machine, request, state, observer) != scan::ScanEnding::Completed) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The machine is shared with other work, so the two ways take turns segment by segment
// (each segment read both ways, the order swapped every round), and each way's time for a
// segment is its best over the rounds: what load took away from one round does not count.
// Throughput is the bytes over the sum of these best times.
struct Totals {
  std::vector<double> Root, Helper;  // best seconds per segment
  bool Failed = false;
  void Add(std::size_t segment, double root, double helper) {
    if (root < 0 || helper < 0) Failed = true;
    if (Root.size() <= segment) {
      Root.resize(segment + 1, 1e30);
      Helper.resize(segment + 1, 1e30);
    }
    Root[segment] = std::min(Root[segment], root);
    Helper[segment] = std::min(Helper[segment], helper);
  }
  [[nodiscard]] static double Sum(const std::vector<double>& v) {
    double total = 0;
    for (double x : v) total += x;
    return total;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 512;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "helper_bench: needs root (loop device, helper)\n");
    return 2;
  }
  const std::string helper = HelperPath();
  if (::access(helper.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "helper_bench: build drvprobe-helper first (%s)\n", helper.c_str());
    return 2;
  }
  // Real data (holes would never reach the device).
  const testsupport::TempDir dir;
  const std::string image = dir.Path() + "/disk.img";
  (void)testsupport::Shell("dd if=/dev/urandom of=" + image + " bs=1M count=" + std::to_string(mib) + " status=none");
  const testsupport::LoopDevice loop(image, {.AddPartitions = false});
  const std::string& node = loop.Node();
  if (node.empty()) {
    std::fprintf(stderr, "helper_bench: losetup: %s\n", loop.Error().c_str());
    return 2;
  }
  const std::int64_t bytes = static_cast<std::int64_t>(mib) << 20;

  linux_backend::LinuxMachine direct;
  std::string path;
  for (const auto& i : direct.EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{})) {
    auto f = direct.CreateFile(i.DevicePath, GENERIC_READ, 0, 0);
    auto* d = dynamic_cast<linux_backend::DeviceFile*>(f.get());
    if (d != nullptr && d->Target().DevNode == node) path = i.DevicePath;
  }

  // The helper, started as pkexec would start it: the socket on its stdin and stdout.
  int pair[2];
  if (path.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::fprintf(stderr, "helper_bench: %s not enumerated\n", node.c_str());
    return 2;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  ::posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  std::string helperArg = helper;
  char* args[] = {helperArg.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, args, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  double ratioRead = 0, ratioScan = 0;
  if (spawned == 0) {
    auto connection = std::make_shared<remote::HelperConnection>(remote::UniqueFd(pair[0]));
    remote::RemoteMachine remote(connection, nullptr);

    constexpr std::int64_t kSegment = 16 << 20;
    void* raw = std::aligned_alloc(4096, 64 * 1024);
    std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(static_cast<std::uint8_t*>(raw), &std::free);
    std::span<std::uint8_t> chunk(buffer.get(), 64 * 1024);
    auto rootFile = direct.CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    auto helperFile = remote.CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    Totals reads;
    if (!rootFile || !helperFile) reads.Failed = true;
    for (int r = 0; r < rounds && !reads.Failed; ++r) {
      for (std::int64_t at = 0, k = 0; at < bytes; at += kSegment, ++k) {
        if ((k + r) % 2 == 0) {
          const double root = TimeReads(*rootFile, chunk, at, kSegment);
          reads.Add(static_cast<std::size_t>(k), root, TimeReads(*helperFile, chunk, at, kSegment));
        } else {
          const double helper = TimeReads(*helperFile, chunk, at, kSegment);
          reads.Add(static_cast<std::size_t>(k), TimeReads(*rootFile, chunk, at, kSegment), helper);
        }
      }
    }
    rootFile.reset();
    helperFile.reset();

    // Scans of 64 MiB ranges, the device opened by each scan as the scan window does.
    constexpr std::int64_t kRangeSectors = (64 << 20) / 512;
    const std::int64_t last = bytes / 512 - 1;
    Totals scans;
    for (int r = 0; r < rounds && !scans.Failed; ++r) {
      for (std::int64_t first = 0, k = 0; first < last; first += kRangeSectors, ++k) {
        const std::int64_t count = std::min(kRangeSectors, last - first);
        if ((k + r) % 2 == 0) {
          const double root = TimeScan(direct, path, last, first, count);
          scans.Add(static_cast<std::size_t>(k), root, TimeScan(remote, path, last, first, count));
        } else {
          const double helper = TimeScan(remote, path, last, first, count);
          scans.Add(static_cast<std::size_t>(k), TimeScan(direct, path, last, first, count), helper);
        }
      }
    }
    const double total = static_cast<double>(bytes) / 1e6;
    const double rr = total / Totals::Sum(reads.Root), rh = total / Totals::Sum(reads.Helper);
    const double sr = total / Totals::Sum(scans.Root), sh = total / Totals::Sum(scans.Helper);
    ratioRead = reads.Failed ? 0 : rh / rr;
    ratioScan = scans.Failed ? 0 : sh / sr;
    std::printf("device: %s, %ld MiB, %d rounds, interleaved, best time per segment\n", node.c_str(), mib, rounds);
    std::printf("64 KiB O_DIRECT reads   root %8.1f MB/s   helper %8.1f MB/s   ratio %.3f%s\n", rr, rh, ratioRead,
                reads.Failed ? "  (a read failed)" : "");
    std::printf("surface scan (precise)  root %8.1f MB/s   helper %8.1f MB/s   ratio %.3f%s\n", sr, sh, ratioScan,
                scans.Failed ? "  (a scan failed)" : "");
    std::printf("goal >= 0.98: %s\n", ratioRead >= 0.98 && ratioScan >= 0.98 ? "met" : "NOT met");
    connection->Shutdown();
  } else {
    ::close(pair[0]);
    std::fprintf(stderr, "helper_bench: cannot start %s\n", helper.c_str());
  }
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return spawned == 0 ? 0 : 2;
}
