#pragma once
// What the FAT and exFAT bitmap fuzz targets share: a 64 MiB volume whose first bytes are the
// input (bytes it does not cover read as zeros, reads beyond the end are refused), a reader
// opened on it, the pages the map reads first and last, and a bound on the bytes read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/allocation_bitmap.h"

namespace fuzzing {

inline constexpr std::uint64_t kVolumeBytes = 64ull << 20;

using BitmapOpener = std::unique_ptr<platform::linux_backend::AllocationBitmap> (*)(
    const platform::linux_backend::VolumeReadAt&, std::uint64_t, std::string&);

// Opens the reader under test with `open`; traps when it places cluster 0 beyond the volume
// or reads more than `maxBytesRead`.
inline int FuzzBitmapVolume(std::span<const std::uint8_t> input, BitmapOpener open, std::uint64_t maxBytesRead) {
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
  auto bitmap = open(read, kVolumeBytes, why);
  if (!bitmap) return 0;
  const auto total = bitmap->Geometry().TotalClusters;
  if (bitmap->Geometry().ClusterZeroOffset > kVolumeBytes) __builtin_trap();
  // The first pages and the last one, as the map reads them.
  std::vector<std::uint8_t> page(65536);
  for (std::uint64_t first : {std::uint64_t{0}, std::uint64_t{524288}, (total / 8) * 8 - std::min<std::uint64_t>(total / 8 * 8, 8)}) {
    if (!bitmap->Read(first, page, why)) break;
  }
  if (bytesRead > maxBytesRead) __builtin_trap();
  return 0;
}

}  // namespace fuzzing
