#pragma once
// What the file-system bitmap readers share: bounded reads of the volume and the one way
// they report a damaged structure.
#include <cstdint>
#include <span>
#include <string>

#include "platform/linux/allocation_bitmap.h"

namespace platform::linux_backend {

// Sets ERROR_FILE_CORRUPT, puts `text` in `why` and returns false, so that a check reads
// `if (bad) return FsCorrupt(why, "...");`.
bool FsCorrupt(std::string& why, std::string text);

// Reads `out.size()` bytes at `offset` after checking that they lie inside the volume.
// A range outside the volume is ERROR_FILE_CORRUPT ("<what> lies beyond the end of the
// volume"); a failed read keeps the read's own error and says "<what> could not be read".
[[nodiscard]] bool FsReadChecked(const VolumeReadAt& read, std::uint64_t volumeBytes, std::uint64_t offset,
                                 std::span<std::uint8_t> out, const char* what, std::string& why);

// True when `offset + length` stays within `limit` without overflowing.
[[nodiscard]] constexpr bool FsFits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

[[nodiscard]] constexpr bool FsIsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Clears the bits of clusters at or past `totalClusters` in a page that starts at cluster
// `first`, so a page at the end of the volume never shows clusters that do not exist.
void FsClearBeyond(std::span<std::uint8_t> bits, std::uint64_t first, std::uint64_t totalClusters);

// The start of every AllocationBitmap::Read: the page is cleared (clusters not read stay
// free) and `first` must be a multiple of 8; false with ERROR_INVALID_PARAMETER otherwise.
[[nodiscard]] bool FsBeginPage(std::uint64_t first, std::span<std::uint8_t> bits, std::string& why);

}  // namespace platform::linux_backend
