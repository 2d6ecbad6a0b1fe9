/*
 * Syncs a block device and then drops its cached buffers through one short-lived read-only
 * descriptor, stopping at the first step that fails.
 */
#include "platform/linux/flush_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

int FlushBlockDevice(const std::string& devNode) {
  UniqueFd fd(::open(devNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return errno == ENOMEDIUM ? 0 : errno;
  if (::fsync(fd.Get()) != 0) return errno;
  // Needs CAP_SYS_ADMIN: without it this returns EACCES although the fsync before it succeeded.
  if (::ioctl(fd.Get(), BLKFLSBUF, 0) != 0) return errno;
  return 0;
}

}  // namespace platform::linux_backend
