// scan_bench: the surface scan of a loop device against a plain O_DIRECT 64 KiB sequential
// pread loop over the same device, in the same run, interleaved round by round.
//
//   scan_bench IMAGE [ROUNDS]
//
// Attaches IMAGE read-only with direct I/O (losetup), finds the new disk among the Linux
// backend's interfaces, and prints throughput, CPU time and peak memory figures. Needs root.
// Figures only: nothing here passes or fails. bench/run-scan-bench.sh makes the image.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "scan/block_geometry.h"
#include "scan/surface_scan.h"
#include "tests/support/quiet_scan_observer.h"
#include "tests/support/test_support.h"

namespace {

struct Figures {
  double seconds = 0;
  double cpuSeconds = 0;
  std::int64_t bytes = 0;
  [[nodiscard]] double MBps() const { return static_cast<double>(bytes) / 1048576.0 / seconds; }
};

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <typename Work>
Figures Measure(Work work) {
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  Figures f;
  f.bytes = work();
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpuSeconds = CpuSeconds() - cpu0;
  return f;
}

// A second reference: a plain loop issuing exactly the reads the scan's block and chunk
// rules make (full 64 KiB chunks and each block's short last chunk), with nothing else.
// The gap between the two references is the cost of the read pattern itself; the gap
// between this one and the scan is what the engine adds.
std::int64_t PatternReadLoop(const std::string& node, std::int64_t lastSector) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return 0;
  const scan::BlockGeometry g = scan::ComputeBlockGeometry(0, lastSector, lastSector);
  std::unique_ptr<void, decltype(&std::free)> buffer(std::aligned_alloc(4096, 65536), &std::free);
  std::int64_t total = 0;
  std::int64_t offset = 0;
  for (std::int64_t block = 0; block < g.BlockCount; ++block) {
    const scan::Chunking& c = block + 1 == g.BlockCount ? g.LastBlock : g.FullBlock;
    for (std::int32_t chunk = 0; chunk < c.ChunksPerBlock; ++chunk) {
      const std::int64_t bytes = (chunk + 1 == c.ChunksPerBlock ? c.LastChunkSectors : 128) * std::int64_t{512};
      if (::pread(fd, buffer.get(), static_cast<std::size_t>(bytes), static_cast<off_t>(offset)) != bytes) {
        ::close(fd);
        return total;
      }
      offset += bytes;
      total += bytes;
    }
  }
  ::close(fd);
  return total;
}

// The reference: what any careful reader of the whole device does.
std::int64_t PlainReadLoop(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t size = 0;
  ::ioctl(fd, BLKGETSIZE64, &size);
  std::unique_ptr<void, decltype(&std::free)> buffer(std::aligned_alloc(4096, 65536), &std::free);
  std::int64_t total = 0;
  for (std::uint64_t offset = 0; offset < size; offset += 65536) {
    const ssize_t n = ::pread(fd, buffer.get(), 65536, static_cast<off_t>(offset));
    if (n <= 0) break;
    total += n;
  }
  ::close(fd);
  return total;
}

class NullObserver : public testsupport::QuietScanObserver {
 public:
  void Notify(const scan::ScanNotice& notice) override { std::fprintf(stderr, "scan: %s\n", notice.Message.c_str()); }
};

std::int64_t Scan(platform::Machine& machine, const std::string& path, std::int64_t lastSector, std::int64_t count,
                  bool precise) {
  scan::ScanState state;
  state.PreciseScan = precise;
  NullObserver observer;
  const scan::ScanRequest request{0, count, count, lastSector, path};
  scan::BeginScan(state, observer);
  if (scan::RunSurfaceScan(machine, request, state, observer) != scan::ScanEnding::Completed) return 0;
  return state.BytesScanned.load();
}

