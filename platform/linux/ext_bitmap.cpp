// The block bitmap of ext2/3/4 through libext2fs, read-only: the library reads on our
// descriptor (its unixfd I/O manager), never replays the journal and never writes.
#include <ext2fs/ext2fs.h>  // includes ext2_io.h after the types it needs
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/linux/read_only_io_manager.h"
#include "platform/linux/allocation_bitmap.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

namespace {

constexpr std::uint64_t kSuperblockOffset = 1024;
constexpr std::size_t kMagicOffset = 56;
constexpr std::uint16_t kExtMagic = 0xEF53;

struct FsCloser {
  void operator()(ext2_filsys fs) const { (void)ext2fs_close_free(&fs); }
};
using FsHandle = std::unique_ptr<struct struct_ext2_filsys, FsCloser>;

std::string LibraryError(const char* what, errcode_t code) {
  return std::string(what) + ": " + (code > 0 && code < 256 ? std::strerror(static_cast<int>(code)) : "ext2 error " + std::to_string(code));
}

class ExtBitmap final : public AllocationBitmap {
 public:
  ExtBitmap(FsHandle fs, VolumeGeometry geometry, std::uint64_t firstInBitmap)
      : fs_(std::move(fs)), geometry_(std::move(geometry)), firstInBitmap_(firstInBitmap) {}

  const VolumeGeometry& Geometry() const override { return geometry_; }

  bool Read(std::uint64_t first, std::span<std::uint8_t> bits, std::string& why) override {
    std::fill(bits.begin(), bits.end(), 0);
    const std::uint64_t total = geometry_.TotalClusters;
    if (first % 8 != 0 || first >= total) return true;  // nothing there: all clear
    const std::uint64_t count = std::min<std::uint64_t>(bits.size() * 8, total - first);
    // Blocks in front of the bitmap (the boot block of a 1 KiB-block file system) are the
    // file system's own: in use.
    std::uint64_t at = first;
    for (; at < firstInBitmap_ && at < first + count; ++at) bits[(at - first) / 8] |= std::uint8_t(1u << ((at - first) % 8));
    if (at >= first + count) return true;
    const std::uint64_t fromBit = at - first;
    const std::uint64_t n = first + count - at;
    if (fromBit % 8 == 0) {
      const errcode_t e = ext2fs_get_block_bitmap_range2(fs_->block_map, at, n, bits.data() + fromBit / 8);
      if (e != 0) return Corrupt(why, LibraryError("block bitmap", e));
      // The library copies whole bytes; clusters past the end read 0.
      const std::uint64_t endBit = fromBit + n;
      if (endBit % 8 != 0) bits[endBit / 8] &= std::uint8_t((1u << (endBit % 8)) - 1);
      for (std::size_t i = (endBit + 7) / 8; i < bits.size(); ++i) bits[i] = 0;
      return true;
    }
    for (std::uint64_t i = 0; i < n; ++i)
      if (ext2fs_test_block_bitmap2(fs_->block_map, at + i)) bits[(fromBit + i) / 8] |= std::uint8_t(1u << ((fromBit + i) % 8));
    return true;
  }

 private:
  static bool Corrupt(std::string& why, std::string text) {
    why = std::move(text);
    SetLastError(ERROR_FILE_CORRUPT);
    return false;
  }

  FsHandle fs_;
  VolumeGeometry geometry_;
  std::uint64_t firstInBitmap_;
};

std::unique_ptr<AllocationBitmap> Damaged(std::string& why, std::string text, std::uint32_t error = ERROR_FILE_CORRUPT) {
  why = std::move(text);
  SetLastError(error);
  return nullptr;
}

}  // namespace

std::unique_ptr<AllocationBitmap> OpenExtBitmap(int volumeFd, std::uint64_t volumeBytes, std::string& why) {
  why.clear();
  std::uint8_t super[1024];
  const ssize_t got = ::pread(volumeFd, super, sizeof super, static_cast<off_t>(kSuperblockOffset));
  if (got < 0) return Damaged(why, std::string("superblock read: ") + std::strerror(errno), ErrorOfErrno(errno));
  if (got != static_cast<ssize_t>(sizeof super)) return nullptr;  // too small to be ext
  if (ReadLe<std::uint16_t>(super, kMagicOffset) != kExtMagic) return nullptr;

  ext2_filsys raw = nullptr;
  const std::string name = std::to_string(volumeFd);  // the manager takes the number as its name
  // Read-only, no journal replay, 64-bit block numbers; the multi-mount guard block is not
  // touched (it would mean a write).
  const int flags = EXT2_FLAG_64BITS | EXT2_FLAG_SKIP_MMP;
  const errcode_t opened = ext2fs_open2(name.c_str(), nullptr, flags, 0, 0, ReadOnlyIoManager(), &raw);
  if (opened != 0 || raw == nullptr) return Damaged(why, LibraryError("ext superblock", opened));
  FsHandle fs(raw);
  const std::uint64_t blocks = ext2fs_blocks_count(fs->super);
  const std::uint64_t blockSize = fs->blocksize;
  if (blockSize < 1024 || blockSize > 65536 || blocks == 0) return Damaged(why, "ext: impossible block size or count");
  if (ext2fs_has_feature_bigalloc(fs->super))
    return Damaged(why, "ext: clusters of several blocks (bigalloc) are not mapped", ERROR_INVALID_FUNCTION);
  if (blocks > volumeBytes / blockSize)
    return Damaged(why, "ext: " + std::to_string(blocks) + " blocks do not fit in a volume of " +
                            std::to_string(volumeBytes) + " bytes");
  const std::uint64_t firstData = fs->super->s_first_data_block;
  if (firstData >= blocks) return Damaged(why, "ext: first data block past the end");
  // Memory follows the runs of the bitmap, not the size of the volume.
  fs->default_bitmap_type = EXT2FS_BMAP64_RBTREE;
  const errcode_t read = ext2fs_read_block_bitmap(fs.get());
  if (read != 0) return Damaged(why, LibraryError("ext block bitmap", read));

  VolumeGeometry g;
  g.TotalClusters = blocks;
  g.BytesPerCluster = static_cast<std::uint32_t>(blockSize);
  g.ClusterZeroOffset = 0;
  g.FileSystem = ext2fs_has_feature_journal(fs->super) ? (ext2fs_has_feature_extents(fs->super) ? "ext4" : "ext3") : "ext2";
  return std::make_unique<ExtBitmap>(std::move(fs), std::move(g), firstData);
}

}  // namespace platform::linux_backend
