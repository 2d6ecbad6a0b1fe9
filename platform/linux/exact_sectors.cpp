/*
 * Reads small byte ranges of a disk or image with direct I/O. Opening records the block size and
 * total length; a read checks its range against that length, widens it to whole blocks, fills an
 * aligned buffer and copies out just the bytes wanted. Failures come back as nullopt with errno
 * set.
 */
#include "platform/linux/exact_sectors.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::linux_backend {

namespace {
constexpr std::size_t kLargestRead = 1 << 20;  // nothing read here is larger than a partition table
}

ExactSectorReader::ExactSectorReader(const std::string& devNode)
    : fd_(::open(devNode.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NONBLOCK)) {
  if (!fd_.Valid()) return;
  const int saved = errno;
  int logical = 0;
  if (::ioctl(fd_.Get(), BLKSSZGET, &logical) == 0 && logical >= 512 && logical <= 65536 && (logical & (logical - 1)) == 0)
    blockSize_ = static_cast<std::uint32_t>(logical);
  std::uint64_t bytes = 0;
  struct stat st {};
  // If neither query gives a size, bytes_ stays 0 and Read() refuses every range.
  if (::ioctl(fd_.Get(), BLKGETSIZE64, &bytes) == 0) bytes_ = static_cast<std::int64_t>(bytes);
  else if (::fstat(fd_.Get(), &st) == 0 && S_ISREG(st.st_mode)) bytes_ = st.st_size;  // a disk image
  errno = saved;
}

std::optional<std::vector<std::uint8_t>> ExactSectorReader::Read(std::int64_t offset, std::size_t length) {
  // Subtracting the length from bytes_, rather than adding it to offset, keeps a huge offset from
  // overflowing.
  if (!fd_.Valid() || offset < 0 || length == 0 || length > kLargestRead ||
      offset > bytes_ - static_cast<std::int64_t>(length)) {
    errno = EINVAL;
    return std::nullopt;
  }
  const std::int64_t block = blockSize_;
  // Direct I/O generally needs block-aligned offsets and lengths. With 4096-byte blocks, 512 bytes
  // at offset 4608 become a read of 4096 to 8192, copied from 512 bytes in.
  const std::int64_t first = offset / block * block;
  const std::int64_t end = (offset + static_cast<std::int64_t>(length) + block - 1) / block * block;
  const auto span = static_cast<std::size_t>(end - first);
  if (!buffer_.Reserve(span)) {
    errno = ENOMEM;
    return std::nullopt;
  }
  ++requests_;
  ssize_t got;
  do {
    got = ::pread(fd_.Get(), buffer_.Span(span).data(), span, first);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  if (static_cast<std::size_t>(got) < span) {
    errno = EIO;  // the device ended early: it changed under us
    return std::nullopt;
  }
  const auto* from = buffer_.Span(span).data() + (offset - first);
  return std::vector<std::uint8_t>(from, from + length);
}

}  // namespace platform::linux_backend
