#include "platform/sim/volume_bitmap.h"

#include <algorithm>
#include <bit>

namespace platform::sim {

namespace {

// Bits of the clusters [first, first + 8) that the used ranges cover.
std::uint8_t RangeBits(const std::vector<ClusterRange>& ranges, std::int64_t first) {
  // The last range starting at or before the byte's last cluster, and those before it.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), first + 7,
                             [](std::int64_t c, const ClusterRange& r) { return c < r.first; });
  std::uint8_t bits = 0;
  while (it != ranges.begin()) {
    --it;
    if (it->first + it->count <= first) break;  // ranges are sorted and disjoint
    for (int b = 0; b < 8; ++b) {
      const std::int64_t c = first + b;
      if (c >= it->first && c < it->first + it->count) bits = static_cast<std::uint8_t>(bits | (1u << b));
    }
  }
  return bits;
}

}  // namespace

std::uint8_t BitmapByte(const VolumeSpec& volume, std::int64_t index) {
  const std::int64_t first = index * 8;
  if (index < 0 || first >= volume.totalClusters) return 0;
  std::uint8_t bits = RangeBits(volume.usedClusters, first);
  if (static_cast<std::uint64_t>(index) < volume.bitmapBytes.size())
    bits = static_cast<std::uint8_t>(bits | volume.bitmapBytes[static_cast<std::size_t>(index)]);
  const std::int64_t valid = volume.totalClusters - first;
  if (valid < 8) bits = static_cast<std::uint8_t>(bits & ((1u << valid) - 1));
  return bits;
}

std::int64_t CountUsedClusters(const VolumeSpec& volume) {
  const std::int64_t explicitBytes =
      std::min<std::int64_t>(static_cast<std::int64_t>(volume.bitmapBytes.size()), (volume.totalClusters + 7) / 8);
  std::int64_t used = 0;
  for (std::int64_t i = 0; i < explicitBytes; ++i) used += std::popcount(BitmapByte(volume, i));
  const std::int64_t from = explicitBytes * 8;  // ranges beyond the explicit bytes count as they are
  for (const auto& r : volume.usedClusters) {
    const std::int64_t a = std::max(r.first, from);
    const std::int64_t b = std::min(r.first + r.count, volume.totalClusters);
    if (b > a) used += b - a;
  }
  return used;
}

}  // namespace platform::sim
