#pragma once
// Taking a disk off the bus so it can be unplugged: the SCSI device is deleted (the disk
// driver synchronises the drive's cache as it lets go), then the USB device that carries
// it is removed from its port. An optical drive only gets its tray opened.
#include <optional>
#include <string>

namespace platform::linux_backend {

// The USB device (not an interface, not a hub) above a disk's sysfs directory, or nullopt
// when the disk is not on USB.
[[nodiscard]] std::optional<std::string> UsbDeviceOf(const std::string& diskSysPath);

// Whether the disk can be deleted from the SCSI layer (/sys/block/<name>/device/delete).
[[nodiscard]] bool HasScsiDelete(const std::string& diskName);

// Each returns 0 or an errno.
[[nodiscard]] int DeleteScsiDevice(const std::string& diskName);
[[nodiscard]] int RemoveUsbDevice(const std::string& usbDevicePath);
[[nodiscard]] int EjectTray(const std::string& devNode);

}  // namespace platform::linux_backend
