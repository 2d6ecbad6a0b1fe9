#pragma once
// One page of FSCTL_GET_VOLUME_BITMAP, checked before any bit is looked at: the reply may
// start before the cluster asked for and may hold fewer bits than its BitmapSize claims,
// and a damaged or hostile file system may answer nonsense. A page names exactly the
// clusters whose bits it holds, from the asked cluster on, and never past the volume's end.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/machine.h"

namespace volume {

struct BitmapPage {
  bool Ok = false;
  std::uint32_t Error = 0;     // the request's error, or ERROR_FILE_CORRUPT for a reply that contradicts itself
  std::uint64_t First = 0;     // the asked cluster: the first one to examine
  std::uint64_t End = 0;       // one past the last cluster whose bit the reply holds
  std::uint64_t BitOffset = 0;  // bit of First within Bits
  std::span<const std::uint8_t> Bits;  // the reply's bitmap bytes, from its StartingLcn
  bool More = false;           // the volume goes on after End and the request said more follows
  bool Short = false;          // the reply ended before the volume without saying more follows

  [[nodiscard]] bool InUse(std::uint64_t cluster) const {
    const std::uint64_t bit = BitOffset + (cluster - First);
    return (Bits[bit / 8] >> (bit % 8)) & 1u;
  }
};

// Bitmap bytes per page: the map asks for 65536 (524288 clusters), the gap search for 32768.
inline constexpr std::size_t kMapPageBytes = 65536;
inline constexpr std::size_t kGapPageBytes = 32768;

// Asks for the bitmap from `lcn` into `buffer` (resized to the header and `pageBytes`).
// `totalClusters` bounds every page (0: unknown, the reply's own size counts).
[[nodiscard]] BitmapPage ReadBitmapPage(platform::File& volume, std::uint64_t lcn, std::uint64_t totalClusters,
                                        std::size_t pageBytes, std::vector<std::uint8_t>& buffer);

// The volume's size in clusters from a header-sized bitmap request (StartingLcn + BitmapSize
// from cluster 0); false and the error when it fails or the answer is impossible.
[[nodiscard]] bool QueryTotalClusters(platform::File& volume, std::uint64_t& totalClusters, std::uint32_t& error);

}  // namespace volume
