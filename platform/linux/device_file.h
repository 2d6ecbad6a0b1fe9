#pragma once
// An open disk or volume: O_DIRECT sector reads and the device-control requests answered
// from the kernel (ioctls, sysfs, the partition table, SG_IO).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/linux/aligned_buffer.h"
#include "platform/linux/block_topology.h"
#include "platform/linux/disk_content.h"
#include "platform/linux/disk_counters.h"
#include "platform/linux/read_errors.h"
#include "platform/linux/sector_reader.h"
#include "platform/linux/unique_fd.h"
#include "platform/machine.h"

namespace platform::linux_backend {

struct DeviceTarget {
  std::string DevNode;      // what is opened: the disk, or the volume's partition
  std::string DiskDevNode;  // the whole disk (its partition table)
  DiskIdentity Disk;
  std::string StatDir;  // sysfs directory with the counters of what is opened
  bool IsVolume = false;
  std::uint32_t PartitionNumber = 0;  // volumes: 0 for a whole-disk volume
  std::int64_t StartingOffset = 0;    // volumes: bytes from the start of the disk
  std::int64_t Length = 0;
  bool Removable = false;
  bool Optical = false;
  std::uint32_t DeviceNumber = 0;
  Transport Bus = Transport::Other;
  std::optional<ScsiAddress> Scsi;
  unsigned AtaPort = 0;
  std::string Vendor, Product, Revision;  // the kernel's identity of the disk
  // Where the partition table and file systems of the disk are read (once per disk state);
  // null for a volume on no listed disk.
  std::shared_ptr<DiskContentCache> Contents;
  std::string DiskName;
};

// IOCTL_STORAGE_GET_DEVICE_NUMBER of a target: known without opening it.
[[nodiscard]] StorageDeviceNumber StorageDeviceNumberOf(const DeviceTarget& target);

class DeviceFile final : public File {
 public:
  // Opens read-only with O_DIRECT; nullptr with the last error set on failure.
  [[nodiscard]] static std::unique_ptr<DeviceFile> Open(const DeviceTarget& target);

  [[nodiscard]] bool SetFilePointer(std::int64_t offset) override;
  [[nodiscard]] bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) override;
  [[nodiscard]] bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     std::uint32_t& bytesReturned) override;
  [[nodiscard]] std::optional<std::uint32_t> QueueDepth() override;
  [[nodiscard]] std::unique_ptr<QueuedReader> OpenQueuedReader(std::uint32_t depth, std::uint32_t maxBytes) override;

  [[nodiscard]] const DeviceTarget& Target() const { return target_; }
  [[nodiscard]] int Fd() const { return fd_.Get(); }

 private:
  DeviceFile(DeviceTarget target, UniqueFd fd, std::uint64_t bytes);

  [[nodiscard]] std::uint64_t DiskBytes() const;
  [[nodiscard]] bool Geometry(std::span<std::uint8_t> out, std::uint32_t& returned);
  [[nodiscard]] bool MediaTypes(std::span<std::uint8_t> out, std::uint32_t& returned);
  [[nodiscard]] bool DriveLayout(std::span<std::uint8_t> out, std::uint32_t& returned);
  [[nodiscard]] bool PartitionInfo(std::span<std::uint8_t> out, std::uint32_t& returned);
  [[nodiscard]] bool Performance(std::span<std::uint8_t> out, std::uint32_t& returned);
  [[nodiscard]] bool DeviceNumber(std::span<std::uint8_t> out, std::uint32_t& returned);
  [[nodiscard]] std::optional<DiskLayout> LayoutOfDisk();

  DeviceTarget target_;
  UniqueFd fd_;
  std::uint64_t bytes_ = 0;  // size of what is opened
  SectorReader reader_;
  DiskCounterReader counters_;
};

}  // namespace platform::linux_backend
