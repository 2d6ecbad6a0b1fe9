#pragma once
// A disk's partition table read with libblkid, in the terms of the drive-layout answer:
// a 32-bit disk signature and entries with an MBR partition type byte.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

struct LayoutEntry {
  std::int64_t StartingOffset = 0;  // bytes
  std::int64_t PartitionLength = 0;
  std::uint32_t PartitionNumber = 0;
  std::uint8_t PartitionType = 0;
  bool BootIndicator = false;
  bool Recognized = false;
  bool Container = false;  // an extended partition holding logical ones
};

struct DiskLayout {
  std::string TableType;  // "dos", "gpt", or empty (no table)
  std::uint32_t Signature = 0;
  std::vector<LayoutEntry> Entries;  // table order
};

// Reads the layout through a buffered descriptor of the whole disk of `diskBytes` bytes.
// A disk without a table but with a file system on it is one volume: one entry numbered 0
// covering the disk, its signature derived from the file system's UUID. nullopt when the
// disk cannot be read.
[[nodiscard]] std::optional<DiskLayout> ReadDiskLayout(int fd, std::int64_t diskBytes);

// The MBR type byte equivalent to a GPT partition type GUID (lower case), given the file
// system found in the partition; 0 for a type that holds no volume.
[[nodiscard]] std::uint8_t MbrTypeOfGptType(const std::string& typeGuid, const std::string& fsType,
                                            const std::string& fsVersion);

// A non-zero 32-bit signature from a GUID text: its first field.
[[nodiscard]] std::uint32_t SignatureFromGuid(const std::string& guid);

}  // namespace platform::linux_backend
