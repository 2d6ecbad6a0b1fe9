#pragma once
// Mount tables as every mount namespace sees them (/proc/<pid>/mountinfo), with what safe
// removal needs beyond the plain table: the mount's id (the same in every namespace, and
// what /proc/<pid>/fdinfo names), its peer groups, and whether looking at a file on it can
// wait on a server or a FUSE daemon.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::linux_backend {

struct MountView {
  int Id = 0;
  dev_t Dev = 0;           // major:minor of the mounted file system
  std::string MountPoint;  // as the namespace sees it (escapes decoded)
  std::string FsType;
  std::string Source;
  std::vector<int> SharedGroups;  // "shared:N": unmounts propagate between these peers
  std::vector<int> MasterGroups;  // "master:N": unmounts in that group reach this mount
};

[[nodiscard]] std::vector<MountView> ParseMountViews(const std::string& mountinfoText);

// File systems whose files are served by another process or another machine: a stat of
// one of their files can wait for ever on a dead daemon or server.
[[nodiscard]] bool MayWaitOnAServer(const std::string& fsType);

// A block device of a disk being removed: the disk itself or one of its partitions.
struct DiskPiece {
  std::string DevNode;  // "/dev/sdb1"
  dev_t Dev = 0;        // its device number
};

// Whether a mount is a file system on one of `pieces`: by device number, or for file systems
// served by FUSE and others that mount under an anonymous number, by the source naming the
// device node. The index of the piece, or -1.
[[nodiscard]] int PieceOfMount(const MountView& mount, const std::vector<DiskPiece>& pieces);

}  // namespace platform::linux_backend
