#include "platform/linux/cluster_geometry.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

struct Remembered {
  std::mutex Mutex;
  std::map<dev_t, ClusterGeometry> ByDevice;
};

Remembered& Store() {
  static Remembered store;
  return store;
}

}  // namespace

void RememberClusterGeometry(dev_t volume, const ClusterGeometry& geometry) {
  if (geometry.BytesPerCluster == 0) return;
  auto& s = Store();
  std::lock_guard lock(s.Mutex);
  s.ByDevice[volume] = geometry;
}

std::optional<ClusterGeometry> RememberedClusterGeometry(dev_t volume) {
  auto& s = Store();
  std::lock_guard lock(s.Mutex);
  const auto it = s.ByDevice.find(volume);
  if (it == s.ByDevice.end()) return std::nullopt;
  return it->second;
}

bool CountsClustersFromDataArea(long statfsType) { return statfsType == kMsdosMagic || statfsType == kExfatMagic; }

std::optional<ClusterGeometry> ClusterGeometryOfFile(int fd) {
  struct stat st {};
  struct statfs fs {};
  if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return std::nullopt;
  }
  if (const auto known = RememberedClusterGeometry(st.st_dev)) return known;
  if (CountsClustersFromDataArea(static_cast<long>(fs.f_type)) || fs.f_bsize <= 0 || fs.f_bsize > (1L << 30)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return std::nullopt;
  }
  return ClusterGeometry{static_cast<std::uint32_t>(fs.f_bsize), 0};
}

}  // namespace platform::linux_backend
