/*
 * Numbers sysfs device paths and walks them upward. numbers_ and paths_ hold the two directions of
 * one mapping and grow together under mutex_; nothing here removes an entry, so a number keeps its
 * path.
 */
#include "platform/linux/device_nodes.h"

#include <array>
#include <string_view>

#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

std::uint32_t DeviceNodes::NumberOf(const std::string& sysPath) {
  std::lock_guard lock(mutex_);
  if (auto it = numbers_.find(sysPath); it != numbers_.end()) return it->second;
  paths_.push_back(sysPath);
  // The size after the push, so the first path gets 1 and 0 stays free as an invalid number.
  const auto number = static_cast<std::uint32_t>(paths_.size());
  numbers_.emplace(sysPath, number);
  return number;
}

std::optional<std::string> DeviceNodes::PathOf(std::uint32_t number) const {
  std::lock_guard lock(mutex_);
  if (number == 0 || number > paths_.size()) return std::nullopt;
  return paths_[number - 1];
}

std::optional<std::string> ParentDevicePath(const std::string& sysPath) {
  static const std::string kTop = "/sys/devices";
  std::string path = sysPath;
  for (;;) {
    const auto slash = path.rfind('/');
    // For "/sys/devices/pci0000:00" the last slash is at 12, the length of kTop, so the walk ends.
    if (slash == std::string::npos || slash <= kTop.size()) return std::nullopt;
    path.resize(slash);
    // Directories without a uevent file are not devices and are passed over.
    if (PathExists(path + "/uevent")) return path;
  }
}

bool IsRemovableNode(const std::string& sysPath) {
  static constexpr std::array<std::string_view, 3> kUnpluggableBuses = {"/usb", "/fw", "/firewire"};
  for (auto bus : kUnpluggableBuses)
    if (sysPath.find(bus) != std::string::npos) return true;
  return ReadAttribute(sysPath + "/removable").value_or("0") == "1";
}

}  // namespace platform::linux_backend
