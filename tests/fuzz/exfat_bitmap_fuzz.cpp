// Fuzz target: the exFAT bitmap reader on a volume whose first bytes are the input
// (boot sector, FAT, root directory and bitmap as a hostile medium may hold them). The volume is
// 64 MiB; bytes the input does not cover read as zeros, reads beyond the end are refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/allocation_bitmap.h"

namespace {

constexpr std::uint64_t kVolumeBytes = 64ull << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::uint64_t bytesRead = 0;
  auto read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > kVolumeBytes || out.size() > kVolumeBytes - offset) {
      platform::SetLastError(platform::ERROR_CRC);
      return false;
    }
    bytesRead += out.size();
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (offset < input.size()) {
      const auto n = std::min<std::uint64_t>(out.size(), input.size() - offset);
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    }
    return true;
  };
  std::string why;
  auto bitmap = platform::linux_backend::OpenExfatBitmap(read, kVolumeBytes, why);
  if (!bitmap) return 0;
  const auto total = bitmap->Geometry().TotalClusters;
  if (bitmap->Geometry().ClusterZeroOffset > kVolumeBytes) __builtin_trap();
  // The first pages and the last one, as the map reads them.
  std::vector<std::uint8_t> page(65536);
  for (std::uint64_t first : {std::uint64_t{0}, std::uint64_t{524288}, (total / 8) * 8 - std::min<std::uint64_t>(total / 8 * 8, 8)}) {
    if (!bitmap->Read(first, page, why)) break;
  }
  // A page is 64 KiB of the bitmap itself; opening reads the boot sector, the FAT and the
  // root directory, each bounded.
  if (bytesRead > kVolumeBytes) __builtin_trap();
  return 0;
}
