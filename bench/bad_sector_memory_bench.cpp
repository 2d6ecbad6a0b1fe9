// bad_sector_memory_bench: the memory a scan costs per bad sector, against the report it
// writes. drvprobe-cli scans simulated disks (virtual time: seconds for millions of sectors)
// and the peak resident memory of each run is compared with a reference run in the same bench
// run: the same machine description (whose own size costs memory when it is loaded), scanned
// over its other half, which has no bad sectors and as many sectors:
//
//   per bad sector = (peak RSS - peak RSS of the reference) / bad sectors
//   against report = (peak RSS - peak RSS of the reference) / report bytes
//
// The goal is at most about 64 bytes per bad sector beyond the report file.
//
//   bad_sector_memory_bench [SECTORS] [CLI]
//
// SECTORS: the scanned half's size (default 4,000,000).
// CLI: drvprobe-cli (default: ../app/drvprobe-cli beside this program's folder).
// Figures only: nothing here passes or fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
  int status = -1;
  long peakKiB = 0;
  double seconds = 0;
  std::uintmax_t reportBytes = 0;
};

// The simulated disk: `sectors` sectors, with the bad ones given as JSON ranges.
std::string Machine(long long sectors, const std::string& badSectors) {
  return R"({"disks":[{"path":"\\\\?\\scsi#disk&ven_bench&prod_dying#1",)"
         R"("geometry":{"cylinders":)" + std::to_string(sectors / 1000) + R"(,"heads":1,"sectorsPerTrack":1000},)"
         R"("inquiry":{"vendor":"BENCH","product":"DYING","revision":"1.0"},)"
         R"("badSectors":[)" + badSectors + R"(],"latency":{"defaultMs":0}}]})";
}

Run RunCli(const std::string& cli, const fs::path& machine, const fs::path& report, bool json,
           const std::vector<std::string>& range) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    // The results (millions of lines) are not what is measured: they go nowhere.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<std::string> args{cli, "--machine", machine.string(), "scan", "--drive", "0", "--report", report.string()};
    if (json) args.emplace_back("--json");
    args.insert(args.end(), range.begin(), range.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKiB = usage.ru_maxrss;
  std::error_code ec;
  run.reportBytes = fs::file_size(report, ec);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const long long sectors = argc > 1 ? std::atoll(argv[1]) / 1000 * 1000 : 4'000'000;
  std::string cli = argc > 2 ? argv[2] : "";
  if (cli.empty()) cli = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "app" / "drvprobe-cli").string();
  if (sectors < 1000 || ::access(cli.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "usage: bad_sector_memory_bench [SECTORS >= 1000] [DRVPROBE-CLI]\n");
    return 2;
  }
  char templ[] = "/tmp/drvprobe-membench-XXXXXX";
  if (!::mkdtemp(templ)) return 2;
  const fs::path dir = templ;

  // Every other sector bad: a run per bad sector, the worst case for the log (the machine
  // format takes at most 100,000 ranges).
  const long long alternating = std::min<long long>(sectors / 2, 100'000);
  std::string everyOther;
  for (long long i = 0; i < alternating; ++i) everyOther += (i ? "," : "") + std::to_string(2 * i);

  struct Case {
    const char* name;
    std::string bad;
    long long badCount;
    bool json;
  };
  const std::string all = R"({"first":0,"count":)" + std::to_string(sectors) + "}";
  const Case cases[] = {
      {"every sector bad, text", all, sectors, false},
      {"every sector bad, --json", all, sectors, true},
      {"every other sector bad", everyOther, alternating, false},
  };
  std::printf("bad half and clean half of %lld sectors each, %s\n\n", sectors, cli.c_str());
  std::printf("%-26s %5s %11s %13s %10s %10s %10s %8s %10s\n", "case", "exit", "bad", "report bytes", "ref KiB",
              "peak KiB", "extra KiB", "B/bad", "extra/rep");
  const std::string half = std::to_string(sectors);
  for (const Case& c : cases) {
    const fs::path machine = dir / "machine.json";
    std::ofstream(machine) << Machine(2 * sectors, c.bad);
    const fs::path report = dir / "report.txt";
    const Run reference = RunCli(cli, machine, report, c.json, {"--start", half});
    const Run r = RunCli(cli, machine, report, c.json, {"--end", half});
    const double extra = static_cast<double>(r.peakKiB - reference.peakKiB) * 1024.0;
    std::printf("%-26s %5d %11lld %13ju %10ld %10ld %10ld %8.1f %10.4f   (%.1f s, reference %.1f s)\n", c.name,
                r.status, c.badCount, r.reportBytes, reference.peakKiB, r.peakKiB, r.peakKiB - reference.peakKiB,
                extra / static_cast<double>(c.badCount), r.reportBytes ? extra / static_cast<double>(r.reportBytes) : 0.0,
                r.seconds, reference.seconds);
    fs::remove(report);
  }
  fs::remove_all(dir);
  return 0;
}
