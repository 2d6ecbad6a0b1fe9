// scan_bench: the surface scan of a loop device against the readers it is measured by, on
// the same device, in the same run, interleaved round by round:
// - the precise scan against a plain O_DIRECT 64 KiB pread loop, against a loop issuing
//   exactly the scan's reads, and against dd bs=64K iflag=direct;
// - the precise scan beside a second reader of the same device (CPU only);
// - the fast scan (--fast) against dd bs=1M iflag=direct and fio libaio 1 MiB at depth 32.
//
//   scan_bench IMAGE [ROUNDS]
//
// Attaches IMAGE read-only with direct I/O (losetup), finds the new disk among the Linux
// backend's interfaces, and prints throughput, CPU time and peak memory figures. Needs root,
// dd and fio. Figures only: nothing here passes or fails. bench/run-scan-bench.sh makes the
// image.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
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

enum class Mode { Precise, NoWait, Fast };

std::int64_t Scan(platform::Machine& machine, const std::string& path, std::int64_t lastSector, std::int64_t count,
                  Mode mode) {
  scan::ScanState state;
  state.PreciseScan = mode == Mode::Precise;
  state.FastScan = mode == Mode::Fast;
  NullObserver observer;
  const scan::ScanRequest request{0, count, count, lastSector, path};
  scan::BeginScan(state, observer);
  if (scan::RunSurfaceScan(machine, request, state, observer) != scan::ScanEnding::Completed) return 0;
  return state.BytesScanned.load();
}

// Peak resident memory (KiB) of a scan run in a child process of its own.
long PeakKiB(platform::Machine& machine, const std::string& path, std::int64_t lastSector) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(Scan(machine, path, lastSector, lastSector, Mode::Precise) > 0 ? 0 : 1);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// An external reader of the whole device (dd, fio), its output on a pipe; wall time from
// the start to the end of the process, CPU from its resource usage.
Figures RunTool(const std::vector<std::string>& argv, std::int64_t bytes, std::string* output = nullptr) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  f.bytes = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bytes : 0;
  if (f.bytes == 0) std::fprintf(stderr, "scan_bench: %s failed: %s\n", argv[0].c_str(), text.c_str());
  if (output) *output = text;
  return f;
}

Figures Dd(const std::string& node, const char* blockSize, std::int64_t bytes) {
  return RunTool({"dd", "if=" + node, "of=/dev/null", std::string("bs=") + blockSize, "iflag=direct"}, bytes);
}

