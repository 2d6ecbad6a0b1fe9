// file_scan_bench: the file bad-sector scan of one large file against the surface scan of the
// same device sectors, on the same device, in the same run, interleaved round by round.
//
//   file_scan_bench IMAGE FILE [ROUNDS]
//
// IMAGE is a disk image with an ext4 file system on its first partition; FILE is a file on
// it ("big.bin"). The image is attached read-only with direct I/O, the partition mounted
// read-only, and the file scanned through the Linux backend. The surface scan reads the
// span from the file's first to its last device sector (precise, and fast). Figures only:
// nothing here passes or fails. bench/run-filescan-bench.sh makes the image.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "scan/surface_scan.h"
#include "search/file_scan.h"
#include "search/file_scan_map.h"
#include "tests/support/quiet_scan_observer.h"
#include "tests/support/test_support.h"

namespace {

class QuietFiles : public search::FileScanObserver {
  void FileStarted(std::size_t, const std::string&) override {}
  void Progress(std::int64_t, std::int64_t) override {}
  void BadSectorFound(std::int64_t, std::size_t, const std::string&) override {}
  void FileFinished(const search::FileScanOutcome&) override {}
  void CountsChanged(const search::FileScanCounts&) override {}
  void Log(const std::string&) override {}
  void Notify(search::FileScanEnding, const std::string&) override {}
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <typename Work>
double MBps(std::int64_t bytes, Work work) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!work()) return 0;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(bytes) / 1048576.0 / s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: file_scan_bench IMAGE FILE [ROUNDS]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string fileName = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const testsupport::LoopDevice loop(argv[1], {.AddPartitions = true, .DirectIo = true, .ReadOnly = true});
  if (loop.Node().empty()) {
    std::fprintf(stderr, "file_scan_bench: losetup failed: %s\n", loop.Error().c_str());
    return 2;
  }
  const testsupport::TempDir dir;
  const std::string mountDir = dir.Path() + "/mnt";
  std::filesystem::create_directories(mountDir);
  const testsupport::Mount mount(loop.PartitionNode(1), mountDir, "ro,noload", "ext4");
  if (!mount.Ok()) {
    std::fprintf(stderr, "file_scan_bench: %s did not mount\n", loop.PartitionNode(1).c_str());
    return 2;
  }
  auto machine = platform::MakeLinuxMachine();
  if (!machine) {
    std::fprintf(stderr, "file_scan_bench: the Linux backend is not available\n");
    return 2;
  }
  // The letter of our partition: the one whose root holds the file.
  char letter = 0;
  for (int i = 0; i < 26 && letter == 0; ++i) {
    const char l = static_cast<char>('A' + i);
    if ((machine->GetLogicalDrives() & (1u << i)) == 0) continue;
    if (auto entries = machine->ListDirectory(platform::RootOf(l)))
      for (const auto& e : *entries)
        if (e.FileName == fileName) letter = l;
  }
  if (letter == 0) {
    std::fprintf(stderr, "file_scan_bench: no letter's root holds %s\n", fileName.c_str());
    return 2;
  }
  const std::vector<std::string> files = {std::string(1, letter) + ":\\" + fileName};
  auto located = search::LocateVolume(*machine, letter);
  if (auto* problem = std::get_if<search::VolumeProblem>(&located)) {
    std::fprintf(stderr, "file_scan_bench: %s\n", problem->Message.c_str());
    return 2;
  }
  const auto& volume = std::get<search::VolumePlacement>(located);
  const search::FileMap map = search::MapFile(*machine, volume, search::ScanFilesOf(files)[0]);
  if (!map.Known() || map.Ranges.empty()) {
    std::fprintf(stderr, "file_scan_bench: the file's extents are not known (%s, error %u)\n",
                 search::ReasonText(map.Problem), map.Error);
    return 2;
  }
  std::int64_t first = INT64_MAX, end = 0;
  for (const auto& r : map.Ranges) {
    first = std::min(first, r.First);
    end = std::max(end, r.End());
  }
  const std::int64_t fileBytes = map.Sectors() * 512;
  const std::int64_t spanBytes = (end - first) * 512;
  std::printf("device %s, %s: %.0f MiB in %zu extents, span of sectors %lld ~ %lld (%.0f MiB), %d rounds\n",
              loop.Node().c_str(), files[0].c_str(), static_cast<double>(fileBytes) / 1048576.0, map.Ranges.size(),
              static_cast<long long>(first), static_cast<long long>(end - 1), static_cast<double>(spanBytes) / 1048576.0,
              rounds);

  auto surface = [&](bool fast) {
    return MBps(spanBytes, [&] {
      scan::ScanState state;
      state.FastScan = fast;
      testsupport::QuietScanObserver observer;
      const scan::ScanRequest request{first, end, end - first, volume.DiskSectors - 1, volume.DiskPath};
      scan::BeginScan(state, observer);
      return scan::RunSurfaceScan(*machine, request, state, observer) == scan::ScanEnding::Completed;
    });
  };
  auto fileScan = [&] {
    return MBps(fileBytes, [&] {
      search::FileScanState state;
      QuietFiles observer;
      return search::RunFileScan(*machine, letter, files, state, observer) == search::FileScanEnding::Completed &&
             state.Outcomes.at(0).Result == search::FileScanResult::Clean;
    });
  };
  std::vector<double> precise, fast, file, toPrecise, toFast;
  for (int r = 0; r < rounds; ++r) {
    const double p = surface(false), f = fileScan(), q = surface(true);
    std::printf("round %d: surface scan (precise) %8.1f MB/s  file scan %8.1f MB/s  surface scan (fast) %8.1f MB/s\n",
                r + 1, p, f, q);
    precise.push_back(p);
    file.push_back(f);
    fast.push_back(q);
    if (p > 0) toPrecise.push_back(f / p);
    if (q > 0) toFast.push_back(f / q);
  }
  std::printf("median: surface scan (precise) %.1f MB/s, file scan %.1f MB/s, surface scan (fast) %.1f MB/s\n",
              Median(precise), Median(file), Median(fast));
  std::printf("file scan / surface scan (precise, as the windows run it): %.2f (round by round, median)\n",
              Median(toPrecise));
  std::printf("file scan / surface scan (fast, the CLI's --fast): %.2f\n", Median(toFast));
  return 0;
}
