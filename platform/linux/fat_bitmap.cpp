#include "platform/linux/fat_bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/fs_bitmap_support.h"

namespace platform::linux_backend {

namespace {

constexpr std::uint64_t kMinFat16Clusters = 4085;
constexpr std::uint64_t kMinFat32Clusters = 65525;
constexpr std::uint64_t kMaxFat32Clusters = 0x0FFFFFF5ull;  // entries above are marks
// FAT entries read per volume read: 256 KiB of FAT32, less for the narrower entries.
constexpr std::uint64_t kEntriesPerChunk = 65536;

std::uint64_t FatBytesFor(FatType type, std::uint64_t entries) {
  switch (type) {
    case FatType::Fat12: return (entries * 3 + 1) / 2;
    case FatType::Fat16: return entries * 2;
    case FatType::Fat32: return entries * 4;
  }
  return 0;
}

const char* TypeName(FatType type) {
  switch (type) {
    case FatType::Fat12: return "FAT12";
    case FatType::Fat16: return "FAT16";
    case FatType::Fat32: return "FAT32";
  }
  return "FAT";
}

// A sector says it is FAT when its type label says so; such a sector that fails a check
// is a damaged FAT volume, any other one that fails is simply not FAT.
bool ClaimsFat(const FatBootSector& b) {
  const auto* raw = reinterpret_cast<const char*>(&b);
  return std::string_view(raw + 0x36, 3) == "FAT" || std::string_view(b.FileSystemType, 5) == "FAT32";
}

bool OtherFileSystem(const FatBootSector& b) {
  const std::string_view oem(b.OemName, 8);
  return oem == "NTFS    " || oem == "EXFAT   ";
}

class FatBitmap final : public AllocationBitmap {
 public:
  FatBitmap(const VolumeReadAt& read, std::uint64_t volumeBytes, const FatLayout& layout, std::uint64_t activeFat)
      : read_(read), volumeBytes_(volumeBytes), layout_(layout),
        fatOffset_(layout.FatOffset + activeFat * layout.FatBytes),
        buffer_(static_cast<std::size_t>(FatBytesFor(layout.Type, kEntriesPerChunk) + 2)) {
    geometry_.TotalClusters = layout.DataClusters;
    geometry_.BytesPerCluster = layout.BytesPerCluster;
    geometry_.ClusterZeroOffset = layout.DataOffset;
    geometry_.FileSystem = TypeName(layout.Type);
  }

  const VolumeGeometry& Geometry() const override { return geometry_; }

  bool Read(std::uint64_t first, std::span<std::uint8_t> bits, std::string& why) override {
    if (!FsBeginPage(first, bits, why)) return false;
    const std::uint64_t total = layout_.DataClusters;
    if (first >= total) return true;
    const std::uint64_t end = first + std::min<std::uint64_t>(8ull * bits.size(), total - first);
    // Bitmap cluster n is FAT entry n + 2; chunks start at even entries so that FAT12's
    // 3-byte entry pairs never straddle two reads.
    for (std::uint64_t chunk = first; chunk < end; chunk += kEntriesPerChunk) {
      const std::uint64_t chunkEnd = std::min(end, chunk + kEntriesPerChunk);
      if (!ReadChunk(chunk, chunkEnd, first, bits, why)) return false;
    }
    return true;
  }

 private:
  bool ReadChunk(std::uint64_t from, std::uint64_t to, std::uint64_t pageFirst, std::span<std::uint8_t> bits,
                 std::string& why) {
    const std::uint64_t firstEntry = from + 2;
    const std::uint64_t byteFrom = FatBytesFor(layout_.Type, firstEntry);
    const std::uint64_t byteTo = FatBytesFor(layout_.Type, to + 2);
    const auto length = static_cast<std::size_t>(byteTo - byteFrom);
    std::span<std::uint8_t> fat(buffer_.data(), length);
    if (!FsReadChecked(read_, volumeBytes_, fatOffset_ + byteFrom, fat, "the FAT", why)) return false;
    const std::size_t count = static_cast<std::size_t>(to - from);
    const std::uint64_t bitBase = from - pageFirst;
    switch (layout_.Type) {
      case FatType::Fat12: MarkUsed(bits, bitBase, count, [&](std::size_t i) { return Fat12Entry(fat, i); }); break;
      case FatType::Fat16:
        MarkUsed(bits, bitBase, count, [&](std::size_t i) { return ReadLe<std::uint16_t>(fat.data(), i * 2) != 0; });
        break;
      case FatType::Fat32:
        MarkUsed(bits, bitBase, count,
                 [&](std::size_t i) { return (ReadLe<std::uint32_t>(fat.data(), i * 4) & 0x0FFFFFFF) != 0; });
        break;
    }
    return true;
  }

