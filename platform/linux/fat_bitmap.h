#pragma once
// FAT12/16/32: the allocation bitmap is the first FAT itself (an entry other than 0 is a
// cluster in use, bad-cluster marks included). Declared with the other openers in
// allocation_bitmap.h; this header holds what the FAT reader and its tests share.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/linux/allocation_bitmap.h"
#include "platform/little_endian.h"

namespace platform::linux_backend {

// The BIOS parameter block as FAT volumes store it in their first sector.
struct FatBootSector {
  std::uint8_t Jump[3];
  char OemName[8];
  le16 BytesPerSector;
  std::uint8_t SectorsPerCluster;
  le16 ReservedSectors;
  std::uint8_t FatCount;
  le16 RootEntryCount;
  le16 TotalSectors16;
  std::uint8_t Media;
  le16 SectorsPerFat16;
  le16 SectorsPerTrack;
  le16 Heads;
  le32 HiddenSectors;
  le32 TotalSectors32;
  // FAT32 only from here; FAT12/16 keep their drive number and type label at 0x24/0x36.
  le32 SectorsPerFat32;
  le16 ExtFlags;
  le16 Version;
  le32 RootCluster;
  le16 FsInfoSector;
  le16 BackupBootSector;
  std::uint8_t Reserved[12];
  std::uint8_t DriveNumber;
  std::uint8_t Reserved1;
  std::uint8_t BootSignature;
  le32 VolumeId;
  char VolumeLabel[11];
  char FileSystemType[8];
  std::uint8_t Code[420];
  std::uint8_t Signature[2];
};
static_assert(sizeof(FatBootSector) == 512);

enum class FatType { Fat12, Fat16, Fat32 };

// Where a FAT volume keeps its parts, in bytes and clusters, after every check.
struct FatLayout {
  FatType Type = FatType::Fat12;
  std::uint32_t BytesPerSector = 0;
  std::uint32_t BytesPerCluster = 0;
  std::uint64_t FatOffset = 0;     // the first FAT
  std::uint64_t FatBytes = 0;      // one FAT
  std::uint64_t DataOffset = 0;    // cluster 2
  std::uint64_t DataClusters = 0;  // clusters 2 .. DataClusters + 1
};

// Decodes and checks a boot sector. nullopt with `why` empty when the sector is not a FAT
// boot sector at all; nullopt with `why` set (and ERROR_FILE_CORRUPT) when it claims to be
// one but contradicts itself or does not fit in `volumeBytes`.
[[nodiscard]] std::optional<FatLayout> DecodeFatBootSector(std::span<const std::uint8_t, 512> sector,
                                                           std::uint64_t volumeBytes, std::string& why);

}  // namespace platform::linux_backend
