#pragma once
// Gives up the file systems of a disk with plain unmounts: never lazy, never forced, so a
// file system that is still in use stays mounted and nothing of its data is lost.
#include <string>
#include <vector>

#include "platform/linux/mountinfo.h"

namespace platform::linux_backend {

struct UnmountOutcome {
  std::vector<std::string> Unmounted;  // mount points, in the order they went
  std::string Failed;                  // the mount point that would not go, empty when all went
  int Error = 0;                       // its errno (EBUSY: in use)
};

// Unmounts the deepest mount points first and stops at the first one that refuses. A mount
// point that is already gone counts as unmounted.
[[nodiscard]] UnmountOutcome UnmountAll(std::vector<MountEntry> mounts);

}  // namespace platform::linux_backend
