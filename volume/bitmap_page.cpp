/*
 * Fetches the volume's cluster bitmap through FSCTL_GET_VOLUME_BITMAP and checks each reply before
 * its bits are used. QueryTotalClusters asks from cluster 0 for the size alone; ReadBitmapPage
 * fetches the bits from a given cluster on. A caller walks the volume by asking again from a
 * page's End while More is set.
 */
#include "volume/bitmap_page.h"

#include <algorithm>

namespace volume {

namespace {

constexpr std::size_t kHeader = sizeof(platform::VolumeBitmapHeader);

}  // namespace

BitmapPage ReadBitmapPage(platform::File& volume, std::uint64_t lcn, std::uint64_t totalClusters,
                          std::size_t pageBytes, std::vector<std::uint8_t>& buffer) {
  BitmapPage page;
  page.First = page.End = lcn;
  buffer.assign(kHeader + pageBytes, 0);
  std::uint8_t in[8];
  platform::WriteLe<std::int64_t>(in, 0, static_cast<std::int64_t>(lcn));
  std::uint32_t returned = 0;
  const bool ok = volume.DeviceIoControl(platform::FSCTL_GET_VOLUME_BITMAP, in, buffer, returned);
  const std::uint32_t error = ok ? 0 : platform::GetLastError();
  // ERROR_MORE_DATA is the normal result when the rest of the bitmap does not fit; the buffer is
  // filled all the same.
  if (!ok && error != platform::ERROR_MORE_DATA) {
    page.Error = error;
    return page;
  }
  // Set in advance for the early returns below, and cleared once the reply has passed the checks.
  page.Error = platform::ERROR_FILE_CORRUPT;
  if (returned < kHeader || returned > buffer.size()) return page;
  const auto header = platform::LoadStruct<platform::VolumeBitmapHeader>(buffer);
  const std::int64_t start = header.StartingLcn;
  const std::int64_t size = header.BitmapSize;
  if (start < 0 || size < 0 || static_cast<std::uint64_t>(start) > lcn) return page;
  const auto s = static_cast<std::uint64_t>(start);
  const std::uint64_t claimedEnd = s + static_cast<std::uint64_t>(size);
  const std::uint64_t volumeEnd = totalClusters > 0 ? std::min(totalClusters, claimedEnd) : claimedEnd;
  // Exactly the bits the reply holds: BitmapSize of them, as far as its bytes reach.
  const std::uint64_t bytes = returned - kHeader;
  // A BitmapSize of 1000 with only 100 bitmap bytes returned gives 800 bits held.
  const std::uint64_t held = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), bytes * 8);
  page.Ok = true;
  page.Error = 0;
  // The span points into the caller's buffer, so the page is usable only until that buffer is
  // refilled or resized.
  page.Bits = std::span<const std::uint8_t>(buffer.data() + kHeader, bytes);
  // Asked for cluster 1003 with a reply starting at 1000, the first bit to examine is bit 3.
  page.BitOffset = lcn - s;
  page.End = std::max(lcn, std::min(s + held, volumeEnd));
  const bool volumeGoesOn = page.End < volumeEnd;
  // Requiring progress beyond lcn keeps a caller that loops on More from asking for the same
  // cluster forever.
  page.More = !ok && volumeGoesOn && page.End > lcn;
  // A reply that ends early without more to come, or says more follows but holds nothing new.
  page.Short = volumeGoesOn && !page.More;
  return page;
}

bool QueryTotalClusters(platform::File& volume, std::uint64_t& totalClusters, std::uint32_t& error) {
  std::uint8_t in[8] = {};
  // Eight bitmap bytes cover 64 clusters, so a larger volume answers ERROR_MORE_DATA; only the
  // header matters here.
  std::uint8_t out[kHeader + 8] = {};
  std::uint32_t returned = 0;
  const bool ok = volume.DeviceIoControl(platform::FSCTL_GET_VOLUME_BITMAP, in, out, returned);
  error = ok ? 0 : platform::GetLastError();
  if (!ok && error != platform::ERROR_MORE_DATA) return false;
  const auto header = platform::LoadStruct<platform::VolumeBitmapHeader>(std::span<const std::uint8_t>(out));
  const std::int64_t start = header.StartingLcn;
  const std::int64_t size = header.BitmapSize;
  // Only with a start of 0 does BitmapSize equal the size of the whole volume.
  if (returned < kHeader || start != 0 || size < 0) {
    error = platform::ERROR_FILE_CORRUPT;
    return false;
  }
  error = 0;
  totalClusters = static_cast<std::uint64_t>(size);
  return true;
}

}  // namespace volume
