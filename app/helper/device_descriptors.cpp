#include "app/helper/device_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/linux/device_file.h"
#include "platform/linux/read_errors.h"
#include "platform/linux/volume_file.h"

namespace helper {

platform::remote::PassedDescriptor OpenDeviceDescriptor(const std::string&, platform::File& opened) {
  using namespace platform;
  // A volume hands over the descriptor of its partition; its file system is parsed on the
  // caller's side, with the caller's rights, never here.
  platform::File* underlying = &opened;
  if (auto* volume = dynamic_cast<linux_backend::VolumeFile*>(&opened)) underlying = &volume->Device();
  auto* device = dynamic_cast<linux_backend::DeviceFile*>(underlying);
  if (device == nullptr) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return {};
  }
  // A fresh read-only open of the very device the backend opened (not a duplicate of its
  // descriptor), so the caller's descriptor has exactly these flags and no others.
  const std::string self = "/proc/self/fd/" + std::to_string(device->Fd());
  int flags = O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY;
  if (device->Target().Optical) flags |= O_NONBLOCK;  // an empty tray must not fail the open
  remote::UniqueFd fd(::open(self.c_str(), flags));
  if (!fd.Valid()) {
    SetLastError(linux_backend::ErrorOfErrno(errno));
    return {};
  }
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);  // only block devices leave the helper
    return {};
  }
  remote::PassedDescriptor passed;
  passed.Fd = std::move(fd);
  passed.DiskSysDir = device->Target().Disk.SysBlockDir;
  passed.DiskDev = device->Target().Disk.Dev;
  passed.Loop = device->Target().Disk.Loop;
  passed.StatDir = device->Target().StatDir;
  passed.DeviceNumber = device->Target().DeviceNumber;
  return passed;
}

}  // namespace helper
