/*
 * Serves reads of an open file from a position kept in the object, which SetFilePointer sets and
 * ReadFile advances. The only control code answered is the extent query, which is passed on with
 * the descriptor.
 */
#include "platform/linux/plain_file.h"

#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/linux/file_extents.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

// Accepts offsets beyond the end of the file; a later read there succeeds with zero bytes.
bool PlainFile::SetFilePointer(std::int64_t offset) {
  if (offset < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  position_ = offset;
  return true;
}

bool PlainFile::ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) {
  bytesRead = 0;
  std::size_t done = 0;
  while (done < buffer.size()) {
    // pread leaves the descriptor's own offset alone, so position_ is the only one that counts.
    const ssize_t n = ::pread(fd_.Get(), buffer.data() + done, buffer.size() - done, position_ + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(errno == EISDIR ? ERROR_ACCESS_DENIED : ErrorOfErrno(errno));
      // The position stays put and bytesRead stays 0, even if earlier rounds already filled part
      // of the buffer.
      return false;
    }
    if (n == 0) break;  // end of file: a short read succeeds, as it does for files
    done += static_cast<std::size_t>(n);
  }
  bytesRead = static_cast<std::uint32_t>(done);
  position_ += static_cast<std::int64_t>(done);
  return true;
}

bool PlainFile::DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  if (code == FSCTL_GET_RETRIEVAL_POINTERS) return RetrievalPointersOfFile(fd_.Get(), in, out, bytesReturned);
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}

}  // namespace platform::linux_backend
