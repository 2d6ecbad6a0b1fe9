#pragma once
// The drive inventory: one record per physical drive, and the drive letters by kind.
// Texts are UTF-8 inside the program.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace device {

struct _Geometry {
  std::int64_t Cylinders = 0;
  std::uint32_t TracksPerCylinder = 0;
  std::uint32_t SectorsPerTrack = 0;
  std::uint32_t BytesPerSector = 0;
  std::int64_t LastSector = 0;  // Cylinders x heads x sectors - 1
  std::int64_t TotalBytes = 0;
  double TotalMB = 0;
};

struct _MediaGeometry {
  std::uint32_t Cylinders = 0;
  std::uint32_t Head = 0;
  std::uint32_t Sector = 0;
  std::int64_t LastSector = 0;
  double TotalMB = 0;
};

struct _Infomation {
  std::uint32_t CommandSets82 = 0;
  std::uint32_t CommandSets83 = 0;
  std::uint32_t CommandSets84 = 0;
  std::uint16_t BufferSizeKB = 0;
  std::uint16_t EccBytes = 0;
  std::uint16_t UdmaWordValid = 0;
  std::uint16_t DmaTimingMode = 0;
  std::uint16_t PioTimingMode = 0;
  std::uint16_t BiosCylinders = 0;
  std::uint16_t BiosHeads = 0;
  std::uint16_t BiosSectors = 0;
  std::string AtaLevel;
  std::string UdmaSupported;
  std::string UdmaSelected;
};

struct _DRIVES_INFO {
  std::string DevicePath;
  std::string BusType;     // "IDE", "SCSI", "USB", "1394", "SATA" or empty
  std::string DeviceType;  // BusType + " DISK" / " CDROM" / " FLOPPY" / " TAPE"
  std::string Spare;       // declared, never written
  std::string Vendor;
  std::string Model;
  std::string Revision;
  std::string SerialNumber;
  std::string PartitionList;    // "[%d][%s]" per recognised partition
  std::string FileSystemCodes;  // "1" FAT, "2" FAT32, "3" NTFS per matched volume
  std::string DriveLetters;
  std::int32_t IconIndex = 0;
  _Geometry Geometry;
  _MediaGeometry MediaGeometry;
  _Infomation Infomation;
};

class T_SystemDrives {
 public:
  explicit T_SystemDrives(platform::Machine& machine) : machine_(machine) {}

  std::string RemovableLetters;
  std::string FixedLetters;
  std::string FloppyLetters;
  std::vector<_DRIVES_INFO> Drives;

  void Refresh();
  void Clear();

  // The last sector a scan of this record may read: Geometry's, or MediaGeometry's for
  // removable media and CD-ROMs whose Geometry.LastSector is 0.
  [[nodiscard]] static std::int64_t ScanLastSector(const _DRIVES_INFO& record);

  // The steps of Refresh, public so that views and tests can use them.
  [[nodiscard]] int EnumerateDiskInterfaces(std::vector<std::string>& paths);
  [[nodiscard]] platform::FileHandle OpenDevice(const std::string& path);
  void QueryStorageIdentity(platform::File* handle, const std::string& devicePath, _DRIVES_INFO& record);
  void FillFromIdentify(platform::File* handle, _DRIVES_INFO& record);
  [[nodiscard]] std::string QueryIdeChannel(platform::File* handle);
  [[nodiscard]] static std::string DecodeHexSerial(const std::string& text);
  [[nodiscard]] static std::string FixAtaString(const std::uint8_t* buffer, std::size_t length);
  [[nodiscard]] std::string ClassifyLogicalDrives();
  void ListPartitions(platform::File* handle, _DRIVES_INFO& record);
  [[nodiscard]] bool QueryGeometry(platform::File* handle, platform::DiskGeometry& geometry);
  void MapVolumes(platform::File* handle, char mode, _DRIVES_INFO& record);
  void QueryVolumePartition(char letter, platform::PartitionInformation& info);
  [[nodiscard]] std::string VolumeFileSystemName(char letter);

  [[nodiscard]] platform::Machine& Machine() const { return machine_; }

 private:
  platform::Machine& machine_;
};

}  // namespace device
