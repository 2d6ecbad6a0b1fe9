/*
 * Answers Windows-style questions about a volume from what Linux can tell. Identity comes first
 * from the superblocks, through the disk's content or a direct probe of the device node, and from
 * the mounted file system when those cannot be read. Sizes and cluster counts come from statvfs on
 * a mount point, so they need the volume to be mounted. MountOfVolume links a volume record to its
 * mount for both kinds of question.
 */
#include "platform/linux/volume_services.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/linux/filesystem_probe.h"
#include "platform/linux/read_errors.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

namespace {

// FS_IOC_GETFSUUID (Linux 6.5): the UUID a mounted file system reports about itself.
struct FsUuid {
  std::uint8_t len;
  std::uint8_t uuid[16];
};
// The size of FsUuid, 17 bytes, is part of the request number, so a change to the struct would
// make it a different request.
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);

// Gives lower-case hex without dashes: bytes 0x3f 0x0a become "3f0a". The second loop bound keeps
// a len above 16 from reading past the array.
std::string UuidText(const FsUuid& u) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < u.len && i < sizeof u.uuid; ++i) {
    text += kHex[u.uuid[i] >> 4];
    text += kHex[u.uuid[i] & 0xF];
  }
  return text;
}

bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

// What the mounted file system says about itself, for volumes whose device is closed to us.
bool InformationFromMount(const MountEntry& mount, VolumeInformation& info) {
  UniqueFd dir(::open(mount.MountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return Fail(ErrorOfErrno(errno));
  char label[FSLABEL_MAX] = {};
  // A label may fill the buffer without a terminator, hence strnlen. If this or a later query
  // fails, its fields keep their earlier values; only a failed open of the mount point fails the
  // whole function.
  if (::ioctl(dir.Get(), FS_IOC_GETFSLABEL, label) == 0) info.VolumeName = std::string(label, strnlen(label, sizeof label));
  struct statvfs st {};
  if (::fstatvfs(dir.Get(), &st) == 0) {
    // Keeps the low 32 bits of the file system id as a fallback. A nonzero serial from the UUID
    // replaces it below.
    info.SerialNumber = static_cast<std::uint32_t>(st.f_fsid);
    info.MaxComponentLength = static_cast<std::uint32_t>(st.f_namemax);
  }
  // The same serial as the superblock gives, where the file system can tell its UUID.
  FsUuid uuid{};
  uuid.len = sizeof uuid.uuid;
  if (::ioctl(dir.Get(), kGetFsUuid, &uuid) == 0 && uuid.len > 0)
    if (const std::uint32_t serial = SerialFromUuid(UuidText(uuid)); serial != 0) info.SerialNumber = serial;
  info.FileSystemName = WindowsFileSystemNameOfMountType(mount.FsType);
  return true;
}

}  // namespace

std::optional<MountEntry> MountOfVolume(const VolumeRecord& volume, const std::vector<MountEntry>& mounts) {
  // The last "/" entry wins, because a later mount on the same point covers the earlier one.
  if (volume.HoldsRoot) {
    std::optional<MountEntry> root;
    for (const auto& m : mounts)
      if (m.MountPoint == "/") root = m;
    return root;
  }
  return FindMountOf(mounts, volume.Dev, volume.DevNode);
}

bool QueryVolumeInformation(const VolumeRecord& volume, DiskContent* content, const std::vector<MountEntry>& mounts,
                            VolumeInformation& info) {
  if (!volume.StatDir.empty() && ReadNumberAttribute(volume.StatDir + "/size") == 0) return Fail(ERROR_NOT_READY);
  ProbeOutcome probe;
  // Starting as Unreadable sends a volume with neither content nor a usable device node on to the
  // mount fallback. ENOENT is then the error if no mount is found either.
  probe.Status = ProbeStatus::Unreadable;
  int openError = ENOENT;
  if (content != nullptr) {
    probe = content->FileSystemOf(volume.PartitionNumber);
  } else if (!volume.DevNode.empty()) {
    UniqueFd fd = OpenForProbing(volume.DevNode);
    if (fd.Valid()) probe = ProbeSuperblocks(fd.Get(), 0, 0);
    else openError = errno;
  }
  switch (probe.Status) {
    case ProbeStatus::Found: {
      const FileSystemInfo& fs = probe.FileSystem;
      // A recognised signature that is not a file system gets the same error as a volume where
      // nothing was found.
      if (fs.Usage != "filesystem") return Fail(ERROR_UNRECOGNIZED_VOLUME);
      // Clears whatever the caller had in `info`, so fields not set here hold their defaults, such
      // as a MaxComponentLength of 255.
      info = VolumeInformation{};
      info.VolumeName = fs.Label;
      info.SerialNumber = SerialFromUuid(fs.Uuid);
      info.FileSystemName = WindowsFileSystemName(fs);
      return true;
    }
    case ProbeStatus::Nothing: return Fail(ERROR_UNRECOGNIZED_VOLUME);
    case ProbeStatus::Unreadable: break;
  }
  // The device cannot be read (or opened by us): a mounted file system still tells.
  if (const auto mount = MountOfVolume(volume, mounts)) {
    info = VolumeInformation{};
    return InformationFromMount(*mount, info);
  }
  // Unreadable disk content is reported as ERROR_CRC. If the device node could not be opened, the
  // errno of that open decides.
  return Fail(content != nullptr ? ERROR_CRC : ErrorOfErrno(openError));
}

bool QueryFreeSpace(const VolumeRecord& volume, const std::vector<MountEntry>& mounts, DiskFreeSpace& space) {
  const auto mount = MountOfVolume(volume, mounts);
  if (!mount) return Fail(ERROR_NOT_READY);
  struct statvfs st {};
  if (::statvfs(mount->MountPoint.c_str(), &st) != 0) return Fail(ErrorOfErrno(errno));
  // statvfs counts blocks in f_frsize units; f_bsize stands in when that is 0. With a unit of
  // 4096, 1000 available blocks make 4096000 bytes.
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users, so this can be smaller than
  // TotalFreeBytes.
  space.FreeBytesAvailable = static_cast<std::uint64_t>(st.f_bavail) * unit;
  space.TotalBytes = static_cast<std::uint64_t>(st.f_blocks) * unit;
  space.TotalFreeBytes = static_cast<std::uint64_t>(st.f_bfree) * unit;
  return true;
}

bool QueryClusterInfo(const std::string& mountPoint, DiskClusterInfo& info) {
  struct statvfs st {};
  if (::statvfs(mountPoint.c_str(), &st) != 0) return Fail(ErrorOfErrno(errno));
  const std::uint64_t cluster = st.f_bsize;
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : cluster;
  // A block below one sector (or not a whole number of them) cannot be told in sectors.
  if (cluster < 512 || cluster % 512 != 0 || cluster / 512 > UINT32_MAX) return Fail(ERROR_INVALID_FUNCTION);
  info.SectorsPerCluster = static_cast<std::uint32_t>(cluster / 512);
  info.BytesPerSector = 512;
  // Block counts are in `unit`, so they pass through bytes to become clusters, rounded down. With
  // 1000000 blocks of 4096 and a cluster of 1048576 the result is 3906. The check above also rules
  // out a division by zero.
  info.TotalNumberOfClusters = static_cast<std::uint64_t>(st.f_blocks) * unit / cluster;
  info.NumberOfFreeClusters = static_cast<std::uint64_t>(st.f_bfree) * unit / cluster;
  return true;
}

}  // namespace platform::linux_backend
