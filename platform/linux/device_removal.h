#pragma once
// Safe removal of a disk on this computer, in the order that keeps its data: refuse a disk
// the system runs from or one that is fixed inside the computer; find everything that holds
// any of its block devices (programs with its devices or files open, loop devices on it,
// another namespace's mounts) and, when anything does, name it and stop with every file
// system still mounted; unmount them plainly; read the mount tables of every namespace again
// and stop if any file system of the disk is still mounted anywhere; flush; then take the
// device off the bus (or open an optical drive's tray). Any failure stops the removal, its
// answer says which file systems were unmounted and which are still mounted, and no process
// is ever ended.
//
// Only one disk is acted on, with the other units of the same USB device (the slots of a
// card reader) when that device is powered off: never a controller or a hub.
#include <string>
#include <vector>

#include "platform/linux/block_topology.h"
#include "platform/machine.h"

namespace platform::linux_backend {

// `node` is the sysfs directory the removal was asked for: a disk of `disks` (the listed
// disks) or the device directly above one (its SCSI device). Anything else is refused.
[[nodiscard]] EjectResult RemoveDiskAt(const std::string& node, const std::vector<BlockDisk>& disks);

}  // namespace platform::linux_backend
