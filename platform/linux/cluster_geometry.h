#pragma once
// How a mounted file system numbers its clusters, per block device: the cluster size and
// where cluster 0 lies. File extents (FIEMAP gives byte offsets on the device) become cluster
// numbers with it. For most file systems statfs tells (block size, cluster 0 at the start);
// FAT and exFAT count clusters from their data area, which only a volume handle that has
// read the boot sector knows: it records it here, and file handles of that volume read it.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform::linux_backend {

struct ClusterGeometry {
  std::uint32_t BytesPerCluster = 0;
  std::uint64_t ClusterZeroOffset = 0;  // bytes from the volume's start
};

// The process's record of what volume handles have learnt, for the mount of the volume
// (device number `volume`, the st_dev of its files) as it is when it is remembered; a file
// of a later mount of the same device number finds nothing and the old record goes.
// Thread-safe.
void RememberClusterGeometry(dev_t volume, const ClusterGeometry& geometry);
[[nodiscard]] std::optional<ClusterGeometry> RememberedClusterGeometry(int fileFd);

// Whether a file system of this statfs type numbers clusters from somewhere other than the
// volume's first byte (so statfs alone cannot place them).
[[nodiscard]] bool CountsClustersFromDataArea(long statfsType);

// The geometry for a file on the file system of `fd`: the remembered one, else the block
// size with cluster 0 at the start where that is right; nullopt (last error set) otherwise.
[[nodiscard]] std::optional<ClusterGeometry> ClusterGeometryOfFile(int fd);

}  // namespace platform::linux_backend
