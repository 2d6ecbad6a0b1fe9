#pragma once
// A disk's partition table in the terms of the drive-layout answer: a 32-bit disk signature
// and entries with an MBR partition type byte (partition_table reads it from the disk).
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
  std::string GptType;     // GPT: the type GUID, lower case
};

struct DiskLayout {
  std::string TableType;  // "dos", "gpt", or empty (no table)
  std::uint32_t Signature = 0;
  std::vector<LayoutEntry> Entries;  // table order
};

// The MBR type byte equivalent to a GPT partition type GUID (lower case), given the file
// system found in the partition; 0 for a type that holds no volume.
[[nodiscard]] std::uint8_t MbrTypeOfGptType(const std::string& typeGuid, const std::string& fsType,
                                            const std::string& fsVersion);

// Whether a partition of this MBR type can hold a volume: not swap, an LVM or RAID member
// or an encrypted container (nor an empty slot).
[[nodiscard]] bool TypeHoldsVolume(std::uint8_t partitionType);

// Whether a GPT type GUID is the basic data type, whose MBR byte follows its file system.
[[nodiscard]] bool IsBasicDataType(const std::string& typeGuid);

// A non-zero 32-bit signature from a GUID text: its first field.
[[nodiscard]] std::uint32_t SignatureFromGuid(const std::string& guid);

}  // namespace platform::linux_backend
