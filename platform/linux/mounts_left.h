#pragma once
// The last look before a disk is powered off: whether any file system on it is still
// mounted anywhere after its unmounts. Every mount namespace's table is read (a bind mount,
// another namespace's view that our unmounts did not reach), and each block device of the
// disk is opened for exclusive use, which the kernel refuses while a file system (even one
// that no table shows any more) or a device built on it still claims it. Nothing is read
// from the disk.
#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/mount_views.h"
#include "platform/linux/open_holders.h"

namespace platform::linux_backend {

struct MountsLeft {
  // "/media/stick" in this namespace, "/media/stick (mount namespace of sshd (812))" in
  // another, "/dev/sdb1 (claimed by the kernel)" for a device that cannot be had exclusively.
  std::vector<std::string> Mounted;
  std::vector<std::string> Unexamined;  // "name (pid): why" for mount tables that could not be read
  std::string Incomplete;               // why the look did not finish; empty when it did
};

[[nodiscard]] MountsLeft FindMountsLeft(const std::vector<DiskPiece>& pieces, const ScanPlaces& places = {},
                                        std::chrono::milliseconds budget = kHolderScanBudget);

}  // namespace platform::linux_backend
