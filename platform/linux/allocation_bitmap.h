#pragma once
// The allocation bitmap of one file system, read from the volume's own bytes. Everything
// read here comes from a medium and is hostile: every count and offset is checked against
// the volume before it is used, and a contradiction is ERROR_FILE_CORRUPT, never a crash.
// These readers never run with root's rights (see volume_file.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/layouts.h"

namespace platform::linux_backend {

// Reads `out.size()` bytes of the volume at byte `offset`; false when the range is beyond
// the volume or the read failed (the platform last error says which: ERROR_CRC for a medium
// error). Offsets and sizes need no alignment.
using VolumeReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// What the map needs of a file system besides its bits.
struct VolumeGeometry {
  std::uint64_t TotalClusters = 0;
  std::uint32_t BytesPerCluster = 0;
  // Byte offset in the volume of cluster 0 of the bitmap (FAT: the first data cluster; the
  // others: 0), so that a file's physical extents from FIEMAP become cluster numbers.
  std::uint64_t ClusterZeroOffset = 0;
  std::string FileSystem;  // "ext4", "FAT32", "NTFS", "exFAT", ...
  std::optional<NtfsVolumeData> Ntfs;  // NTFS only: the answer to FSCTL_GET_NTFS_VOLUME_DATA
};

class AllocationBitmap {
 public:
  virtual ~AllocationBitmap() = default;
  AllocationBitmap() = default;
  AllocationBitmap(const AllocationBitmap&) = delete;
  AllocationBitmap& operator=(const AllocationBitmap&) = delete;

  [[nodiscard]] virtual const VolumeGeometry& Geometry() const = 0;
  // Fills `bits` with the allocation of clusters [first, first + 8 × bits.size()): bit 0 of
  // byte 0 is cluster `first`, 1 = in use. `first` is a multiple of 8; clusters at or past
  // TotalClusters read 0. False and the platform last error (ERROR_CRC, ERROR_FILE_CORRUPT)
  // when the bitmap cannot be read; `why` then says what was wrong in one line.
  [[nodiscard]] virtual bool Read(std::uint64_t first, std::span<std::uint8_t> bits, std::string& why) = 0;
};

// Each opener recognises its own file system from the volume's first sectors and returns
// nullptr when it is not there (`why` empty) or is damaged (`why` says how, last error
// ERROR_FILE_CORRUPT or the read's error).
[[nodiscard]] std::unique_ptr<AllocationBitmap> OpenFatBitmap(const VolumeReadAt& read, std::uint64_t volumeBytes,
                                                              std::string& why);
[[nodiscard]] std::unique_ptr<AllocationBitmap> OpenExfatBitmap(const VolumeReadAt& read, std::uint64_t volumeBytes,
                                                                std::string& why);
[[nodiscard]] std::unique_ptr<AllocationBitmap> OpenNtfsBitmap(const VolumeReadAt& read, std::uint64_t volumeBytes,
                                                               std::string& why);
// ext2/3/4 through libext2fs on a descriptor of the volume (read-only, no journal replay).
[[nodiscard]] std::unique_ptr<AllocationBitmap> OpenExtBitmap(int volumeFd, std::uint64_t volumeBytes,
                                                              std::string& why);

}  // namespace platform::linux_backend
