/*
 * Turns the first sectors of a disk into a DiskLayout. ReadPartitionTable decides from LBA 0
 * whether there is a table at all, tries the GPT copies when a slot has the protective type, and
 * otherwise lists the four MBR slots followed by the logical partitions of extended ones. A failed
 * read ends the work as Unreadable, while a damaged GPT copy only moves it on to the next source.
 * Offsets and lengths leave here in bytes, scaled by the logical block size.
 */
#include "platform/linux/partition_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "platform/little_endian.h"

namespace platform::linux_backend {

namespace {

struct MbrEntry {
  std::uint8_t Status;
  std::uint8_t FirstChs[3];
  std::uint8_t Type;
  std::uint8_t LastChs[3];
  le32 FirstLba;
  le32 SectorCount;
};
// Records are copied from raw sector bytes with memcpy, so any padding would shift the fields
// behind it.
static_assert(sizeof(MbrEntry) == 16);

struct MasterBootRecord {
  std::uint8_t Code[440];
  le32 DiskSignature;
  le16 Reserved;
  MbrEntry Entries[4];
  std::uint8_t BootSignature[2];
};
static_assert(sizeof(MasterBootRecord) == 512);

struct GptHeader {
  char Signature[8];
  le32 Revision;
  le32 HeaderSize;
  le32 HeaderCrc32;
  le32 Reserved;
  le64 MyLba;
  le64 AlternateLba;
  le64 FirstUsableLba;
  le64 LastUsableLba;
  std::uint8_t DiskGuid[16];
  le64 EntriesLba;
  le32 EntryCount;
  le32 EntrySize;
  le32 EntriesCrc32;
};
static_assert(sizeof(GptHeader) == 92);

struct GptEntry {
  std::uint8_t TypeGuid[16];
  std::uint8_t UniqueGuid[16];
  le64 FirstLba;
  le64 LastLba;
  le64 Attributes;
  std::uint8_t Name[72];
};
static_assert(sizeof(GptEntry) == 128);

constexpr std::uint8_t kProtectiveType = 0xEE;
// Bounds the walk along the chain: logical numbers run from 5 to 132 at most.
constexpr int kMaxLogicalPartitions = 128;
constexpr std::uint32_t kMaxGptEntries = 1024;
constexpr std::uint32_t kMaxGptEntrySize = 4096;
// Limits the read beyond the two caps above: 1024 entries of 512 bytes just fit, 1024 of 4096 (4
// MiB) do not.
constexpr std::uint64_t kMaxGptEntryBytes = 512 * 1024;  // 128 entries take 16 KiB
constexpr std::uint64_t kLegacyBootableAttribute = 1ull << 2;

bool IsExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool ValidBootSignature(const MasterBootRecord& m) { return m.BootSignature[0] == 0x55 && m.BootSignature[1] == 0xAA; }

// Other boot sectors end in 55 AA too; a status other than 00 or 80 shows that these bytes are not
// partition slots.
bool ValidStatusBytes(const MasterBootRecord& m) {
  for (const auto& e : m.Entries)
    if (e.Status != 0x00 && e.Status != 0x80) return false;
  return true;
}

// The first three fields are stored little-endian and the last eight bytes in order, so bytes 28
// 73 2A C1 print as c12a7328. The text takes 36 characters and a terminator.
std::string GuidText(const std::uint8_t (&g)[16]) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", ReadLe<std::uint32_t>(g, 0),
                ReadLe<std::uint16_t>(g, 4), ReadLe<std::uint16_t>(g, 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

bool IsZero(std::span<const std::uint8_t> bytes) {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

// The logical partitions of an extended partition at `extendedStart` (in 512-byte units of
// the MBR); numbered from 5 in chain order.
bool ReadLogicalPartitions(SectorSource& disk, std::uint64_t extendedStart, std::uint64_t blockSize,
                           DiskLayout& layout) {
  std::set<std::uint64_t> visited;
  std::uint64_t ebr = extendedStart;
  for (std::uint32_t number = 5; number < 5 + kMaxLogicalPartitions; ++number) {
    if (!visited.insert(ebr).second) break;  // a chain that loops
    const auto at = static_cast<std::int64_t>(ebr * blockSize);
    // A link past the end of the disk ends the chain but keeps the partitions found so far; a
    // failed read below returns false instead.
    if (at < 0 || at + 512 > disk.DeviceBytes()) break;
    const auto bytes = disk.Read(at, sizeof(MasterBootRecord));
    if (!bytes) return false;
    MasterBootRecord m;
    std::memcpy(&m, bytes->data(), sizeof m);
    if (!ValidBootSignature(m)) break;
    const MbrEntry& logical = m.Entries[0];
    if (logical.Type != 0 && logical.SectorCount != 0) {
      LayoutEntry e;
      // A logical partition starts relative to its own boot record, whereas the link to the next
      // record counts from the extended partition's start. With extendedStart 2048 and a link of
      // 10240, the next record is at 12288; its partition with FirstLba 2048 then starts at 14336,
      // byte 7340032 with 512-byte blocks.
      e.StartingOffset = static_cast<std::int64_t>((ebr + logical.FirstLba) * blockSize);
      e.PartitionLength = static_cast<std::int64_t>(static_cast<std::uint64_t>(logical.SectorCount) * blockSize);
      e.PartitionNumber = number;
      e.PartitionType = logical.Type;
      e.BootIndicator = logical.Status == 0x80;
      e.Recognized = !IsExtended(logical.Type);
      layout.Entries.push_back(e);
    }
    const MbrEntry& next = m.Entries[1];
    if (!IsExtended(next.Type) || next.FirstLba == 0) break;
    ebr = extendedStart + next.FirstLba;
  }
  return true;
}

// Leaves out the inversion before and after, so that a sum can continue over several pieces;
// callers start with all ones and invert the result.
std::uint32_t CrcUpdate(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise,
    // applying the polynomial without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// Damaged lets the caller try another source; Unreadable makes it stop.
enum class GptCopy { Good, Damaged, Unreadable };

// Fills the layout only after the header and the entry array have passed every check, so a caller
// can reuse the same layout for the second copy.
GptCopy ReadGptCopy(SectorSource& disk, std::uint64_t headerLba, DiskLayout& layout) {
  const std::uint64_t lbs = disk.LogicalBlockSize();
  const auto header = disk.Read(static_cast<std::int64_t>(headerLba * lbs), lbs);
  if (!header) return GptCopy::Unreadable;
  GptHeader h;
  std::memcpy(&h, header->data(), sizeof h);
  // HeaderSize must be bounded before the CRC, which uses it as a length: above one block it would
  // run past the buffer, and below the field's end the subtraction would wrap.
  if (std::string_view(h.Signature, 8) != "EFI PART" || h.HeaderSize < sizeof(GptHeader) || h.HeaderSize > lbs ||
      h.MyLba != headerLba)
    return GptCopy::Damaged;
  // The header's CRC is summed with its own field as zeros.
  constexpr std::size_t kCrcAt = offsetof(GptHeader, HeaderCrc32);
  constexpr std::uint8_t kZeros[4] = {};
  std::uint32_t crc = CrcUpdate(0xFFFFFFFFu, {header->data(), kCrcAt});
  crc = CrcUpdate(crc, kZeros);
  crc = CrcUpdate(crc, {header->data() + kCrcAt + 4, h.HeaderSize - kCrcAt - 4});
  if (~crc != h.HeaderCrc32) return GptCopy::Damaged;
  if (h.EntrySize < sizeof(GptEntry) || h.EntrySize % 8 != 0 || h.EntryCount == 0 || h.EntryCount > kMaxGptEntries)
    return GptCopy::Damaged;
  const std::uint64_t entryBytes = static_cast<std::uint64_t>(h.EntryCount) * h.EntrySize;
  if (h.EntrySize > kMaxGptEntrySize || entryBytes > kMaxGptEntryBytes) return GptCopy::Damaged;
  // Rounds up to whole blocks: 128 bytes of entries read 512 with 512-byte blocks. The CRC below
  // covers only entryBytes, not the filler.
  const std::uint64_t readBytes = (entryBytes + lbs - 1) / lbs * lbs;
  const std::uint64_t totalBlocks = static_cast<std::uint64_t>(disk.DeviceBytes()) / lbs;
  // Subtracting after the range check avoids a sum that a huge EntriesLba could wrap.
  if (h.EntriesLba < 1 || h.EntriesLba >= totalBlocks || readBytes / lbs > totalBlocks - h.EntriesLba) return GptCopy::Damaged;
  const auto entries = disk.Read(static_cast<std::int64_t>(h.EntriesLba * lbs), static_cast<std::size_t>(readBytes));
  if (!entries) return GptCopy::Unreadable;
  if (GptCrc32({entries->data(), static_cast<std::size_t>(entryBytes)}) != h.EntriesCrc32) return GptCopy::Damaged;

  layout.TableType = "gpt";
  layout.Signature = SignatureFromGuid(GuidText(h.DiskGuid));
  layout.Entries.clear();
  for (std::uint32_t i = 0; i < h.EntryCount; ++i) {
    GptEntry g;
    // EntrySize is the stride and may exceed 128; only the fields known here are copied.
    std::memcpy(&g, entries->data() + static_cast<std::size_t>(i) * h.EntrySize, sizeof g);
    // A skipped slot still uses up its number: the entry at index 2 is partition 3 even if index 1
    // is empty.
    if (IsZero(g.TypeGuid) || g.LastLba < g.FirstLba) continue;
    LayoutEntry e;
    e.StartingOffset = static_cast<std::int64_t>(g.FirstLba * lbs);
    // LastLba is inclusive: blocks 2048 to 4095 are 2048 blocks, 1 MiB at 512 bytes each.
    e.PartitionLength = static_cast<std::int64_t>((g.LastLba - g.FirstLba + 1) * lbs);
    e.PartitionNumber = i + 1;
    e.GptType = GuidText(g.TypeGuid);
    e.PartitionType = MbrTypeOfGptType(e.GptType, "", "");
    e.BootIndicator = (g.Attributes & kLegacyBootableAttribute) != 0;
    e.Recognized = e.PartitionType != 0;
    layout.Entries.push_back(e);
  }
  return GptCopy::Good;
}

}  // namespace

std::uint32_t GptCrc32(std::span<const std::uint8_t> bytes) { return ~CrcUpdate(0xFFFFFFFFu, bytes); }

// Needs a jump opcode first, then the OEM name at offset 3 or a FAT label at 0x36 or 0x52. The
// size check comes first because these offsets are read unchecked.
bool LooksLikeVolumeBootSector(std::span<const std::uint8_t> sector) {
  if (sector.size() < 512 || (sector[0] != 0xEB && sector[0] != 0xE9)) return false;
  const std::string_view oem(reinterpret_cast<const char*>(sector.data()) + 3, 8);
  if (oem == "NTFS    " || oem == "EXFAT   ") return true;
  const std::string_view fat16(reinterpret_cast<const char*>(sector.data()) + 0x36, 3);
  const std::string_view fat32(reinterpret_cast<const char*>(sector.data()) + 0x52, 5);
  return fat16 == "FAT" || fat32 == "FAT32";
}

PartitionTableResult ReadPartitionTable(SectorSource& disk) {
  PartitionTableResult result;
  const std::uint64_t lbs = disk.LogicalBlockSize();
  if (disk.DeviceBytes() < static_cast<std::int64_t>(lbs)) return result;
  const auto first = disk.Read(0, sizeof(MasterBootRecord));
  if (!first) return result;
  result.Status = TableRead::Read;
  MasterBootRecord m;
  std::memcpy(&m, first->data(), sizeof m);
  // Status is already Read here, so an empty layout tells the caller that the disk has no table.
  if (!ValidBootSignature(m) || !ValidStatusBytes(m) || LooksLikeVolumeBootSector(*first)) return result;  // no table

  bool protective = false;
  for (const auto& e : m.Entries) protective = protective || e.Type == kProtectiveType;
  if (protective) {
    DiskLayout gpt;
    switch (ReadGptCopy(disk, 1, gpt)) {
      case GptCopy::Good: result.Layout = std::move(gpt); return result;
      case GptCopy::Unreadable: result.Status = TableRead::Unreadable; return result;
      case GptCopy::Damaged: break;
    }
    // The backup header sits in the last block: 999 on a disk of 1000 blocks. The size check above
    // guarantees at least one block.
    const std::uint64_t last = static_cast<std::uint64_t>(disk.DeviceBytes()) / lbs - 1;
    switch (ReadGptCopy(disk, last, gpt)) {
      case GptCopy::Good: result.Layout = std::move(gpt); return result;
      case GptCopy::Unreadable: result.Status = TableRead::Unreadable; return result;
      case GptCopy::Damaged: break;  // neither copy: read the MBR's own entries
    }
  }

  result.Layout.TableType = "dos";
  result.Layout.Signature = m.DiskSignature;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const MbrEntry& p = m.Entries[i];
    if (p.Type == 0 || p.SectorCount == 0) continue;
    LayoutEntry e;
    // Widened before multiplying, since 8388608 blocks of 512 bytes already reach 4 GiB and
    // overflow 32 bits.
    e.StartingOffset = static_cast<std::int64_t>(static_cast<std::uint64_t>(p.FirstLba) * lbs);
    e.PartitionLength = static_cast<std::int64_t>(static_cast<std::uint64_t>(p.SectorCount) * lbs);
    e.PartitionNumber = i + 1;
    e.PartitionType = p.Type;
    e.BootIndicator = p.Status == 0x80;
    e.Container = IsExtended(p.Type);
    e.Recognized = !e.Container;
    result.Layout.Entries.push_back(e);
  }
  // A second pass, so that logical partitions come after all the primary slots in Entries.
  for (std::uint32_t i = 0; i < 4; ++i) {
    const MbrEntry& p = m.Entries[i];
    if (IsExtended(p.Type) && p.FirstLba != 0 && !ReadLogicalPartitions(disk, p.FirstLba, lbs, result.Layout)) {
      result.Status = TableRead::Unreadable;
      // Drops the entries already collected, so a partial table is not returned.
      result.Layout = {};
      return result;
    }
  }
  return result;
}

}  // namespace platform::linux_backend
