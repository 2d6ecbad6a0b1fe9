#pragma once
// The kernel's name of a disk ("sda", "loop3") as this computer's backends carry it in the
// disk's interface path, for views that must tell apart disks whose identity texts are
// the same (two loop devices both read "LINUX LOOP").
#include <optional>
#include <string>

namespace platform {

// The kernel name within `devicePath`, or nullopt when the path carries none (a simulated
// machine's paths, paths of other systems, anything malformed).
[[nodiscard]] std::optional<std::string> KernelNameOf(const std::string& devicePath);

}  // namespace platform
