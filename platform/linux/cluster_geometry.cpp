#include "platform/linux/cluster_geometry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/linux/mountinfo.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

struct Mounted {
  std::uint64_t MountId = 0;
  ClusterGeometry Geometry;
};

struct Remembered {
  std::mutex Mutex;
  std::map<dev_t, Mounted> ByDevice;
};

// The mount an open file or a path lies on: the kernel's unique mount number where it has
// one (never given twice while it runs), else the plain one.
std::optional<std::uint64_t> MountIdOf(int dirFd, const char* path, int flags) {
  struct statx st {};
  if (::statx(dirFd, path, flags | AT_NO_AUTOMOUNT, STATX_MNT_ID_UNIQUE | STATX_MNT_ID, &st) != 0) return std::nullopt;
  if ((st.stx_mask & (STATX_MNT_ID_UNIQUE | STATX_MNT_ID)) == 0) return std::nullopt;
  return st.stx_mnt_id;
}

Remembered& Store() {
  static Remembered store;
  return store;
}

}  // namespace

void RememberClusterGeometry(dev_t volume, const ClusterGeometry& geometry) {
  if (geometry.BytesPerCluster == 0) return;
  // Only for the volume as it is mounted now: its files are what will ask.
  const auto mount = FindMountOf(ReadMountInfo(), volume, "");
  if (!mount) return;
  const auto id = MountIdOf(AT_FDCWD, mount->MountPoint.c_str(), 0);
  if (!id) return;
  auto& s = Store();
  std::lock_guard lock(s.Mutex);
  s.ByDevice[volume] = Mounted{*id, geometry};
}

std::optional<ClusterGeometry> RememberedClusterGeometry(int fileFd) {
  struct stat st {};
  if (::fstat(fileFd, &st) != 0) return std::nullopt;
  const auto id = MountIdOf(fileFd, "", AT_EMPTY_PATH);
  auto& s = Store();
  std::lock_guard lock(s.Mutex);
  const auto it = s.ByDevice.find(st.st_dev);
  if (it == s.ByDevice.end()) return std::nullopt;
  // Another mount of the same device number (a stick plugged in again, a volume made
  // anew): what was learnt belonged to the old one.
  if (!id || *id != it->second.MountId) {
    s.ByDevice.erase(it);
    return std::nullopt;
  }
  return it->second.Geometry;
}

bool CountsClustersFromDataArea(long statfsType) { return statfsType == kMsdosMagic || statfsType == kExfatMagic; }

std::optional<ClusterGeometry> ClusterGeometryOfFile(int fd) {
  struct stat st {};
  struct statfs fs {};
  if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return std::nullopt;
  }
  if (const auto known = RememberedClusterGeometry(fd)) return known;
  if (CountsClustersFromDataArea(static_cast<long>(fs.f_type)) || fs.f_bsize <= 0 || fs.f_bsize > (1L << 30)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return std::nullopt;
  }
  return ClusterGeometry{static_cast<std::uint32_t>(fs.f_bsize), 0};
}

}  // namespace platform::linux_backend
