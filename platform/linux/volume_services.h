#pragma once
// Volume information and free space of a letter's volume.
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/mountinfo.h"
#include "platform/linux/storage_snapshot.h"
#include "platform/machine.h"

namespace platform::linux_backend {

// The mount of a volume (the root volume is "/" itself).
[[nodiscard]] std::optional<MountEntry> MountOfVolume(const VolumeRecord& volume, const std::vector<MountEntry>& mounts);

// Label, serial and file-system name from the disk's content (udev's word, or the volume's
// superblocks probed once; `content` is null for a volume on no listed disk, which is
// probed directly), or for a mounted volume whose device cannot be read, from the mounted
// file system itself. Fails with ERROR_UNRECOGNIZED_VOLUME for a volume without a file
// system and ERROR_CRC for one whose superblocks could not be read.
[[nodiscard]] bool QueryVolumeInformation(const VolumeRecord& volume, DiskContent* content,
                                          const std::vector<MountEntry>& mounts, VolumeInformation& info);

// Sizes from statvfs of the mount point; ERROR_NOT_READY when the volume is not mounted.
[[nodiscard]] bool QueryFreeSpace(const VolumeRecord& volume, const std::vector<MountEntry>& mounts,
                                  DiskFreeSpace& space);

// The mounted file system counted in its blocks (statvfs: f_bsize is the cluster), in
// 512-byte sectors; the last error from statvfs when it cannot be asked.
[[nodiscard]] bool QueryClusterInfo(const std::string& mountPoint, DiskClusterInfo& info);

}  // namespace platform::linux_backend
