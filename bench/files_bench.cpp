// File listing benchmark: the file search engine over a mounted volume against
// `find DIR -printf '%s %T@ %p\n'` on the same tree in the same run (warm cache), and the
// memory the listing keeps per file. Prints figures only.
//   files_bench MOUNT_DIR [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/linux_machine.h"
#include "search/file_serch.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Resident memory of this process in bytes.
std::uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: files_bench MOUNT_DIR [ROUNDS]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  platform::linux_backend::LinuxMachine machine([root](char letter) -> std::optional<std::string> {
    if (letter == 'X') return root;
    return std::nullopt;
  });
  const std::string find = "find '" + root + "' -printf '%s %T@ %p\\n' > /dev/null";
  if (std::system(find.c_str()) != 0) return 2;  // warms the cache

  // Memory first, in a process that has not listed yet: what the results keep per file.
  search::NoSearchObserver quiet;
  std::size_t files = 0, pathBytes = 0;
  double perFile = 0;
  {
    const std::uint64_t before = ResidentBytes();
    search::TFileSerch engine;
    if (engine.SearchFiles(machine, "X:\\", "*.*", true, quiet) != search::SearchOutcome::Completed) return 2;
    const std::uint64_t after = ResidentBytes();
    files = engine.AllFiles.size();
    for (const auto& f : engine.AllFiles) pathBytes += f.Name.size();
    perFile = files ? static_cast<double>(after - before) / static_cast<double>(files) : 0;
  }

  std::vector<double> engineTimes, findTimes;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(find.c_str()) != 0) return 2;
    findTimes.push_back(Seconds(std::chrono::steady_clock::now() - t0));
    t0 = std::chrono::steady_clock::now();
    {
      search::TFileSerch engine;
      (void)engine.SearchFiles(machine, "X:\\", "*.*", true, quiet);
    }
    engineTimes.push_back(Seconds(std::chrono::steady_clock::now() - t0));
  }
  const double engineS = Median(engineTimes), findS = Median(findTimes);
  std::printf("files listed:            %zu\n", files);
  std::printf("engine listing (median): %.3f s (%.0f files/s)\n", engineS, static_cast<double>(files) / engineS);
  std::printf("find -printf (median):   %.3f s (%.0f files/s)\n", findS, static_cast<double>(files) / findS);
  std::printf("speed ratio engine/find: %.2f (goal >= 0.5)\n", findS / engineS);
  std::printf("resident growth / file:  %.0f bytes (record %zu bytes, names %.1f bytes on average)\n", perFile,
              sizeof(search::finfo_), files ? static_cast<double>(pathBytes) / static_cast<double>(files) : 0.0);
  return 0;
}
