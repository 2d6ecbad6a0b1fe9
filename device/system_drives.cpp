// The inventory rebuild: enumerate the disks, open each, and fill its record from the
// partition layout, the identity queries, the geometry and the volume mapping.
#include "device/system_drives.h"

#include "device/capacity.h"

namespace device {

namespace {

bool IsRemovableMedia(std::uint32_t mediaType) {
  return mediaType == platform::MEDIA_CD_ROM || mediaType == platform::MEDIA_REMOVABLE ||
         mediaType == platform::MEDIA_REMOVABLE_0x4000;
}

}  // namespace

std::int64_t T_SystemDrives::ScanLastSector(const _DRIVES_INFO& record) {
  if (record.DiskSectors > 0) return record.DiskSectors - 1;
  return record.Geometry.LastSector != 0 ? record.Geometry.LastSector : record.MediaGeometry.LastSector;
}

std::int64_t T_SystemDrives::WholeDriveEnd(const _DRIVES_INFO& record) {
  const std::int64_t last = ScanLastSector(record);
  return last > 0 ? last + 1 : 0;
}

void T_SystemDrives::Clear() { Drives.clear(); }

int T_SystemDrives::EnumerateDiskInterfaces(std::vector<std::string>& paths) {
  paths.clear();
  auto interfaces = machine_.EnumerateDeviceInterfaces(platform::InterfaceClass::Disk);
  if (!interfaces) return 0;
  // Every present disk is kept, however many there are and however long their paths.
  for (auto& found : *interfaces) paths.push_back(std::move(found.DevicePath));
  return static_cast<int>(paths.size());
}

platform::FileHandle T_SystemDrives::OpenDevice(const std::string& path) {
  return machine_.CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, 0);
}

void T_SystemDrives::Refresh(const RefreshOptions& options) {
  volumeFileSystems_ = options.VolumeFileSystems;
  Drives.clear();
  FloppyLetters.clear();
  FixedLetters.clear();
  RemovableLetters.clear();
  FixedLetters = ClassifyLogicalDrives();

  std::vector<std::string> paths;
  const int count = EnumerateDiskInterfaces(paths);
  for (int i = 0; i < count; ++i) {
    const std::string& path = paths[static_cast<std::size_t>(i)];
    const platform::FileHandle handle = OpenDevice(path);
    if (!handle) continue;  // no rights, or gone: no record

    _DRIVES_INFO record;
    record.DevicePath = path;
    platform::DiskGeometry geometry{};
    if (options.PartitionList) ListPartitions(handle.get(), record);
    QueryStorageIdentity(handle.get(), path, record);
    if (QueryGeometry(handle.get(), geometry)) {
      QueryStorageIdentity(handle.get(), path, record);
      const std::uint32_t mediaType = geometry.MediaType;
      MapVolumes(handle.get(), IsRemovableMedia(mediaType) ? 'C' : 'F', record);
      record.Geometry = CapacityFromGeometry(geometry);
      record.MediaGeometry = {};
      record.DiskSectors = QueryDiskSectors(handle.get());
      // Removable media and CD-ROMs: the capacity is that of the medium's first volume.
      const bool mediaWithVolume =
          (mediaType == platform::MEDIA_REMOVABLE || mediaType == platform::MEDIA_CD_ROM) && !record.DriveLetters.empty();
      if (mediaWithVolume) {
        platform::PartitionInformation partition{};
        QueryVolumePartition(record.DriveLetters.front(), partition);
        // Without a usable length or geometry the medium keeps its plain geometry.
        if (const auto media = MediaGeometryFromLength(record.Geometry, partition.PartitionLength)) {
          record.MediaGeometry = *media;
          const std::int64_t cylinders = record.Geometry.Cylinders;
          record.Geometry = {};
          record.Geometry.Cylinders = cylinders;
        }
      }
    } else {
      MapVolumes(handle.get(), record.DeviceType.find("CDROM") != std::string::npos ? 'C' : 'F', record);
    }
    QueryStorageIdentity(handle.get(), path, record);
    if (record.PartitionTableUnreadable) ListVolumePartitions(record);
    Drives.push_back(std::move(record));
  }
  volumeFileSystems_ = true;
}

}  // namespace device
