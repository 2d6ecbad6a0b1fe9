#pragma once
// Device-instance numbers for sysfs device directories: stable for the life of the
// machine object, so a disk keeps its number across refreshes and its parent can be named.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

class DeviceNodes {
 public:
  // The number of a resolved sysfs device directory (numbers start at 1).
  [[nodiscard]] std::uint32_t NumberOf(const std::string& sysPath);
  [[nodiscard]] std::optional<std::string> PathOf(std::uint32_t number) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint32_t> numbers_;
  std::vector<std::string> paths_;
};

// The nearest ancestor of a sysfs device directory that is itself a device (has a uevent
// file), below /sys/devices; nullopt at the top of the tree.
[[nodiscard]] std::optional<std::string> ParentDevicePath(const std::string& sysPath);

// Whether the device sits on a bus from which it can be unplugged (USB, FireWire, a card
// reader) or reports removable media.
[[nodiscard]] bool IsRemovableNode(const std::string& sysPath);

}  // namespace platform::linux_backend
