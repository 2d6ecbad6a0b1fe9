// Reading a volume's whole allocation bitmap through the Linux volume handle, as the map
// draws it: FSCTL_GET_VOLUME_BITMAP pages of 64 KiB of bits (65552-byte answers) from
// cluster 0 to the end. Prints seconds, seconds per million clusters, used clusters and
// the peak resident memory of this process and of its children (the reader runs in a
// child when started as root). bench/run-map-bench.sh compares it with dumpe2fs.
//
// Usage: map_bench DEVICE-OR-IMAGE [rounds]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/layouts.h"
#include "platform/linux/volume_file.h"

namespace {

using namespace platform;
using namespace platform::linux_backend;

class NoDevice final : public File {
 public:
  bool SetFilePointer(std::int64_t) override { return false; }
  bool ReadFile(std::span<std::uint8_t>, std::uint32_t&) override { return false; }
  bool DeviceIoControl(std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t>, std::uint32_t&) override {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: map_bench DEVICE-OR-IMAGE [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  double best = 1e9;
  std::uint64_t clusters = 0, used = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto begin = std::chrono::steady_clock::now();
    VolumeFile::Parts parts;
    parts.Device = std::make_unique<NoDevice>();
    parts.Metadata = UniqueFd(::open(argv[1], O_RDONLY | O_CLOEXEC));
    parts.IsMounted = [] { return true; };
    VolumeFile volume(std::move(parts));
    std::vector<std::uint8_t> out(sizeof(VolumeBitmapHeader) + 65536);
    std::int64_t lcn = 0;
    used = 0;
    for (;;) {
      lei64 start;
      start = lcn;
      std::uint32_t returned = 0;
      const bool ok = volume.DeviceIoControl(FSCTL_GET_VOLUME_BITMAP, std::span(start.bytes), out, returned);
      if (!ok && GetLastError() != ERROR_MORE_DATA) {
        std::fprintf(stderr, "map_bench: bitmap request failed (error %u): %s\n", GetLastError(),
                     volume.FailureText().c_str());
        return 2;
      }
      const auto h = LoadStruct<VolumeBitmapHeader>(out);
      clusters = static_cast<std::uint64_t>(h.StartingLcn.get() + h.BitmapSize.get());
      for (std::size_t i = sizeof h; i < returned; ++i) used += static_cast<std::uint64_t>(std::popcount(out[i]));
      lcn = h.StartingLcn.get() + static_cast<std::int64_t>(returned - sizeof h) * 8;
      if (ok || static_cast<std::uint64_t>(lcn) >= clusters) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    best = std::min(best, seconds);
  }
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("clusters %llu used %llu\n", static_cast<unsigned long long>(clusters),
              static_cast<unsigned long long>(used));
  std::printf("seconds %.4f (best of %d) per-million-clusters %.6f\n", best, rounds, best / (clusters / 1e6));
  std::printf("peak-rss-kib self %ld reader-child %ld\n", self.ru_maxrss, children.ru_maxrss);
  return 0;
}
