// Geometry and partition list of a physical drive.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "device/drive_layout.h"
#include "device/system_drives.h"

namespace device {

namespace {

constexpr const char* kBootYes = "예";
constexpr const char* kBootNo = "아니오";

}  // namespace

bool T_SystemDrives::QueryGeometry(platform::File* handle, platform::DiskGeometry& geometry) {
  if (handle == nullptr) {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    return false;
  }
  // Answers land in buffers of their own so a failing request never changes the caller's.
  platform::DiskGeometry answer{};
  if (platform::QueryLayout(*handle, platform::IOCTL_DISK_GET_DRIVE_GEOMETRY, answer)) {
    geometry = answer;
    return true;
  }
  // Removable media readers may answer only with their media types; the first entry's
  // disk part has the layout of the geometry.
  platform::GetMediaTypes media{};
  if (!platform::QueryLayout(*handle, platform::IOCTL_STORAGE_GET_MEDIA_TYPES, media)) return false;
  std::memcpy(&geometry, reinterpret_cast<const std::uint8_t*>(&media) + offsetof(platform::GetMediaTypes, Cylinders),
              sizeof(platform::DiskGeometry));
  return true;
}

std::int64_t T_SystemDrives::QueryDiskSectors(platform::File* handle) {
  if (handle == nullptr) return 0;
  platform::PartitionInformation whole{};
  if (!platform::QueryLayout(*handle, platform::IOCTL_DISK_GET_PARTITION_INFO, whole)) return 0;
  const std::int64_t bytes = whole.PartitionLength;
  return bytes > 0 ? bytes / 512 : 0;
}

void T_SystemDrives::ListPartitions(platform::File* handle, _DRIVES_INFO& record) {
  if (handle == nullptr) return;
  const auto layout = ReadDriveLayout(*handle);
  if (!layout) {
    record.PartitionTableUnreadable = platform::GetLastError() == platform::ERROR_CRC;
    return;
  }
  for (const auto& entry : layout->Entries) {
    if (entry.PartitionType == 0 || entry.RecognizedPartition == 0) continue;
    char group[64];
    std::snprintf(group, sizeof group, "[%d][%s]", static_cast<int>(entry.PartitionNumber.get()),
                  entry.BootIndicator != 0 ? kBootYes : kBootNo);
    record.PartitionList += group;
  }
}

void T_SystemDrives::ListVolumePartitions(_DRIVES_INFO& record) {
  for (const char letter : record.DriveLetters) {
    platform::PartitionInformation partition{};
    QueryVolumePartition(letter, partition);
    if (partition.PartitionNumber == 0) continue;  // a volume that is the whole disk
    char group[64];
    std::snprintf(group, sizeof group, "[%d][?]", static_cast<int>(partition.PartitionNumber.get()));
    record.PartitionList += group;
  }
}

}  // namespace device
