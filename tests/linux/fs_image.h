#pragma once
// Disk images as the file-system bitmap readers see a volume: a file or a byte array behind
// a VolumeReadAt that counts what was read, and the used-cluster count of a whole bitmap.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/allocation_bitmap.h"

namespace testsupport {

// A volume held in memory; reads past its end or of chosen bytes fail with ERROR_CRC.
struct MemoryVolume {
  std::vector<std::uint8_t> Bytes;
  std::uint64_t FailFrom = UINT64_MAX;  // reads touching [FailFrom, FailTo) fail
  std::uint64_t FailTo = 0;
  std::shared_ptr<std::uint64_t> BytesRead = std::make_shared<std::uint64_t>(0);

  static MemoryVolume FromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return MemoryVolume{std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})};
  }
  [[nodiscard]] std::uint64_t Size() const { return Bytes.size(); }
  [[nodiscard]] platform::linux_backend::VolumeReadAt Reader() const {
    return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
      if (offset > Bytes.size() || out.size() > Bytes.size() - offset ||
          (offset < FailTo && offset + out.size() > FailFrom)) {
        platform::SetLastError(platform::ERROR_CRC);
        return false;
      }
      std::copy_n(Bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
      *BytesRead += out.size();
      return true;
    };
  }
};

// A volume in an image file, read with pread (for images too large to hold in memory).
class FileVolume {
 public:
  explicit FileVolume(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) size_ = static_cast<std::uint64_t>(::lseek(fd_, 0, SEEK_END));
  }
  ~FileVolume() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileVolume(const FileVolume&) = delete;
  FileVolume& operator=(const FileVolume&) = delete;
  [[nodiscard]] bool Ok() const { return fd_ >= 0; }
  [[nodiscard]] std::uint64_t Size() const { return size_; }
  [[nodiscard]] std::uint64_t BytesRead() const { return *bytesRead_; }
  [[nodiscard]] platform::linux_backend::VolumeReadAt Reader() const {
    return [fd = fd_, size = size_, counter = bytesRead_](std::uint64_t offset, std::span<std::uint8_t> out) {
      if (offset > size || out.size() > size - offset ||
          ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(out.size())) {
        platform::SetLastError(platform::ERROR_CRC);
        return false;
      }
      *counter += out.size();
      return true;
    };
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::shared_ptr<std::uint64_t> bytesRead_ = std::make_shared<std::uint64_t>(0);
};

// Every bit of the bitmap read in pages of `pageBytes` bytes; empty when a read failed.
inline std::vector<std::uint8_t> WholeBitmap(platform::linux_backend::AllocationBitmap& bitmap,
                                             std::size_t pageBytes = 65536) {
  const std::uint64_t total = bitmap.Geometry().TotalClusters;
  std::vector<std::uint8_t> all(static_cast<std::size_t>((total + 7) / 8 + pageBytes), 0xA5);
  std::string why;
  for (std::uint64_t byte = 0; byte < (total + 7) / 8; byte += pageBytes)
    if (!bitmap.Read(byte * 8, std::span(all).subspan(static_cast<std::size_t>(byte), pageBytes), why)) return {};
  all.resize(static_cast<std::size_t>((total + 7) / 8));
  return all;
}

inline std::uint64_t CountUsed(std::span<const std::uint8_t> bits) {
  std::uint64_t used = 0;
  for (auto b : bits) used += static_cast<unsigned>(std::popcount(b));
  return used;
}

inline bool BitSet(std::span<const std::uint8_t> bits, std::uint64_t cluster) {
  return cluster / 8 < bits.size() && (bits[static_cast<std::size_t>(cluster / 8)] >> (cluster % 8) & 1) != 0;
}

}  // namespace testsupport
