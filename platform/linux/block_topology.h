#pragma once
// The block devices of this computer as sysfs shows them: which disks exist, how they are
// attached, what they call themselves, and their partitions.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

// How a disk reaches the computer; decides the bus keyword of its interface path.
enum class Transport { Scsi, Ata, ParallelAta, Usb, FireWire, Nvme, Virtio, Mmc, Loop, Other };

struct ScsiAddress {
  unsigned Host = 0, Channel = 0, Target = 0, Lun = 0;
};

struct BlockPartition {
  std::string Name;     // "sda1", "loop0p2"
  std::string DevNode;  // "/dev/sda1"
  std::uint32_t Number = 0;
  std::int64_t StartSector = 0;  // 512-byte sectors, as sysfs counts
  std::int64_t SectorCount = 0;
  dev_t Dev = 0;
};

struct BlockDisk {
  std::string Name;     // "sda", "loop0", "sr0"
  std::string DevNode;  // "/dev/sda"
  std::string SysPath;  // resolved /sys/devices/.../block/sda
  Transport Bus = Transport::Other;
  bool Optical = false;
  bool Removable = false;
  std::string Vendor, Product, Revision, Serial;
  std::string BackingFile;  // loop devices
  std::optional<ScsiAddress> Scsi;
  unsigned AtaPort = 0;  // libata port number N of "ataN" (0: not on libata)
  std::int64_t SectorCount = 0;  // 512-byte sectors
  dev_t Dev = 0;
  std::vector<BlockPartition> Partitions;  // in partition-number order
};

// Reads /sys/block: disks in name order (sd*, nvme*, vd*, ... then loop devices with a
// backing file, then optical drives last), skipping RAM disks, zram, unattached loop
// devices and devices built on other disks (device-mapper, md).
[[nodiscard]] std::vector<BlockDisk> ReadBlockDisks(const std::string& sysBlock = "/sys/block");

// Re-reads one disk by name; nullopt when it is gone.
[[nodiscard]] std::optional<BlockDisk> ReadBlockDisk(const std::string& sysBlock, const std::string& name);

}  // namespace platform::linux_backend
