#pragma once
// The drive information view's content as data: the 26 feature boxes with their captions
// and IDENTIFY bits, the eleven value texts, and one row per volume of the drive. Drive
// values come from the inventory record (filled from IDENTIFY DEVICE); the volume rows from
// the machine's volume services. The window and the CLI only display it.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/system_drives.h"
#include "platform/machine.h"

namespace device {

struct FeatureFlag {
  std::string_view Box;      // cbinfo01 .. cbinfo26
  std::string_view Caption;
  int Word;                  // 82 or 83: CommandSets82 / CommandSets83
  int Bit;
};
// In box number order (cbinfo01 first).
extern const std::array<FeatureFlag, 26> kFeatureFlags;
// The bits are taken as they are, without a validity test of the words.
[[nodiscard]] bool FeatureChecked(const FeatureFlag& flag, const _Infomation& info);

struct ValueLabel {
  std::string_view Label;          // lbinfo01 .. lbinfo11
  std::string_view DesignCaption;  // what the label shows before the first fill
  std::string_view Field;          // the _Infomation field it shows
};
extern const std::array<ValueLabel, 11> kValueLabels;
[[nodiscard]] std::array<std::string, 11> ValueTexts(const _Infomation& info);

// The volume list's columns, in order.
constexpr std::array<std::string_view, 7> kVolumeColumns{"파티션", "드라이브", "볼륨이름", "포맷",
                                                          "전체크기", "사용용량", "남은용량"};
constexpr std::uint32_t kBootRowColour = 0xFF8000;  // RGB(0,128,255), toolkit value
constexpr std::uint32_t kNormalRowColour = 0x000000;
constexpr std::string_view kDamagedVolumeName = "ERR:손상볼륨";

struct VolumeRow {
  std::string Partition;   // number, " (*)" for the boot partition
  std::string Drive;       // root, "[OS]" for the system volume
  std::string VolumeName;
  std::string Format;
  std::string TotalSize;
  std::string UsedSize;
  std::string FreeSize;
  std::uint32_t TextColour = kNormalRowColour;

  [[nodiscard]] std::string Cell(int column) const;
};

// The partition information of a volume letter (the inventory's QueryVolumePartition); a
// failed query leaves the zeroed structure as it is.
using PartitionQuery = std::function<void(char letter, platform::PartitionInformation& info)>;

// "%.1fM/%.1fG" of a byte count; "?" for a size that is not known (negative).
constexpr std::string_view kUnknownSize = "?";
[[nodiscard]] std::string SizeText(std::int64_t bytes);
// File-system name by partition type: "NTFS", "FAT32", "FAT", "FAT12" or "NONE".
[[nodiscard]] std::string_view PartitionTypeFileSystem(std::uint8_t partitionType);

[[nodiscard]] std::vector<VolumeRow> VolumeRows(const std::string& driveLetters, platform::Machine& machine,
                                                const PartitionQuery& queryPartition);

// The user-addressable capacity an IDENTIFY DEVICE block reports: words 100-103 when the
// drive has the 48-bit feature set (word 83 bit 10), else words 60-61; the logical sector
// size from words 117-118 when word 106 says so, else 512 bytes.
struct IdentifyCapacity {
  std::uint64_t Sectors = 0;
  std::uint32_t SectorBytes = 512;
  [[nodiscard]] std::uint64_t Bytes() const { return Sectors * SectorBytes; }
};
[[nodiscard]] IdentifyCapacity CapacityFromIdentify(std::span<const std::uint8_t, 512> identify);

struct DriveInformation {
  std::string Model;
  std::array<bool, 26> Checked{};  // per kFeatureFlags entry
  std::array<std::string, 11> Values;
  std::vector<VolumeRow> Volumes;
};

[[nodiscard]] DriveInformation BuildDriveInformation(const _DRIVES_INFO& record, platform::Machine& machine,
                                                     const PartitionQuery& queryPartition);

}  // namespace device
