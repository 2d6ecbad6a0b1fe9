#include "platform/linux/storage_snapshot.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/layouts.h"
#include "platform/linux/interface_path.h"
#include "platform/linux/partition_layout.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/udev_database.h"

namespace platform::linux_backend {

namespace {

// The device nodes of the swap areas in use (/proc/swaps).
std::vector<std::string> ActiveSwaps() {
  std::vector<std::string> nodes;
  const std::string text = ReadTextFile("/proc/swaps").value_or("");
  std::size_t at = text.find('\n');  // past the header line
  while (at != std::string::npos && at + 1 < text.size()) {
    const std::size_t end = text.find_first_of(" \t\n", at + 1);
    nodes.push_back(text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    at = text.find('\n', at + 1);
  }
  return nodes;
}

// A partition the kernel uses as something other than a file system: an active swap area,
// or one held by another device (an LVM volume group, a RAID array, an open encrypted one).
bool KernelUsesAsNonVolume(const std::string& sysDir, const std::string& devNode, const std::vector<std::string>& swaps) {
  if (std::find(swaps.begin(), swaps.end(), devNode) != swaps.end()) return true;
  std::error_code ec;
  return std::filesystem::is_directory(sysDir + "/holders", ec) &&
         !std::filesystem::is_empty(sysDir + "/holders", ec) && !ec;
}

// Volumes of one disk, in partition-number order, without letters yet.
std::vector<VolumeRecord> VolumesOfDisk(const DiskRecord& disk, DiskContent& content, int diskIndex,
                                        const std::vector<MountEntry>& mounts, const std::vector<std::string>& swaps) {
  const BlockDisk& b = disk.Block;
  std::vector<VolumeRecord> volumes;
  const std::uint32_t driveType = b.Optical ? DRIVE_CDROM : b.Removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
  const std::int64_t diskBytes = b.SectorCount * 512;

  const auto make = [&](std::uint32_t number, const std::string& devNode, const std::string& statDir, dev_t dev,
                        std::int64_t start, std::int64_t length) {
    VolumeRecord v;
    v.DiskIndex = diskIndex;
    v.PartitionNumber = number;
    v.DevNode = devNode;
    v.StatDir = statDir;
    v.Dev = dev;
    v.StartingOffset = start;
    v.Length = length;
    v.DriveType = driveType;
    return v;
  };

  // The kernel's partitions are the volumes, told apart by what the kernel and udev know,
  // not by reading the table: every task finds the same volumes under the same letters, and
  // a task that needs no table (S.M.A.R.T., the monitor, the map) reads none.
  const std::string sysDir = "/sys/block/" + b.Name;
  if (!b.Partitions.empty()) {
    for (const auto& p : b.Partitions) {
      const std::int64_t start = p.StartSector * 512, length = p.SectorCount * 512;
      if (p.SectorCount <= 2) continue;  // the 1 KiB node the kernel makes for an extended partition
      if (KernelUsesAsNonVolume(sysDir + "/" + p.Name, p.DevNode, swaps)) continue;
      if (const auto udev = ReadUdevProperties(p.Dev))
        if (const auto fs = FileSystemFromUdev(*udev); fs && !fs->Usage.empty() && fs->Usage != "filesystem")
          continue;  // swap, RAID or LVM member, encrypted container
      volumes.push_back(make(p.Number, p.DevNode, sysDir + "/" + p.Name, p.Dev, start, length));
    }
    return volumes;
  }
  const bool mounted = FindMountOf(mounts, b.Dev, b.DevNode).has_value();
  // An optical drive or a card slot keeps its letter while it holds no medium.
  const bool emptyDrive = (b.Optical || b.Removable) && diskBytes == 0;
  bool wholeDisk = emptyDrive;
  if (!wholeDisk && diskBytes > 0 && content.WholeDiskMayBeVolume(mounted)) {
    const bool tableRead = content.Table().Status == TableRead::Read;
    wholeDisk = tableRead ? content.WholeDiskFileSystem(mounted).has_value() : mounted;
  }
  if (wholeDisk) volumes.push_back(make(0, b.DevNode, sysDir, b.Dev, 0, diskBytes));
  return volumes;
}

// The mount that is "/" for this process: the last one listed (later mounts hide earlier).
std::optional<MountEntry> RootMount(const std::vector<MountEntry>& mounts) {
  std::optional<MountEntry> root;
  for (const auto& m : mounts)
    if (m.MountPoint == "/") root = m;
  return root;
}

}  // namespace

const DiskRecord* Snapshot::FindDisk(const std::string& interfacePath) const {
  for (const auto& d : Disks)
    if (d.InterfacePath == interfacePath) return &d;
  return nullptr;
}

const VolumeRecord* Snapshot::FindVolume(char letter) const {
  const auto upper = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
  for (const auto& v : Volumes)
    if (v.Letter == upper) return &v;
  return nullptr;
}

std::uint32_t Snapshot::LetterMask() const {
  std::uint32_t mask = 0;
  for (const auto& v : Volumes) mask |= 1u << (v.Letter - 'A');
  return mask;
}

char LetterAfterSystem(std::size_t n) { return n < 23 ? static_cast<char>('D' + n) : 0; }

Snapshot TakeSnapshot(DeviceNodes& nodes, DiskContentCache& contents) {
  Snapshot snap;
  for (auto& block : ReadBlockDisks()) {
    DiskRecord d;
    d.InterfacePath = BuildInterfacePath(block);
    d.DevInst = nodes.NumberOf(block.SysPath);
    d.DeviceNumber = d.DevInst;
    d.Block = std::move(block);
    snap.Disks.push_back(std::move(d));
  }
  const auto mounts = ReadMountInfo();
  const auto swaps = ActiveSwaps();
  const auto root = RootMount(mounts);
  const std::string rootSource = root && !root->Source.empty() && root->Source.front() == '/' ? RealPath(root->Source) : "";

  std::vector<VolumeRecord> found;
  for (std::size_t i = 0; i < snap.Disks.size(); ++i)
    for (auto& v : VolumesOfDisk(snap.Disks[i], *contents.For(snap.Disks[i].Block), static_cast<int>(i), mounts, swaps))
      found.push_back(std::move(v));

  bool haveRoot = false;
  for (auto& v : found)
    if (root && !haveRoot && ((v.Dev != 0 && v.Dev == root->Dev) || (!rootSource.empty() && v.DevNode == rootSource))) {
      v.HoldsRoot = true;
      v.Letter = 'C';
      haveRoot = true;
    }
  if (!haveRoot && root) {
    // "/" lives on something that is not a listed disk (a logical volume, a network or
    // overlay file system): C: still stands for it.
    VolumeRecord v;
    v.Letter = 'C';
    v.HoldsRoot = true;
    v.Dev = root->Dev;
    v.DevNode = rootSource.rfind("/dev/", 0) == 0 ? rootSource : "";
    v.StatDir = "/sys/dev/block/" + std::to_string(major(root->Dev)) + ":" + std::to_string(minor(root->Dev));
    v.DriveType = DRIVE_FIXED;
    snap.Volumes.push_back(v);
  }
  std::size_t next = 0;
  for (auto& v : found) {
    if (!v.HoldsRoot) {
      v.Letter = LetterAfterSystem(next++);
      if (v.Letter == 0) continue;
    }
    snap.Volumes.push_back(std::move(v));
  }
  std::stable_sort(snap.Volumes.begin(), snap.Volumes.end(), [](const auto& a, const auto& b) { return a.Letter < b.Letter; });
  return snap;
}

}  // namespace platform::linux_backend
