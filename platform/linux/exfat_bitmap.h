#pragma once
// exFAT: the allocation bitmap is a file of the root directory (entry type 0x81) whose bit
// n stands for cluster n + 2. Declared with the other openers in allocation_bitmap.h; this
// header holds the boot sector layout the reader and its tests share.
#include <cstdint>

#include "platform/little_endian.h"

namespace platform::linux_backend {

struct ExfatBootSector {
  std::uint8_t Jump[3];
  char FileSystemName[8];  // "EXFAT   "
  std::uint8_t MustBeZero[53];
  le64 PartitionOffset;
  le64 VolumeLength;  // sectors
  le32 FatOffset;     // sectors
  le32 FatLength;     // sectors
  le32 ClusterHeapOffset;  // sectors
  le32 ClusterCount;
  le32 FirstClusterOfRootDirectory;
  le32 VolumeSerialNumber;
  le16 FileSystemRevision;
  le16 VolumeFlags;  // bit 0: the second FAT and bitmap are the active ones
  std::uint8_t BytesPerSectorShift;
  std::uint8_t SectorsPerClusterShift;
  std::uint8_t NumberOfFats;
  std::uint8_t DriveSelect;
  std::uint8_t PercentInUse;
  std::uint8_t Reserved[7];
  std::uint8_t BootCode[390];
  std::uint8_t Signature[2];
};
static_assert(sizeof(ExfatBootSector) == 512);

// A 32-byte directory entry as the allocation bitmap's.
struct ExfatBitmapEntry {
  std::uint8_t EntryType;  // 0x81
  std::uint8_t BitmapFlags;  // bit 0: which of the two FATs this bitmap belongs to
  std::uint8_t Reserved[18];
  le32 FirstCluster;
  le64 DataLength;
};
static_assert(sizeof(ExfatBitmapEntry) == 32);

}  // namespace platform::linux_backend
