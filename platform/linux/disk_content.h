#pragma once
// What a disk holds — its partition table and the file systems of its volumes — read at
// most once while the disk stays as it is. A failing disk is listed again and again (every
// refresh, every device request of the inventory); each of those must not read it again.
//
// Sources, cheapest first: the udev database (nothing read), then the disk itself: the
// partition table sector by sector (partition_table), a volume's file system by probing
// only that partition's superblock areas. A read error is final for that piece: the table
// is "unreadable", or the volume is; nothing is retried until the disk changes.
//
// The disk has changed when its sysfs state differs: size, partitions, media sequence
// number, completed writes, or (loop devices) its backing file.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/block_topology.h"
#include "platform/linux/filesystem_probe.h"
#include "platform/linux/partition_table.h"

namespace platform::linux_backend {

// The sysfs facts whose change means the disk's content may have changed.
struct DiskStateKey {
  std::string Name;
  dev_t Dev = 0;
  std::int64_t SectorCount = 0;
  std::string DiskSeq;
  std::string WritesCompleted;
  std::vector<std::int64_t> Partitions;  // number, start, size of each
  std::string Backing;                   // loop devices: backing file, its size and change time
  bool operator==(const DiskStateKey&) const = default;
};

[[nodiscard]] DiskStateKey StateKeyOf(const BlockDisk& disk, const std::string& sysBlock = "/sys/block");

class DiskContent {
 public:
  explicit DiskContent(BlockDisk disk) : disk_(std::move(disk)) {}
  DiskContent(const DiskContent&) = delete;
  DiskContent& operator=(const DiskContent&) = delete;

  [[nodiscard]] const BlockDisk& Disk() const { return disk_; }

  // The partition table as read (entries in table order); read on the first call.
  [[nodiscard]] PartitionTableResult Table();

  // The file system of partition `number`, or of the whole disk for 0; probed on the first
  // call unless the udev database knows it.
  [[nodiscard]] ProbeOutcome FileSystemOf(std::uint32_t number);

  // Whether the whole disk (no partition table) holds a file system that is a volume.
  // Probed only where a file system on a bare disk is to be expected: images, removable
  // and optical media, and a disk that is mounted; for any other disk only udev's word
  // counts, so a blank disk is never searched for signatures across its first sectors.
  [[nodiscard]] std::optional<FileSystemInfo> WholeDiskFileSystem(bool mounted);
  // Whether WholeDiskFileSystem could find anything at all, decided without reading the
  // disk: udev knows a file system on it, or it is a disk where one is to be expected.
  [[nodiscard]] bool WholeDiskMayBeVolume(bool mounted) const;

  // The layout as the drive-layout request answers it: basic-data GPT partitions typed by
  // their file system, a file system on the bare disk as one entry numbered 0 with a
  // signature from its UUID. nullopt when the table could not be read.
  [[nodiscard]] std::optional<DiskLayout> Layout();

  // How many probes and table reads went to the disk (for tests).
  [[nodiscard]] int DeviceReads() const;

 private:
  [[nodiscard]] PartitionTableResult TableLocked();
  [[nodiscard]] ProbeOutcome FileSystemLocked(std::uint32_t number);
  [[nodiscard]] bool WholeDiskMayHoldFileSystem(bool mounted) const;

  BlockDisk disk_;
  mutable std::mutex mutex_;
  std::optional<PartitionTableResult> table_;
  std::map<std::uint32_t, ProbeOutcome> fileSystems_;
  int deviceReads_ = 0;
};

// One DiskContent per disk name, replaced when the disk's state key changes.
class DiskContentCache {
 public:
  explicit DiskContentCache(std::string sysBlock = "/sys/block") : sysBlock_(std::move(sysBlock)) {}

  // The content of a disk just read from sysfs.
  [[nodiscard]] std::shared_ptr<DiskContent> For(const BlockDisk& disk);
  // The content of the disk of that name as it is now; nullptr when it is gone.
  [[nodiscard]] std::shared_ptr<DiskContent> ForName(const std::string& name);

 private:
  struct Slot {
    DiskStateKey Key;
    std::shared_ptr<DiskContent> Content;
  };
  std::string sysBlock_;
  std::mutex mutex_;
  std::map<std::string, Slot> slots_;
};

}  // namespace platform::linux_backend
