/*
 * Detaches a disk through sysfs or opens an optical tray. UsbDeviceOf finds the path that
 * RemoveUsbDevice takes, and HasScsiDelete tells whether the attribute DeleteScsiDevice writes to
 * exists. The actions return 0 or an errno value.
 */
#include "platform/linux/power_off.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/device_nodes.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

namespace {

constexpr const char* kHubClass = "09";

int WriteOne(const std::string& attribute) {
  UniqueFd fd(::open(attribute.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  // A write that returns 0 need not set errno, so EIO keeps the failure from looking like success.
  if (::write(fd.Get(), "1", 1) != 1) return errno ? errno : EIO;
  return 0;
}

bool IsUsbDevice(const std::string& path) {
  const auto uevent = ReadTextFile(path + "/uevent");
  return uevent && uevent->find("DEVTYPE=usb_device") != std::string::npos;
}

}  // namespace

// Climbs from the disk's parent to the nearest USB device, passing over nodes such as interfaces.
// An unreadable device class counts as a hub, so doubt ends in no device.
std::optional<std::string> UsbDeviceOf(const std::string& diskSysPath) {
  for (auto up = ParentDevicePath(diskSysPath); up; up = ParentDevicePath(*up)) {
    if (!IsUsbDevice(*up)) continue;
    // A hub carries other devices: it is never taken away for one disk.
    if (ReadAttribute(*up + "/bDeviceClass").value_or(kHubClass) == kHubClass) return std::nullopt;
    return up;
  }
  return std::nullopt;
}

bool HasScsiDelete(const std::string& diskName) { return PathExists("/sys/block/" + diskName + "/device/delete"); }

int DeleteScsiDevice(const std::string& diskName) { return WriteOne("/sys/block/" + diskName + "/device/delete"); }

int RemoveUsbDevice(const std::string& usbDevicePath) { return WriteOne(usbDevicePath + "/remove"); }

int EjectTray(const std::string& devNode) {
  // O_NONBLOCK lets the open succeed without a disc in the drive.
  UniqueFd fd(::open(devNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  return ::ioctl(fd.Get(), CDROMEJECT, 0) == 0 ? 0 : errno;
}

}  // namespace platform::linux_backend
