#pragma once
// What a volume holds, read from its superblock with libblkid (mounted or not).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

// Opens a block device read-only for probing superblocks, and drops its cached pages first:
// a device and its partitions have separate page caches, so what was written through one
// (a new file system, a new label) would otherwise stay unseen through the other. The
// descriptor reads only the pages asked for (no read-ahead), so a probe never reads beyond
// the superblock areas it looks at. Sets errno on failure.
[[nodiscard]] UniqueFd OpenForProbing(const std::string& devNode);

struct FileSystemInfo {
  std::string Type;     // blkid TYPE: "ext4", "vfat", "ntfs", "swap", ...
  std::string Version;  // blkid VERSION: "FAT32", "1.0", ...
  std::string Label;
  std::string Uuid;
  std::string Usage;  // "filesystem", "raid", "crypto", "other"
};

enum class ProbeStatus {
  Found,       // a file system or another signature (swap, RAID or LVM member, ...)
  Nothing,     // every superblock area read, none recognised
  Unreadable,  // a read failed: the probe stopped there, nothing is retried
};

struct ProbeOutcome {
  ProbeStatus Status = ProbeStatus::Nothing;
  FileSystemInfo FileSystem;  // when Found
};

// Probes the superblocks (only: no partition tables) within `length` bytes at `offset` of
// a descriptor from OpenForProbing; length 0 means to the end.
[[nodiscard]] ProbeOutcome ProbeSuperblocks(int fd, std::int64_t offset, std::int64_t length);

// The file-system name as Windows names it where it has a name ("FAT" for FAT12 and
// FAT16, "FAT32", "NTFS", "exFAT", "CDFS", "UDF"), the Linux name otherwise.
[[nodiscard]] std::string WindowsFileSystemName(const FileSystemInfo& fs);
// Maps a kernel or mount type name ("vfat", "ntfs3", "fuseblk", ...) the same way.
[[nodiscard]] std::string WindowsFileSystemNameOfMountType(const std::string& mountType);

// A volume serial number from a file-system UUID: FAT, exFAT and NTFS keep their own
// 32-bit serial (the last eight hexadecimal digits); longer UUIDs give their first eight.
[[nodiscard]] std::uint32_t SerialFromUuid(const std::string& uuid);

// The partition type byte a volume of this file system carries in an MBR.
[[nodiscard]] std::uint8_t MbrTypeOfFileSystem(const FileSystemInfo& fs);

}  // namespace platform::linux_backend
