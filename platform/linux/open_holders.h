#pragma once
// Everything that holds a disk that is about to be removed, found read-only from /proc and
// sysfs: processes with one of its block devices open (a descriptor or a memory map of the
// device node, told by its device number), processes with files, working or root folders,
// programs or maps on its file systems, processes of another mount namespace that keeps one
// of its file systems mounted where our unmounts do not reach, and loop devices whose
// backing file lies on it (or is one of its devices). Nothing is done to them: they are
// only named.
//
// No file is looked at through a FUSE or network file system (the mount of every /proc
// link is told by its mount id), and the whole scan has a time budget: a process whose
// entries cannot be read in time leaves the scan incomplete, one that cannot be read at all
// (no rights) is listed as unexamined, and in both cases the caller must refuse.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/mount_views.h"

namespace platform::linux_backend {

struct DiskHolder {
  std::string Who;   // "name (pid)", or "/dev/loop4 (/media/stick/disk.img)"
  std::string Held;  // the device node of the piece it holds
};

struct HolderScan {
  std::vector<DiskHolder> Holders;      // processes in process-id order, then loop devices
  std::vector<std::string> Unexamined;  // "name (pid): why" for what could not be looked at
  std::string Incomplete;               // why the scan did not finish; empty when it did
};

struct ScanPlaces {
  std::string Proc = "/proc";
  std::string SysBlock = "/sys/block";
  std::string Dev = "/dev";
};

inline constexpr std::chrono::milliseconds kHolderScanBudget{5000};

[[nodiscard]] HolderScan FindDiskHolders(const std::vector<DiskPiece>& pieces, const ScanPlaces& places = {},
                                         std::chrono::milliseconds budget = kHolderScanBudget);

// The device of a /proc/<pid>/maps line ("... 08:01 1234 /path"), 0 for anonymous memory.
[[nodiscard]] dev_t MappedDevice(const std::string& mapsLine);

}  // namespace platform::linux_backend
