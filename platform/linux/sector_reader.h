#pragma once
// Sector reads on an O_DIRECT descriptor of a disk or volume: 512-byte multiples at
// 512-byte offsets, whole logical sectors underneath (straight into an aligned buffer,
// else through a bounce buffer), failures classified against the disk so a medium error
// and a disk that went away are told apart. Used by the backend's own device files and
// by the remote backend on descriptors passed from drvprobe-helper.
#include <cstdint>
#include <span>

#include "platform/linux/aligned_buffer.h"
#include "platform/linux/queued_read_support.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

class SectorReader {
 public:
  // The descriptor stays owned by the caller and must outlive the reader.
  SectorReader(int fd, DiskIdentity disk);

  [[nodiscard]] bool SetFilePointer(std::int64_t offset);
  // Fails with ERROR_SECTOR_NOT_FOUND past the end, as a disk does.
  [[nodiscard]] bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead);

 private:
  [[nodiscard]] bool ReadAligned(std::int64_t offset, std::span<std::uint8_t> into);

  int fd_;
  DiskIdentity disk_;
  DeviceEnd end_;
  std::uint32_t logicalSector_ = 512;
  std::int64_t position_ = 0;
  AlignedBuffer bounce_;
};

}  // namespace platform::linux_backend
