#pragma once
// The partition layout of a disk, as the layout request answers it for the disk itself or
// for any volume on it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace device {

struct DriveLayout {
  std::uint32_t Signature = 0;
  std::vector<platform::PartitionInformation> Entries;  // in table order
};

// Sends IOCTL_DISK_GET_DRIVE_LAYOUT into a zeroed 512-byte buffer (the header and 15
// entries). A disk with more entries (a GPT disk has 128 slots) answers that the buffer is
// too small; the request is then repeated with a buffer large enough for every entry, so
// no partition is left out. nullopt when the request fails.
[[nodiscard]] std::optional<DriveLayout> ReadDriveLayout(platform::File& file);

// Size of a partition in megabytes as the volume matching compares it: the low 32 bits of
// the length (unsigned) / 2^20 + the high 32 bits (signed) x 4096.
[[nodiscard]] double PartitionSizeMB(std::int64_t partitionLength);
// The same as text with three decimals ("963.000").
[[nodiscard]] std::string PartitionSizeText(std::int64_t partitionLength);

}  // namespace device