// Peak resident memory (KiB) of a scan run in a child process of its own.
long PeakKiB(platform::Machine& machine, const std::string& path, std::int64_t lastSector) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(Scan(machine, path, lastSector, lastSector, true) > 0 ? 0 : 1);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_bench IMAGE [ROUNDS]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a line per round, also into a file
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  auto machine = platform::MakeLinuxMachine();
  if (!machine) {
    std::fprintf(stderr, "scan_bench: the Linux backend is not available\n");
    return 2;
  }
  auto paths = [&] {
    std::vector<std::string> out;
    if (auto found = machine->EnumerateDeviceInterfaces(platform::InterfaceClass::Disk))
      for (const auto& i : *found) out.push_back(i.DevicePath);
    return out;
  };
  const std::vector<std::string> before = paths();
  const testsupport::LoopDevice loop(argv[1], {.AddPartitions = false, .DirectIo = true, .ReadOnly = true});
  if (loop.Node().empty()) {
    std::fprintf(stderr, "scan_bench: losetup failed: %s\n", loop.Error().c_str());
    return 2;
  }
  std::string path;
  for (const auto& p : paths())
    if (std::find(before.begin(), before.end(), p) == before.end()) path = p;
  if (path.empty()) {
    std::fprintf(stderr, "scan_bench: %s is not among the enumerated disks\n", loop.Node().c_str());
    return 2;
  }
  std::int64_t sectors = 0;
  {
    const int fd = ::open(loop.Node().c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t size = 0;
    if (fd >= 0) {
      if (::ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
      ::close(fd);
    }
    sectors = static_cast<std::int64_t>(size / 512);
  }
  const std::int64_t last = sectors - 1;  // the whole device, as the drive page sets it
  std::printf("device %s (%lld sectors, %.0f MiB), %s, %d rounds\n", loop.Node().c_str(),
              static_cast<long long>(sectors), static_cast<double>(sectors) / 2048.0, path.c_str(), rounds);

  std::vector<double> refMBps, refCpu, scanMBps, scanCpu, plainMBps, plainCpu, patternMBps, patternCpu;
  for (int r = 0; r < rounds; ++r) {
    const Figures ref = Measure([&] { return PlainReadLoop(loop.Node()); });
    const Figures scanned = Measure([&] { return Scan(*machine, path, last, last, true); });
    const Figures quick = Measure([&] { return Scan(*machine, path, last, last, false); });
    const Figures pattern = Measure([&] { return PatternReadLoop(loop.Node(), last); });
    std::printf("round %d: same-pattern pread loop %.1f MB/s cpu %.3f s\n", r + 1, pattern.MBps(), pattern.cpuSeconds);
    patternMBps.push_back(pattern.MBps());
    patternCpu.push_back(pattern.cpuSeconds / static_cast<double>(pattern.bytes));
    std::printf("round %d: pread loop %.1f MB/s cpu %.3f s | scan %.1f MB/s cpu %.3f s | scan without precise wait %.1f MB/s cpu %.3f s\n",
                r + 1, ref.MBps(), ref.cpuSeconds, scanned.MBps(), scanned.cpuSeconds, quick.MBps(), quick.cpuSeconds);
    refMBps.push_back(ref.MBps());
    refCpu.push_back(ref.cpuSeconds / static_cast<double>(ref.bytes));
    scanMBps.push_back(scanned.MBps());
    scanCpu.push_back(scanned.cpuSeconds / static_cast<double>(scanned.bytes));
    plainMBps.push_back(quick.MBps());
    plainCpu.push_back(quick.cpuSeconds / static_cast<double>(quick.bytes));
  }
  std::printf("median throughput: pread loop %.1f MB/s, scan %.1f MB/s (ratio %.3f, target >= 0.95), "
              "scan without precise wait %.1f MB/s (ratio %.3f)\n",
              Median(refMBps), Median(scanMBps), Median(scanMBps) / Median(refMBps), Median(plainMBps),
              Median(plainMBps) / Median(refMBps));
  std::printf("median CPU per byte: scan / pread loop %.3f (target <= 1.1), without precise wait %.3f\n",
              Median(scanCpu) / Median(refCpu), Median(plainCpu) / Median(refCpu));

  std::printf("the scan's read pattern alone: %.1f MB/s (ratio %.3f of the pread loop); scan / same-pattern loop: "
              "throughput %.3f, CPU per byte %.3f\n",
              Median(patternMBps), Median(patternMBps) / Median(refMBps), Median(scanMBps) / Median(patternMBps),
              Median(scanCpu) / Median(patternCpu));

  // Memory: a drive of one eighth the size against the whole one, each scan in its own process.
  const long small = PeakKiB(*machine, path, last / 8);
  const long whole = PeakKiB(*machine, path, last);
  std::printf("peak RSS: %ld KiB scanning %.0f MiB, %ld KiB scanning %.0f MiB (ratio %.3f)\n", small,
              static_cast<double>(last / 8) / 2048.0, whole, static_cast<double>(last) / 2048.0,
              static_cast<double>(whole) / static_cast<double>(small));
  return 0;
}
