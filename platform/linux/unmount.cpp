/*
 * Unmounts file systems one by one, longest mount point first, and files each path under gone or
 * still mounted. A path inside another is longer than it, so "/mnt/a/b" goes before "/mnt/a". The
 * first refusal ends the attempts; later paths are just recorded.
 */
#include "platform/linux/unmount.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>

namespace platform::linux_backend {

namespace {

// Path and device must both match: a different file system at the same path does not make this one
// still mounted.
bool StillThere(const MountEntry& m, const std::vector<MountEntry>& table) {
  return std::any_of(table.begin(), table.end(),
                     [&](const MountEntry& e) { return e.MountPoint == m.MountPoint && e.Dev == m.Dev; });
}

}  // namespace

UnmountOutcome UnmountAll(std::vector<MountEntry> mounts, const std::function<std::vector<MountEntry>()>& readTable) {
  // A mount inside another one must go first, or the outer one stays busy.
  std::stable_sort(mounts.begin(), mounts.end(),
                   [](const MountEntry& a, const MountEntry& b) { return a.MountPoint.size() > b.MountPoint.size(); });
  UnmountOutcome out;
  for (const auto& m : mounts) {
    if (!out.Failed.empty()) {
      out.StillMounted.push_back(m.MountPoint);
      continue;
    }
    int err = ::umount2(m.MountPoint.c_str(), 0) == 0 ? 0 : errno;
    if ((err == EINVAL || err == ENOENT) && !StillThere(m, readTable())) err = 0;
    if (err == 0) {
      out.Unmounted.push_back(m.MountPoint);
      continue;
    }
    out.Failed = m.MountPoint;
    out.Error = err;
    out.StillMounted.push_back(m.MountPoint);
  }
  return out;
}

}  // namespace platform::linux_backend
