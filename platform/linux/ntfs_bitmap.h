#pragma once
// NTFS: the allocation bitmap is $Bitmap's data, bit n for cluster n, read through
// libntfs-3g on a read-only device of ours over the volume's bytes. Declared with the other
// openers in allocation_bitmap.h; this header holds the boot sector layout checked before
// the library sees the volume.
#include <cstdint>

#include "platform/little_endian.h"

namespace platform::linux_backend {

struct NtfsBootSector {
  std::uint8_t Jump[3];
  char OemId[8];  // "NTFS    "
  le16 BytesPerSector;
  std::uint8_t SectorsPerCluster;  // 1..128, or 0xF4..0xFF for 2^(256 - value) sectors
  std::uint8_t Unused1[7];
  std::uint8_t Media;
  std::uint8_t Unused2[18];
  le64 TotalSectors;
  le64 MftLcn;
  le64 MftMirrorLcn;
  std::uint8_t ClustersPerMftRecord;  // signed: negative means 2^-value bytes
  std::uint8_t Unused3[3];
  std::uint8_t ClustersPerIndexRecord;
  std::uint8_t Unused4[3];
  le64 VolumeSerialNumber;
  le32 Checksum;
  std::uint8_t BootCode[426];
  std::uint8_t Signature[2];
};
static_assert(sizeof(NtfsBootSector) == 512);

}  // namespace platform::linux_backend
