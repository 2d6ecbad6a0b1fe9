// Drive letters: their kinds, which of them lie on a physical drive, and the partition
// and file system of a single volume.
#include <array>
#include <cstdio>
#include <optional>
#include <utility>
#include <string_view>

#include "device/device_text.h"
#include "device/drive_layout.h"
#include "device/system_drives.h"

namespace device {

namespace {

struct FileSystemDigit {
  std::string_view name;
  char digit;
};
// File-system name of a matched volume → its digit in FileSystemCodes.
constexpr std::array<FileSystemDigit, 3> kFileSystemDigits{{{"FAT", '1'}, {"FAT32", '2'}, {"NTFS", '3'}}};

struct PartitionTypeName {
  std::uint8_t type;
  std::string_view name;
};
// Partition type → file-system name, for volumes that do not name their own.
constexpr std::array<PartitionTypeName, 5> kPartitionTypeNames{{
    {0x07, "NTFS"},
    {0x0B, "FAT32"},
    {0x0C, "FAT32"},
    {0x04, "FAT"},
    {0x01, "FAT12"},
}};

std::string SignatureText(std::uint32_t signature) {
  char text[16];
  std::snprintf(text, sizeof text, "%8.8lX", static_cast<unsigned long>(signature));
  return text;
}

// The storage device a handle stands for (type and number; a volume answers its disk's),
// or nullopt when the handle does not say.
std::optional<std::pair<std::uint32_t, std::uint32_t>> StorageDeviceOf(platform::File& handle) {
  platform::StorageDeviceNumber number{};
  if (!platform::QueryLayout(handle, platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, number)) return std::nullopt;
  return std::pair<std::uint32_t, std::uint32_t>{number.DeviceType.get(), number.DeviceNumber.get()};
}

// Size text of the last entry in table order that has a partition type; empty when none.
std::string LastPartitionSizeText(const DriveLayout& layout) {
  std::string text;
  for (const auto& entry : layout.Entries)
    if (entry.PartitionType != 0) text = PartitionSizeText(entry.PartitionLength);
  return text;
}

}  // namespace

std::string T_SystemDrives::ClassifyLogicalDrives() {
  const std::uint32_t mask = machine_.GetLogicalDrives();
  std::string fixed;
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const std::string root = platform::RootOf(letter);
    const bool floppySlot = letter == 'A' || letter == 'B';
    if (floppySlot) FloppyLetters += letter;
    const std::uint32_t type = machine_.GetDriveType(root);
    const bool notFixed = type == platform::DRIVE_CDROM || type == platform::DRIVE_REMOTE || type == platform::DRIVE_REMOVABLE;
    if (!floppySlot && !notFixed) {
      fixed += letter;
    } else if (type == platform::DRIVE_CDROM || type == platform::DRIVE_REMOVABLE) {
      RemovableLetters += letter;
    }
  }
  return fixed;
}

void T_SystemDrives::MapVolumes(platform::File* handle, char mode, _DRIVES_INFO& record) {
  if (handle == nullptr) return;
  // Where the system numbers its storage devices, a volume lies on this drive exactly when
  // it names the same device: two drives that are copies of each other (same disk signature,
  // same file-system identifiers) keep their own volumes, and no table is read to tell.
  if (const auto device = StorageDeviceOf(*handle)) {
    MapVolumesByDevice(*device, mode == 'F' ? FixedLetters : RemovableLetters, record);
    return;
  }
  const auto disk = ReadDriveLayout(*handle);
  if (!disk) return;
  const bool fixedMode = mode == 'F';
  const std::string diskMatch = fixedMode ? SignatureText(disk->Signature) : LastPartitionSizeText(*disk);

  // Appends the file-system digit of a volume, when its name has one.
  auto appendFileSystemDigit = [&](const std::string& root) {
    if (!volumeFileSystems_) return;
    platform::VolumeInformation info;
    if (!machine_.GetVolumeInformation(root, info)) return;
    const std::string name = TrimBlanks(info.FileSystemName);
    for (const auto& fs : kFileSystemDigits)
      if (fs.name == name) record.FileSystemCodes += fs.digit;
  };

  const std::string candidates = fixedMode ? FixedLetters : RemovableLetters;
  for (const char letter : candidates) {
    const platform::FileHandle volume = OpenDevice(platform::VolumePathOf(letter));
    if (!volume) continue;
    // A volume answers the layout request with the layout of the disk that holds it.
    const auto layout = ReadDriveLayout(*volume);
    if (!layout) continue;
    const std::string root = platform::RootOf(letter);
    if (fixedMode) {
      const std::string volumeMatch = SignatureText(layout->Signature);
      if (volumeMatch == "00000000" || volumeMatch != diskMatch) continue;
      record.DriveLetters += letter;
      record.IconIndex = machine_.GetDriveIconIndex(root);
      appendFileSystemDigit(root);
    } else {
      for (const auto& entry : layout->Entries) {
        if (entry.PartitionType == 0) continue;
        appendFileSystemDigit(root);
        if (PartitionSizeText(entry.PartitionLength) == diskMatch) {
          record.DriveLetters += letter;
          record.IconIndex = machine_.GetDriveIconIndex(root);
        }
      }
    }
  }
}

void T_SystemDrives::MapVolumesByDevice(std::pair<std::uint32_t, std::uint32_t> device, const std::string& candidates,
                                        _DRIVES_INFO& record) {
  for (const char letter : candidates) {
    const platform::FileHandle volume = OpenDevice(platform::VolumePathOf(letter));
    if (!volume || StorageDeviceOf(*volume) != device) continue;
    const std::string root = platform::RootOf(letter);
    record.DriveLetters += letter;
    record.IconIndex = machine_.GetDriveIconIndex(root);
    if (!volumeFileSystems_) continue;
    platform::VolumeInformation info;
    if (!machine_.GetVolumeInformation(root, info)) continue;
    const std::string name = TrimBlanks(info.FileSystemName);
    for (const auto& fs : kFileSystemDigits)
      if (fs.name == name) record.FileSystemCodes += fs.digit;
  }
}

void T_SystemDrives::QueryVolumePartition(char letter, platform::PartitionInformation& info) {
  const platform::FileHandle volume = machine_.CreateFile(platform::VolumePathOf(letter), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                                          platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, 0);
  if (!volume) return;
  platform::PartitionInformation answer{};
  info = platform::PartitionInformation{};
  if (platform::QueryLayout(*volume, platform::IOCTL_DISK_GET_PARTITION_INFO, answer)) info = answer;
}

std::string T_SystemDrives::VolumeFileSystemName(char letter) {
  platform::VolumeInformation volume;
  if (machine_.GetVolumeInformation(platform::RootOf(letter), volume)) {
    std::string name = TrimBlanks(volume.FileSystemName);
    if (!name.empty()) return name;
  }
  platform::PartitionInformation partition{};
  QueryVolumePartition(letter, partition);
  for (const auto& entry : kPartitionTypeNames)
    if (entry.type == partition.PartitionType) return std::string(entry.name);
  return "NONE";
}

}  // namespace device