// fio's own figure of its run (its start-up is not the device's time); CPU from the process.
Figures Fio(const std::string& node, std::int64_t bytes) {
  std::string out;
  Figures f = RunTool({"fio", "--name=ceiling", "--filename=" + node, "--readonly", "--rw=read", "--bs=1M",
                       "--direct=1", "--ioengine=libaio", "--iodepth=32", "--size=" + std::to_string(bytes),
                       "--output-format=terse", "--terse-version=3"},
                      bytes, &out);
  // Terse version 3: field 7 is the read bandwidth in KiB/s, field 9 the read runtime in ms.
  std::vector<std::string> fields;
  std::size_t from = out.rfind("3;fio-", std::string::npos);
  if (from == std::string::npos) return f;
  for (std::size_t at = from; at <= out.size();) {
    const std::size_t next = out.find(';', at);
    fields.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  if (fields.size() > 9) {
    const double runtimeMs = std::atof(fields[8].c_str());
    if (runtimeMs > 0) f.seconds = runtimeMs / 1000.0;
  }
  return f;
}

// A second reader of the same device: dd reading it in 64 KiB pieces over and over until
// stopped (a process of its own, in its own group so that stopping ends dd as well).
class SecondReader {
 public:
  explicit SecondReader(const std::string& node) {
    const std::string loop = "while dd if=" + node + " of=/dev/null bs=64K iflag=direct status=none; do :; done";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~SecondReader() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SecondReader(const SecondReader&) = delete;
  SecondReader& operator=(const SecondReader&) = delete;

 private:
  pid_t pid_ = -1;
};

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

  const std::int64_t deviceBytes = sectors * 512;
  std::map<std::string, std::vector<double>> mbps, cpuPerByte, seconds;
  // SCAN_BENCH_ONLY=word[,word...] runs only the measures whose names hold one of the words.
  const char* only = std::getenv("SCAN_BENCH_ONLY");
  auto want = [&](const char* name) {
    if (!only) return true;
    const std::string words = only;
    for (std::size_t at = 0; at <= words.size();) {
      const std::size_t comma = std::min(words.find(',', at), words.size());
      const std::string word = words.substr(at, comma - at);
      if (!word.empty() && std::strstr(name, word.c_str()) != nullptr) return true;
      at = comma + 1;
    }
    return false;
  };
  auto note = [&](const std::string& name, const Figures& f) {
    if (f.bytes <= 0 || f.seconds <= 0) return;
    mbps[name].push_back(f.MBps());
    cpuPerByte[name].push_back(f.cpuSeconds / static_cast<double>(f.bytes));
    seconds[name].push_back(f.seconds);
    std::printf("  %-28s %8.1f MB/s  cpu %6.3f s\n", name.c_str(), f.MBps(), f.cpuSeconds);
  };
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d\n", r + 1);
    auto scan = [&](Mode mode) { return Measure([&] { return Scan(*machine, path, last, last, mode); }); };
    auto beside = [&](Mode mode) {
      SecondReader other(loop.Node());
      return scan(mode);
    };
    const std::string& node = loop.Node();
    const std::pair<const char*, std::function<Figures()>> measures[] = {
        {"pread loop 64K", [&] { return Measure([&] { return PlainReadLoop(node); }); }},
        {"same-pattern pread loop", [&] { return Measure([&] { return PatternReadLoop(node, last); }); }},
        {"dd bs=64K", [&] { return Dd(node, "64K", deviceBytes); }},
        {"precise scan", [&] { return scan(Mode::Precise); }},
        {"scan without precise wait", [&] { return scan(Mode::NoWait); }},
        {"precise scan beside a reader", [&] { return beside(Mode::Precise); }},
        {"no-wait scan beside a reader", [&] { return beside(Mode::NoWait); }},
        {"dd bs=1M", [&] { return Dd(node, "1M", deviceBytes); }},
        {"fio libaio QD32 1M", [&] { return Fio(node, deviceBytes); }},
        {"fast scan", [&] { return scan(Mode::Fast); }},
    };
    for (const auto& [name, measure] : measures)
      if (want(name)) note(name, measure());
  }
  // Ratios are taken round by round (both runs met the same machine load) and their median
  // printed: a neighbour's burst of work spoils one round's pair, not the figure.
  auto paired = [&](std::map<std::string, std::vector<double>>& figures, const char* a, const char* b) {
    const auto& x = figures[a];
    const auto& y = figures[b];
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
      if (y[i] > 0) ratios.push_back(x[i] / y[i]);
    return ratios.empty() ? 0.0 : Median(ratios);
  };
  auto speed = [&](const char* a, const char* b) { return paired(mbps, a, b); };
  auto cpu = [&](const char* a, const char* b) { return paired(cpuPerByte, a, b); };
  auto wall = [&](const char* a, const char* b) { return paired(seconds, a, b); };
  std::printf("medians over %d rounds:\n", rounds);
  for (const auto& [name, values] : mbps)
    std::printf("  %-28s %8.1f MB/s  cpu %.3f s/GB\n", name.c_str(), Median(values),
                Median(cpuPerByte[name]) * 1073741824.0);
  std::printf("medians of the rounds' ratios:\n");
  std::printf("precise scan / same-pattern loop: throughput %.3f (target >= 0.95), CPU per byte %.3f (target <= 1.2)\n",
              speed("precise scan", "same-pattern pread loop"), cpu("precise scan", "same-pattern pread loop"));
  std::printf("precise scan / pread loop 64K: throughput %.3f, CPU per byte %.3f\n", speed("precise scan", "pread loop 64K"),
              cpu("precise scan", "pread loop 64K"));
  std::printf("precise scan / dd bs=64K: throughput %.3f (the chunk rule's cost at %.0f MiB); same-pattern loop / dd "
              "bs=64K %.3f\n",
              speed("precise scan", "dd bs=64K"), static_cast<double>(sectors) / 2048.0,
              speed("same-pattern pread loop", "dd bs=64K"));
  std::printf("precise scan beside a second reader / alone: CPU time %.3f (target <= 1.5), wall time %.3f; "
              "without the wait: CPU %.3f, wall %.3f\n",
              cpu("precise scan beside a reader", "precise scan"), wall("precise scan beside a reader", "precise scan"),
              cpu("no-wait scan beside a reader", "scan without precise wait"),
              wall("no-wait scan beside a reader", "scan without precise wait"));
  std::printf("fast scan / fio libaio QD32 1M: throughput %.3f (target >= 0.8)\n", speed("fast scan", "fio libaio QD32 1M"));
  std::printf("fast scan / dd bs=1M: throughput %.3f (target >= 0.9), CPU per byte %.3f (target <= 1.5)\n",
              speed("fast scan", "dd bs=1M"), cpu("fast scan", "dd bs=1M"));
  std::printf("fast scan / precise scan: throughput %.3f\n", speed("fast scan", "precise scan"));

  if (only) return 0;
  // Memory: a drive of one eighth the size against the whole one, each scan in its own process.
  const long small = PeakKiB(*machine, path, last / 8);
  const long whole = PeakKiB(*machine, path, last);
  std::printf("peak RSS: %ld KiB scanning %.0f MiB, %ld KiB scanning %.0f MiB (ratio %.3f)\n", small,
              static_cast<double>(last / 8) / 2048.0, whole, static_cast<double>(last) / 2048.0,
              static_cast<double>(whole) / static_cast<double>(small));
  return 0;
}
