#pragma once
// One consistent picture of the drives and volumes: the disks with their interface paths
// and device numbers, and the volumes with their drive letters.
//
// Letters: the volume holding "/" is C:. The other volumes of the enumerated disks follow
// from D: in disk order (real disks, then disk images, then optical drives), then by
// partition number. A volume is a partition holding a file system or nothing yet (not an
// extended-partition container, nor by its partition type or udev's word swap, a RAID or
// LVM member or an encrypted container), or a whole disk with a file system and no
// partition table. Listing never probes a partition's file system: that waits until a
// caller asks for the volume's information.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/block_topology.h"
#include "platform/linux/device_nodes.h"
#include "platform/linux/disk_content.h"
#include "platform/linux/mountinfo.h"

namespace platform::linux_backend {

struct DiskRecord {
  BlockDisk Block;
  std::string InterfacePath;
  std::uint32_t DevInst = 0;
  std::uint32_t DeviceNumber = 0;  // answer of the device-number request
};

struct VolumeRecord {
  char Letter = 0;
  int DiskIndex = -1;                 // into Snapshot::Disks; -1 for a root file system on no listed disk
  std::uint32_t PartitionNumber = 0;  // 0: the whole disk
  std::string DevNode;                // block device node, possibly empty
  std::string StatDir;                // sysfs directory with stat and inflight
  dev_t Dev = 0;
  std::int64_t StartingOffset = 0;  // bytes from the start of the disk
  std::int64_t Length = 0;
  std::uint32_t DriveType = 0;
  bool HoldsRoot = false;
};

struct Snapshot {
  std::vector<DiskRecord> Disks;
  std::vector<VolumeRecord> Volumes;

  [[nodiscard]] const DiskRecord* FindDisk(const std::string& interfacePath) const;
  [[nodiscard]] const VolumeRecord* FindVolume(char letter) const;
  [[nodiscard]] std::uint32_t LetterMask() const;
};

// Reads sysfs and the mount table; partition tables and file systems come from `contents`,
// which reads each disk at most once while it stays unchanged.
[[nodiscard]] Snapshot TakeSnapshot(DeviceNodes& nodes, DiskContentCache& contents);

// Letter for the n-th volume after C: (D:, E:, ...); 0 when the alphabet is used up.
[[nodiscard]] char LetterAfterSystem(std::size_t n);

}  // namespace platform::linux_backend
