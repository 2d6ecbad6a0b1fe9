#pragma once
// The partition table of a disk read sector by sector: the MBR in LBA 0 with the chain of
// extended boot records, or the GPT header and entry array that a protective MBR points
// to. Each sector is read once, exactly; the backup GPT at the disk's end is read only
// when the primary header or its entries are damaged, never because a read failed.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/linux/exact_sectors.h"
#include "platform/linux/partition_layout.h"

namespace platform::linux_backend {

enum class TableRead {
  Read,        // a table, or none (the layout then has no entries and no table type)
  Unreadable,  // a sector the table needs could not be read
};

struct PartitionTableResult {
  TableRead Status = TableRead::Unreadable;
  DiskLayout Layout;  // GPT entries carry their type GUID; basic data typed 0x07 until its file system is known
};

[[nodiscard]] PartitionTableResult ReadPartitionTable(SectorSource& disk);

// The CRC-32 the GPT uses (IEEE 802.3, reflected).
[[nodiscard]] std::uint32_t GptCrc32(std::span<const std::uint8_t> bytes);

// Whether LBA 0 is the boot sector of a FAT, NTFS or exFAT file system on the whole disk
// rather than an MBR (both end in 55 AA).
[[nodiscard]] bool LooksLikeVolumeBootSector(std::span<const std::uint8_t> sector);

}  // namespace platform::linux_backend
