#pragma once
// The drive inventory: one record per physical drive, and the drive letters by kind.
// Texts are UTF-8 inside the program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace device {

struct _Geometry {
  std::int64_t Cylinders = 0;
  std::uint32_t TracksPerCylinder = 0;
  std::uint32_t SectorsPerTrack = 0;
  std::uint32_t BytesPerSector = 0;
  std::int64_t LastSector = 0;  // Cylinders x heads x sectors - 1 (0 when that product is 0)
  std::int64_t TotalBytes = 0;
  double TotalMB = 0;
  bool operator==(const _Geometry&) const = default;
};

struct _MediaGeometry {
  std::uint32_t Cylinders = 0;
  std::uint32_t Head = 0;
  std::uint32_t Sector = 0;
  std::int64_t LastSector = 0;
  double TotalMB = 0;
  bool operator==(const _MediaGeometry&) const = default;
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
  bool operator==(const _Infomation&) const = default;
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
  // The drive's length as the device itself reports it, in 512-byte sectors (0 when it does
  // not say). The geometry above is a translation of the capacity that may stop up to a
  // cylinder short of the end; a scan of the whole drive reads to this length.
  std::int64_t DiskSectors = 0;
  // The drive's partition table could not be read (a read error, not a drive without a
  // table): PartitionList then holds the partitions the system itself knows, from the
  // drive's volumes, as "[number][?]" (their boot flag is in the table).
  bool PartitionTableUnreadable = false;
  bool operator==(const _DRIVES_INFO&) const = default;
};

// What a refresh reads beyond the drives' own answers.
struct RefreshOptions {
  // The file-system digits of the volumes matched to each drive (FileSystemCodes). Asking a
  // volume for its file system may read its superblocks; a caller that shows no file
  // systems turns this off, so finding its drive reads nothing of the drives' data areas.
  bool VolumeFileSystems = true;
  // The partition list (PartitionList) comes from the drive's partition table, read from the
  // drive; a caller that shows no partition list turns this off (volumes and letters come
  // from what the system already knows and need no table).
  bool PartitionList = true;
};

class T_SystemDrives {
 public:
  explicit T_SystemDrives(platform::Machine& machine) : machine_(machine) {}

  std::string RemovableLetters;
  std::string FixedLetters;
  std::string FloppyLetters;
  std::vector<_DRIVES_INFO> Drives;

  void Refresh(const RefreshOptions& options = {});
  void Clear();

  // The last sector a scan of this record may read: the device's own last sector
  // (DiskSectors - 1) where it reports its length; else Geometry's, or MediaGeometry's for
  // removable media and CD-ROMs whose Geometry.LastSector is 0. 0: no capacity.
  [[nodiscard]] static std::int64_t ScanLastSector(const _DRIVES_INFO& record);
  // The end of the whole-drive range: the first sector after the drive (ScanLastSector + 1),
  // so that a range from 0 to it reads every sector. 0 when the drive has no capacity.
  [[nodiscard]] static std::int64_t WholeDriveEnd(const _DRIVES_INFO& record);

  // The steps of Refresh, public so that views and tests can use them. A null handle is
  // the invalid handle: every request on it fails.

  // Fills `paths` with the interface paths of the present disks, in enumeration order
  // (all of them, however many and however long); returns how many.
  [[nodiscard]] int EnumerateDiskInterfaces(std::vector<std::string>& paths);
  // Opens a device or volume path for reading and writing (backends never write).
  [[nodiscard]] platform::FileHandle OpenDevice(const std::string& path);
  // Bus, class, vendor, model, revision and serial number from the path, INQUIRY and
  // IDENTIFY; repeated runs on the same drive give the same fields.
  void QueryStorageIdentity(platform::File* handle, const std::string& devicePath, _DRIVES_INFO& record);
  // IDENTIFY DEVICE into Model, SerialNumber, Revision and Infomation (and SATA bus).
  void FillFromIdentify(platform::File* handle, _DRIVES_INFO& record);
  // "P" (primary), "S" (secondary) or empty, from SMART_GET_VERSION's device map.
  [[nodiscard]] std::string QueryIdeChannel(platform::File* handle);
  // Serial number text of an instance segment of hexadecimal digits (else the text itself).
  [[nodiscard]] static std::string DecodeHexSerial(const std::string& text);
  // An ATA text field (two characters per word, first in the high byte), trimmed.
  [[nodiscard]] static std::string FixAtaString(const std::uint8_t* buffer, std::size_t length);
  // Sorts the present letters: fills FloppyLetters and RemovableLetters, returns the
  // text for FixedLetters.
  [[nodiscard]] std::string ClassifyLogicalDrives();
  // Appends "[number][예|아니오]" per recognised partition to PartitionList; sets
  // PartitionTableUnreadable when the table's sectors could not be read.
  void ListPartitions(platform::File* handle, _DRIVES_INFO& record);
  // PartitionList from the partitions of the drive's matched volumes, for a drive whose
  // table could not be read.
  void ListVolumePartitions(_DRIVES_INFO& record);
  // Geometry, or the first media type's geometry; false (buffer untouched) when neither answers.
  [[nodiscard]] bool QueryGeometry(platform::File* handle, platform::DiskGeometry& geometry);
  // The drive's length in 512-byte sectors from the partition information of the whole disk
  // (partition 0); 0 when the request fails.
  [[nodiscard]] std::int64_t QueryDiskSectors(platform::File* handle);
  // Matches volumes to the drive: mode 'F' by disk signature (fixed letters), 'C' by the
  // size of the last partition (removable and CD-ROM letters).
  void MapVolumes(platform::File* handle, char mode, _DRIVES_INFO& record);
  // Mode 'F' or 'C' where the drive answers its storage device number: the candidate
  // letters whose volume answers the same device (type and number).
  void MapVolumesByDevice(std::pair<std::uint32_t, std::uint32_t> device, const std::string& candidates,
                          _DRIVES_INFO& record);
  // The partition information of the volume of `letter`; untouched when it cannot be opened.
  void QueryVolumePartition(char letter, platform::PartitionInformation& info);
  // The volume's file-system name, or a name from its partition type ("NONE" when unknown).
  [[nodiscard]] std::string VolumeFileSystemName(char letter);

  [[nodiscard]] platform::Machine& Machine() const { return machine_; }

 private:
  platform::Machine& machine_;
  bool volumeFileSystems_ = true;  // the current refresh's RefreshOptions::VolumeFileSystems
};

}  // namespace device
