#pragma once
// How failures of the kernel's block requests become the error codes the engines know.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::linux_backend {

// The disk a request went to, so a failure can be checked against the device's state.
struct DiskIdentity {
  std::string SysBlockDir;  // "/sys/block/sda"
  dev_t Dev = 0;            // the device number when it was opened
  bool Loop = false;
};

// Whether the disk has gone: its sysfs entry vanished or now names another device, the
// SCSI layer took it offline, or (loop devices) its backing file is no longer reachable,
// as when the FUSE server providing it died.
[[nodiscard]] bool DiskIsGone(const DiskIdentity& disk);

// The error of a failed read or device request. Medium errors (EIO, ENODATA, EILSEQ,
// EBADE) are ERROR_CRC unless the disk turns out to be gone; a disk that went away is
// ERROR_DEVICE_NOT_CONNECTED.
[[nodiscard]] std::uint32_t ReadErrorOf(int err, const DiskIdentity& disk);

// The error of a failed open or of a request that is not a read.
[[nodiscard]] std::uint32_t ErrorOfErrno(int err);

}  // namespace platform::linux_backend
