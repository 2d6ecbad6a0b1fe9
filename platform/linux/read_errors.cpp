#include "platform/linux/read_errors.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>

#include "platform/errors.h"
#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool LoopBackingGone(const std::string& sysBlockDir) {
  const auto backing = ReadAttribute(sysBlockDir + "/loop/backing_file");
  if (!backing || backing->empty()) return true;  // detached
  // stat may be answered from cached attributes; statfs always asks the file system, so
  // it notices a FUSE server that died (ENOTCONN).
  struct stat st {};
  struct statfs fs {};
  if (::stat(backing->c_str(), &st) == 0 && ::statfs(backing->c_str(), &fs) == 0) return false;
  // A deleted backing file still serves the loop device; anything else (ENOTCONN of a
  // dead FUSE server, EIO, an unmounted directory) means the data is out of reach.
  return !(errno == ENOENT && EndsWith(*backing, "(deleted)"));
}

}  // namespace

bool DiskIsGone(const DiskIdentity& disk) {
  const auto devText = ReadAttribute(disk.SysBlockDir + "/dev");
  if (!devText) return true;
  unsigned major = 0, minor = 0;
  if (std::sscanf(devText->c_str(), "%u:%u", &major, &minor) == 2 && disk.Dev != 0 && makedev(major, minor) != disk.Dev)
    return true;
  const auto state = ReadAttribute(disk.SysBlockDir + "/device/state");
  if (state && (*state == "offline" || *state == "transport-offline")) return true;
  if (disk.Loop && LoopBackingGone(disk.SysBlockDir)) return true;
  return false;
}

std::uint32_t ReadErrorOf(int err, const DiskIdentity& disk) {
  switch (err) {
    case EIO:
    case ENOLINK:
    case EREMOTEIO:
    case ETIMEDOUT: return DiskIsGone(disk) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_CRC;
    case ENODATA:
    case EILSEQ:
    case EBADE: return ERROR_CRC;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN: return ERROR_DEVICE_NOT_CONNECTED;
    default: return ErrorOfErrno(err);
  }
}

std::uint32_t ErrorOfErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN: return ERROR_DEVICE_NOT_CONNECTED;
    case EINVAL:
    case EFAULT: return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case EOPNOTSUPP: return ERROR_INVALID_FUNCTION;
    case EIO:
    case ENODATA: return ERROR_CRC;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace platform::linux_backend
