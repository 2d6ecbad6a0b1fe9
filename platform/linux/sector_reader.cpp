/*
 * Reads sectors at a file position that the object keeps itself, so the descriptor's own position
 * is neither used nor moved. ReadFile checks the 512-byte rules and the device's end, then
 * ReadAligned widens the request to logical sectors and loops over pread. The position and the
 * bounce buffer are shared by successive calls without locking, so one reader serves one read at a
 * time.
 */
#include "platform/linux/sector_reader.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace platform::linux_backend {

namespace {
bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}
}  // namespace

SectorReader::SectorReader(int fd, DiskIdentity disk) : fd_(fd), disk_(std::move(disk)), end_(fd) {
  int logical = 512;
  // A failed query or a size below 512 falls back to 512, which also keeps the divisor in
  // ReadAligned from being zero.
  if (::ioctl(fd_, BLKSSZGET, &logical) != 0 || logical < 512) logical = 512;
  logicalSector_ = static_cast<std::uint32_t>(logical);
}

bool SectorReader::SetFilePointer(std::int64_t offset) {
  if (offset < 0) return Fail(ERROR_INVALID_PARAMETER);
  position_ = offset;
  return true;
}

bool SectorReader::ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) {
  bytesRead = 0;
  if (buffer.empty()) return true;
  const auto offset = static_cast<std::uint64_t>(position_);
  if (offset % 512 != 0 || buffer.size() % 512 != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (end_.Beyond(position_, buffer.size())) return Fail(ERROR_SECTOR_NOT_FOUND);
  if (!ReadAligned(position_, buffer)) return false;
  bytesRead = static_cast<std::uint32_t>(buffer.size());
  // The position advances after complete success, so a failed read can be repeated from the same
  // place.
  position_ += static_cast<std::int64_t>(buffer.size());
  return true;
}

// Reads whole logical sectors: straight into the caller's buffer when it is aligned, else
// through the bounce buffer; a 512-byte request on a 4096-byte-sector disk reads the
// logical sector that covers it.
bool SectorReader::ReadAligned(std::int64_t offset, std::span<std::uint8_t> into) {
  const std::uint64_t l = logicalSector_;
  const std::uint64_t start = static_cast<std::uint64_t>(offset) / l * l;
  // With 4096-byte sectors, 512 bytes at offset 4608 give start 4096 and end 8192: one sector is
  // read and the copy below begins 512 bytes into it.
  const std::uint64_t end = (static_cast<std::uint64_t>(offset) + into.size() + l - 1) / l * l;
  // O_DIRECT can demand an aligned memory address as well as an aligned offset and length, so all
  // three are tested.
  const bool direct = start == static_cast<std::uint64_t>(offset) && end == start + into.size() &&
                      reinterpret_cast<std::uintptr_t>(into.data()) % l == 0;
  std::span<std::uint8_t> dest = into;
  if (!direct) {
    if (!bounce_.Reserve(end - start)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    dest = bounce_.Span(end - start);
  }
  std::size_t done = 0;
  while (done < dest.size()) {
    const ssize_t n = ::pread(fd_, dest.data() + done, dest.size() - done, static_cast<off_t>(start + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ReadErrorOf(errno, disk_));
    }
    if (n == 0) return Fail(ERROR_SECTOR_NOT_FOUND);  // the device ended early
    done += static_cast<std::size_t>(n);
  }
  if (!direct) std::memcpy(into.data(), dest.data() + (static_cast<std::uint64_t>(offset) - start), into.size());
  return true;
}

}  // namespace platform::linux_backend
