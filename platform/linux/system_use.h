#pragma once
// Whether this computer runs from a disk: a partition (or the disk itself) that holds one
// of the system's own directories, an active swap area, or belongs to an active
// device-mapper, MD or LVM set. Such a disk is never removed. Read-only: the mount table,
// /proc/swaps and the holders directories of sysfs.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/block_topology.h"
#include "platform/linux/mountinfo.h"

namespace platform::linux_backend {

// The mount points whose file system the system cannot do without.
[[nodiscard]] bool IsSystemMountPoint(const std::string& mountPoint);

// The devices of the active swap areas in /proc/swaps' text: the block device itself for
// a swap partition, the file system's device for a swap file.
[[nodiscard]] std::vector<dev_t> ActiveSwapDevices(const std::string& swapsText);

// Why the system runs from `disk` ("/dev/sda2: /", "/dev/sda3: swap", "/dev/sda1: dm-0"),
// or nullopt when it does not.
[[nodiscard]] std::optional<std::string> SystemUseOf(const BlockDisk& disk, const std::vector<MountEntry>& mounts,
                                                     const std::vector<dev_t>& swaps,
                                                     const std::string& sysBlock = "/sys/block");

}  // namespace platform::linux_backend