  // Sets bit `bitBase + i` for every entry `i` < `count` that is in use; one loop per
  // entry width keeps the FAT32 pass over millions of entries tight.
  template <typename InUse>
  static void MarkUsed(std::span<std::uint8_t> bits, std::uint64_t bitBase, std::size_t count, InUse inUse) {
    for (std::size_t i = 0; i < count; ++i) {
      if (inUse(i)) {
        const std::uint64_t bit = bitBase + i;
        bits[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(1u << (bit % 8));
      }
    }
  }

  static bool Fat12Entry(std::span<const std::uint8_t> fat, std::size_t i) {
    const std::uint32_t pair = ReadLe<std::uint16_t>(fat.data(), i * 3 / 2);
    return ((i % 2 == 0) ? (pair & 0x0FFF) : (pair >> 4)) != 0;
  }

  VolumeReadAt read_;
  std::uint64_t volumeBytes_;
  FatLayout layout_;
  std::uint64_t fatOffset_;
  std::vector<std::uint8_t> buffer_;
  VolumeGeometry geometry_;
};

}  // namespace

std::optional<FatLayout> DecodeFatBootSector(std::span<const std::uint8_t, 512> sector, std::uint64_t volumeBytes,
                                             std::string& why) {
  why.clear();
  const auto b = LoadStruct<FatBootSector>(sector);
  if (OtherFileSystem(b)) return std::nullopt;
  const bool claims = ClaimsFat(b);
  // Not FAT: stay silent. Claimed FAT: every failed check is damage.
  auto reject = [&](const char* text) -> std::optional<FatLayout> {
    if (claims) FsCorrupt(why, std::string("FAT boot sector: ") + text);
    return std::nullopt;
  };
  if (b.Jump[0] != 0xEB && b.Jump[0] != 0xE9) return reject("no jump instruction");
  const std::uint32_t bytesPerSector = b.BytesPerSector;
  if (bytesPerSector < 512 || bytesPerSector > 4096 || !FsIsPowerOfTwo(bytesPerSector))
    return reject("bytes per sector is not 512, 1024, 2048 or 4096");
  if (!FsIsPowerOfTwo(b.SectorsPerCluster)) return reject("sectors per cluster is not a power of two");
  if (b.ReservedSectors == 0) return reject("no reserved sectors");
  if (b.FatCount == 0) return reject("no FAT");
  const std::uint64_t totalSectors = b.TotalSectors16 != 0 ? b.TotalSectors16 : b.TotalSectors32;
  if (totalSectors == 0) return reject("the volume has no sectors");
  const std::uint64_t sectorsPerFat = b.SectorsPerFat16 != 0 ? b.SectorsPerFat16 : b.SectorsPerFat32;
  if (sectorsPerFat == 0) return reject("the FAT has no sectors");
  const std::uint64_t rootSectors = (std::uint64_t{b.RootEntryCount} * 32 + bytesPerSector - 1) / bytesPerSector;
  const std::uint64_t dataSector = b.ReservedSectors + std::uint64_t{b.FatCount} * sectorsPerFat + rootSectors;
  if (dataSector >= totalSectors) return reject("the FATs and the root directory fill the whole volume");
  if (totalSectors > volumeBytes / bytesPerSector) return reject("the file system is larger than its volume");
  const std::uint64_t clusters = (totalSectors - dataSector) / b.SectorsPerCluster;
  if (clusters == 0) return reject("the volume has no data clusters");

  FatLayout layout;
  // The cluster count decides between FAT12 and FAT16. A boot sector with no 16-bit FAT
  // size and no root directory region can only be read as FAT32, also when the volume is
  // smaller than the usual FAT32 minimum (Linux's mkfs.fat -F 32 makes such volumes).
  const bool fat32Layout = b.SectorsPerFat16 == 0;
  if (fat32Layout) {
    if (b.RootEntryCount != 0) return reject("a FAT32 volume with a fixed root directory");
    layout.Type = FatType::Fat32;
  } else if (clusters >= kMinFat32Clusters) {
    return reject("too many clusters for FAT16");
  } else {
    layout.Type = clusters < kMinFat16Clusters ? FatType::Fat12 : FatType::Fat16;
  }
  if (layout.Type == FatType::Fat32 && clusters > kMaxFat32Clusters) return reject("too many clusters for FAT32");
  layout.BytesPerSector = bytesPerSector;
  layout.BytesPerCluster = bytesPerSector * b.SectorsPerCluster;
  layout.FatOffset = std::uint64_t{b.ReservedSectors} * bytesPerSector;
  layout.FatBytes = sectorsPerFat * bytesPerSector;
  layout.DataOffset = dataSector * bytesPerSector;
  layout.DataClusters = clusters;
  if (FatBytesFor(layout.Type, clusters + 2) > layout.FatBytes) return reject("the FAT is too small for the volume's clusters");
  return layout;
}

std::unique_ptr<AllocationBitmap> OpenFatBitmap(const VolumeReadAt& read, std::uint64_t volumeBytes, std::string& why) {
  why.clear();
  std::array<std::uint8_t, 512> sector{};
  if (volumeBytes < sector.size()) return nullptr;
  if (!FsReadChecked(read, volumeBytes, 0, sector, "the boot sector", why)) return nullptr;
  const auto layout = DecodeFatBootSector(sector, volumeBytes, why);
  if (!layout) return nullptr;
  // With mirroring switched off, FAT32 keeps its allocation in the active FAT only.
  const auto b = LoadStruct<FatBootSector>(sector);
  std::uint64_t activeFat = 0;
  if (layout->Type == FatType::Fat32 && (b.ExtFlags & 0x80) != 0) {
    activeFat = b.ExtFlags & 0x0F;
    if (activeFat >= b.FatCount) {
      FsCorrupt(why, "FAT boot sector: the active FAT does not exist");
      return nullptr;
    }
  }
  return std::make_unique<FatBitmap>(read, volumeBytes, *layout, activeFat);
}

}  // namespace platform::linux_backend
