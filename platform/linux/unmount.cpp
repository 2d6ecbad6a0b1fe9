#include "platform/linux/unmount.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>

namespace platform::linux_backend {

UnmountOutcome UnmountAll(std::vector<MountEntry> mounts) {
  // A mount inside another one must go first, or the outer one stays busy.
  std::stable_sort(mounts.begin(), mounts.end(),
                   [](const MountEntry& a, const MountEntry& b) { return a.MountPoint.size() > b.MountPoint.size(); });
  UnmountOutcome out;
  for (const auto& m : mounts) {
    if (::umount2(m.MountPoint.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT) {
      out.Unmounted.push_back(m.MountPoint);
      continue;
    }
    out.Failed = m.MountPoint;
    out.Error = errno;
    break;
  }
  return out;
}

}  // namespace platform::linux_backend
