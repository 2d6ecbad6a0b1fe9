/*
 * Volume reads with bounds checks, and the zeroing and trimming of bitmap pages, as free functions
 * that keep no state of their own. The functions that can fail leave a reason in `why` and a code
 * in the last error, and callers need both. FsBeginPage prepares a page before its bits are filled
 * in; FsClearBeyond cuts it at the volume's end.
 */
#include "platform/linux/fs_bitmap_support.h"

#include <algorithm>
#include <utility>

#include "platform/errors.h"

namespace platform::linux_backend {

bool FsCorrupt(std::string& why, std::string text) {
  why = std::move(text);
  SetLastError(ERROR_FILE_CORRUPT);
  return false;
}

bool FsReadChecked(const VolumeReadAt& read, std::uint64_t volumeBytes, std::uint64_t offset,
                   std::span<std::uint8_t> out, const char* what, std::string& why) {
  if (!FsFits(offset, out.size(), volumeBytes)) return FsCorrupt(why, std::string(what) + " lies beyond the end of the volume");
  if (out.empty()) return true;
  // Resetting the last error lets the check after a failed read tell a fresh code from one an
  // earlier call left.
  SetLastError(ERROR_SUCCESS);
  if (!read(offset, out)) {
    why = std::string(what) + " could not be read";
    // A reader that failed without saying why still must not leave an old success behind.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_READ_FAULT);
    return false;
  }
  return true;
}

void FsClearBeyond(std::span<std::uint8_t> bits, std::uint64_t first, std::uint64_t totalClusters) {
  const std::uint64_t pageClusters = 8ull * bits.size();
  if (first >= totalClusters) {
    std::fill(bits.begin(), bits.end(), std::uint8_t{0});
    return;
  }
  const std::uint64_t valid = totalClusters - first;
  if (valid >= pageClusters) return;
  const std::size_t fullBytes = static_cast<std::size_t>(valid / 8);
  const unsigned restBits = static_cast<unsigned>(valid % 8);
  std::size_t from = fullBytes;
  // With 13 valid clusters fullBytes is 1 and restBits 5: byte 1 keeps its low five bits (mask
  // 0x1F) and clearing starts at byte 2.
  if (restBits != 0) {
    bits[fullBytes] &= static_cast<std::uint8_t>((1u << restBits) - 1);
    from = fullBytes + 1;
  }
  std::fill(bits.begin() + static_cast<std::ptrdiff_t>(from), bits.end(), std::uint8_t{0});
}

bool FsBeginPage(std::uint64_t first, std::span<std::uint8_t> bits, std::string& why) {
  std::fill(bits.begin(), bits.end(), std::uint8_t{0});
  if (first % 8 == 0) return true;
  why = "a bitmap page must start at a multiple of 8 clusters";
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace platform::linux_backend
