#pragma once
// Gives up the file systems of a disk with plain unmounts: never lazy, never forced, so a
// file system that is still in use stays mounted and nothing of its data is lost.
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/mountinfo.h"

namespace platform::linux_backend {

struct UnmountOutcome {
  std::vector<std::string> Unmounted;     // mount points, in the order they went
  std::vector<std::string> StillMounted;  // the one that would not go and those not tried after it
  std::string Failed;                     // the mount point that would not go, empty when all went
  int Error = 0;                          // its errno (EBUSY: in use)
};

// Unmounts the deepest mount points first and stops at the first one that refuses. A mount
// point the kernel says is not one (any more) counts as unmounted only when the mount table,
// read again, no longer shows that file system there.
[[nodiscard]] UnmountOutcome UnmountAll(std::vector<MountEntry> mounts,
                                        const std::function<std::vector<MountEntry>()>& readTable = ReadMountInfo);

}  // namespace platform::linux_backend
