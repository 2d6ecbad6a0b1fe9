/*
 * Turns an inventory record and the machine's volume answers into text and flags ready for
 * display. BuildDriveInformation joins the parts: flags and value texts come from the record
 * alone, while VolumeRows queries the machine for each drive letter. Results are matched by
 * position, so entry i of Checked and Values belongs to entry i of kFeatureFlags and kValueLabels.
 * CapacityFromIdentify stands apart and decodes a raw IDENTIFY block.
 */
#include "device/identify_info.h"

#include <cstdio>

#include "platform/little_endian.h"

namespace device {

// Box numbers do not follow bit numbers, because bit 11 of word 82 and bits 6 and 7 of word 83
// have no box: cbinfo11 is bit 10, cbinfo12 is bit 12. Checked is filled by index, so moving a row
// moves its result too.
const std::array<FeatureFlag, 26> kFeatureFlags{{
    {"cbinfo01", "S.M.A.R.T", 82, 0},
    {"cbinfo02", "Security Mode", 82, 1},
    {"cbinfo03", "Removable Media", 82, 2},
    {"cbinfo04", "Interface Power Management", 82, 3},
    {"cbinfo05", "PACKET Command", 82, 4},
    {"cbinfo06", "write cache", 82, 5},
    {"cbinfo07", "Read look-ahead", 82, 6},
    {"cbinfo08", "release interrupt", 82, 7},
    {"cbinfo09", "SERVICE interrupt", 82, 8},
    {"cbinfo10", "DEVICE RESET command", 82, 9},
    {"cbinfo11", "Host Protected Area", 82, 10},
    {"cbinfo12", "WRITE BUFFER command", 82, 12},
    {"cbinfo13", "READ BUFFER command", 82, 13},
    {"cbinfo14", "NOP command", 82, 14},
    {"cbinfo15", "DOWNLOAD MICROCODE command", 83, 0},
    {"cbinfo16", "READ/WRITE DMA QUEUED commands", 83, 1},
    {"cbinfo17", "C.F.A", 83, 2},
    {"cbinfo18", "Advanced Power Management", 83, 3},
    {"cbinfo19", "Removable Media Status", 83, 4},
    {"cbinfo20", "Power-Up In Standby", 83, 5},
    {"cbinfo21", "SET MAX security extension", 83, 8},
    {"cbinfo22", "Automatic Acoustic Management", 83, 9},
    {"cbinfo23", "48-bit Address (BIG LBA)", 83, 10},
    {"cbinfo24", "Device Configuration Overlay", 83, 11},
    {"cbinfo25", "FLUSH CACHE command", 83, 12},
    {"cbinfo26", "FLUSH CACHE EXT command", 83, 13},
}};

// Must keep the order of the array ValueTexts returns.
const std::array<ValueLabel, 11> kValueLabels{{
    {"lbinfo01", "Buffer Size : ", "BufferSizeKB"},
    {"lbinfo02", "ECC Size : ", "EccBytes"},
    {"lbinfo03", "UltraDMA Supported : ", "UdmaWordValid"},
    {"lbinfo04", "UltraDMA SPEED :", "UdmaSupported"},
    {"lbinfo05", "-", "UdmaSelected"},
    {"lbinfo06", "ATA/ATAPI Level :", "AtaLevel"},
    {"lbinfo07", "Bios Cylinder :", "BiosCylinders"},
    {"lbinfo08", "Bios Head :", "BiosHeads"},
    {"lbinfo09", "Bios Sector :", "BiosSectors"},
    {"lbinfo10", "PIO Timing : ", "PioTimingMode"},
    {"lbinfo11", "DMA Timing : ", "DmaTimingMode"},
}};

namespace {

struct PartitionTypeName {
  std::uint8_t type;
  std::string_view name;
};
// A type missing here reads as "NONE", and VolumeRows then drops a volume that names no file
// system itself.
constexpr std::array<PartitionTypeName, 5> kPartitionTypeNames{{
    {0x07, "NTFS"}, {0x0B, "FAT32"}, {0x0C, "FAT32"}, {0x04, "FAT"}, {0x01, "FAT12"},
}};

// The format must hold exactly one %lld; the result is cut at 63 characters.
std::string Formatted(const char* format, long long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Replaces the first %s by hand, so the value may have any length and a percent sign in it stays
// plain text.
std::string Formatted(const char* format, const std::string& value) {
  std::string text(format);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// True for an empty string as well, so a failed volume query and a blank name take the same path.
bool IsBlankOnly(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

bool FeatureChecked(const FeatureFlag& flag, const _Infomation& info) {
  // Any Word other than 82 selects the second word. For cbinfo23 (word 83, bit 10), 0x0400 >> 10
  // leaves 1, so the box is checked.
  const std::uint32_t word = flag.Word == 82 ? info.CommandSets82 : info.CommandSets83;
  return ((word >> flag.Bit) & 1u) != 0;
}

std::array<std::string, 11> ValueTexts(const _Infomation& info) {
  return {
      Formatted("Buffer Size:%lldKB", info.BufferSizeKB),
      Formatted("ECC Size:%lldBytes", info.EccBytes),
      Formatted("UltraDMA Supported:%s", std::string(info.UdmaWordValid != 0 ? "YES" : "NO")),
      Formatted("UltraDMA SPEED:%s", info.UdmaSupported),
      info.UdmaSelected,
      Formatted("ATA/ATAPI Level:%s", info.AtaLevel),
      Formatted("Bios Cylinder:%lld", info.BiosCylinders),
      Formatted("Bios Heads:%lld", info.BiosHeads),
      Formatted("Bios Sector:%lld", info.BiosSectors),
      Formatted("PIO Timing:%lld", info.PioTimingMode),
      Formatted("DMA Timing:%lld", info.DmaTimingMode),
  };
}

std::string VolumeRow::Cell(int column) const {
  switch (column) {
    case 0: return Partition;
    case 1: return Drive;
    case 2: return VolumeName;
    case 3: return Format;
    case 4: return TotalSize;
    case 5: return UsedSize;
    case 6: return FreeSize;
    default: return {};
  }
}

// Zero is a known size and gives "0.0M/0.0G"; 1610612736 bytes give "1536.0M/1.5G".
std::string SizeText(std::int64_t bytes) {
  if (bytes < 0) return std::string(kUnknownSize);
  char text[64];
  const auto value = static_cast<double>(bytes);
  std::snprintf(text, sizeof text, "%.1fM/%.1fG", value / (1024.0 * 1024.0), value / (1024.0 * 1024.0 * 1024.0));
  return text;
}

std::string_view PartitionTypeFileSystem(std::uint8_t partitionType) {
  for (const auto& row : kPartitionTypeNames)
    if (row.type == partitionType) return row.name;
  return "NONE";
}

std::vector<VolumeRow> VolumeRows(const std::string& driveLetters, platform::Machine& machine,
                                  const PartitionQuery& queryPartition) {
  std::vector<VolumeRow> rows;
  // Read once for all letters; when it is empty, no row gets the "[OS]" mark.
  const std::string systemDirectory = machine.GetSystemDirectory();
  for (const char letter : driveLetters) {
    const std::string root = platform::RootOf(letter);

    platform::VolumeInformation volume;
    std::string fileSystem;
    if (machine.GetVolumeInformation(root, volume)) fileSystem = volume.FileSystemName;

    // Zeroed for each letter, so a failed query gives type 0, number 0 and length 0 instead of the
    // previous volume's values.
    platform::PartitionInformation partition{};
    if (queryPartition) queryPartition(letter, partition);

    // The volume's own answer wins; the partition type is only the fallback, for example 0x07
    // gives "NTFS".
    if (IsBlankOnly(fileSystem)) fileSystem = std::string(PartitionTypeFileSystem(partition.PartitionType));
    if (fileSystem == "NONE") continue;

    VolumeRow row;
    platform::VolumeInformation named;
    // A volume that got its format from the partition type can still fail here; it stays in the
    // list under the damaged name.
    row.VolumeName = machine.GetVolumeInformation(root, named) ? named.VolumeName : std::string(kDamagedVolumeName);

    const bool boot = partition.BootIndicator == 1;
    row.Partition = std::to_string(partition.PartitionNumber.get()) + (boot ? " (*)" : "");
    const bool systemVolume = !systemDirectory.empty() && systemDirectory[0] == letter;
    row.Drive = systemVolume ? root + "[OS]" : root;
    row.Format = fileSystem;

    // Sizes that cannot be read are shown as unknown, not as a computed -1 or 0 bytes.
    std::int64_t total = -1;
    std::int64_t free = -1;
    platform::DiskFreeSpace space;
    if (machine.GetDiskFreeSpaceEx(root, space)) {
      total = static_cast<std::int64_t>(space.TotalBytes);
      free = static_cast<std::int64_t>(space.FreeBytesAvailable);
    }
    // The total is the partition's length, while used and free come from the file system, so the
    // two need not add up to it.
    const std::int64_t length = partition.PartitionLength.get();
    row.TotalSize = length > 0 ? SizeText(length) : std::string(kUnknownSize);
    // The free <= total test keeps a negative difference from being computed.
    row.UsedSize = total >= 0 && free >= 0 && free <= total ? SizeText(total - free) : std::string(kUnknownSize);
    row.FreeSize = SizeText(free);
    row.TextColour = row.Partition.find("(*)") != std::string::npos ? kBootRowColour : kNormalRowColour;
    rows.push_back(std::move(row));
  }
  return rows;
}

IdentifyCapacity CapacityFromIdentify(std::span<const std::uint8_t, 512> identify) {
  auto word = [&](std::size_t n) { return platform::ReadLe<std::uint16_t>(identify.data(), 2 * n); };
  IdentifyCapacity capacity;
  // Bits 15:14 of word 83 must be 01 for its feature bits to count: 0x4400 selects the 48-bit
  // words, while 0xFFFF falls back to words 60-61.
  const bool lba48 = (word(83) & (1u << 10)) != 0 && (word(83) & 0xC000u) == 0x4000u;
  if (lba48) {
    // Word 100 is the least significant: a 1 in word 101 adds 65536 sectors.
    for (std::size_t i = 0; i < 4; ++i) capacity.Sectors |= static_cast<std::uint64_t>(word(100 + i)) << (16 * i);
  } else {
    capacity.Sectors = word(60) | (static_cast<std::uint64_t>(word(61)) << 16);
  }
  // Word 106 is valid with bits 15:14 = 01; bit 12: the logical sector is longer than 256 words.
  const std::uint16_t sectorSizes = word(106);
  if ((sectorSizes & 0xC000u) == 0x4000u && (sectorSizes & (1u << 12)) != 0) {
    const std::uint32_t words = word(117) | (static_cast<std::uint32_t>(word(118)) << 16);
    // The field counts 16-bit words, so 2048 becomes 4096 bytes; a count below 256 keeps the
    // default of 512.
    if (words >= 256) capacity.SectorBytes = 2 * words;
  }
  return capacity;
}

DriveInformation BuildDriveInformation(const _DRIVES_INFO& record, platform::Machine& machine,
                                       const PartitionQuery& queryPartition) {
  DriveInformation result;
  for (std::size_t i = 0; i < kFeatureFlags.size(); ++i) result.Checked[i] = FeatureChecked(kFeatureFlags[i], record.Infomation);
  result.Values = ValueTexts(record.Infomation);
  result.Model = record.Model;
  result.Volumes = VolumeRows(record.DriveLetters, machine, queryPartition);
  return result;
}

}  // namespace device
