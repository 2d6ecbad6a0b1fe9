/*
 * Reads byte ranges of a disk from one descriptor and turns the errno of a failed read into a
 * storage error code. Read fills the caller's buffer directly when it is aligned, and otherwise
 * goes through the block that Bounce keeps and grows, copying the result back at the end. That
 * block belongs to the reader and is reused between calls, so two reads must not run on one reader
 * at once.
 */
#include "platform/remote/descriptor_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"

namespace platform::remote {

namespace {
constexpr std::size_t kAlignment = 4096;
}

// Takes exactly one name of 1 to 64 characters after the prefix: "/sys/block/sda" passes, while
// "/sys/block/", "/sys/block/sda/sda1" and "/sys/block/.." do not.
bool IsSysBlockDir(const std::string& dir) {
  const std::string prefix = "/sys/block/";
  if (dir.rfind(prefix, 0) != 0 || dir.size() == prefix.size() || dir.size() > prefix.size() + 64) return false;
  const std::string name = dir.substr(prefix.size());
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

std::uint32_t ReadErrorOf(int error, const DiskRef& disk) {
  switch (error) {
    case ENODATA: return ERROR_CRC;  // unrecoverable medium error (O_DIRECT)
    case EIO: {
      // A disk whose sysfs entry vanished went away; otherwise it is the medium.
      struct stat st{};
      // With no known directory the check is skipped and EIO counts as a medium error.
      const bool gone = !disk.SysBlockDir.empty() && ::stat((disk.SysBlockDir + "/dev").c_str(), &st) != 0;
      return gone ? ERROR_DEVICE_NOT_CONNECTED : ERROR_CRC;
    }
    case ENOMEDIUM: return ERROR_NOT_READY;
    case ENXIO:
    case ENODEV: return ERROR_DEVICE_NOT_CONNECTED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;  // misaligned offset or length
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
  }
}

void DescriptorReader::Free::operator()(std::uint8_t* p) const { std::free(p); }

// Growing does not carry the old contents over and invalidates pointers returned earlier; if the
// allocation fails, the old block and its size stay valid.
std::uint8_t* DescriptorReader::Bounce(std::size_t size) {
  if (size <= bounceSize_) return bounce_.get();
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 5000 becomes 9095 / 4096 *
  // 4096 = 8192.
  const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  void* p = std::aligned_alloc(kAlignment, rounded);
  if (p == nullptr) return nullptr;
  bounce_.reset(static_cast<std::uint8_t*>(p));
  bounceSize_ = rounded;
  return bounce_.get();
}

bool DescriptorReader::Read(std::int64_t offset, std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) {
  bytesRead = 0;
  if (offset < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // O_DIRECT needs an aligned buffer; the caller's is used when it already is one.
  std::uint8_t* target = buffer.data();
  const bool aligned = reinterpret_cast<std::uintptr_t>(target) % kAlignment == 0;
  if (!aligned && (target = Bounce(buffer.size())) == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  std::size_t got = 0;
  while (got < buffer.size()) {
    // A short read continues where it stopped, and an interrupted one repeats at the same offset
    // because got has not moved.
    const ssize_t n = ::pread(fd_.Get(), target + got, buffer.size() - got, offset + static_cast<std::int64_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ReadErrorOf(errno, disk_));
      return false;
    }
    if (n == 0) break;  // end of the device
    got += static_cast<std::size_t>(n);
  }
  if (!aligned && got > 0) std::memcpy(buffer.data(), target, got);
  bytesRead = static_cast<std::uint32_t>(got);
  return true;
}

}  // namespace platform::remote
