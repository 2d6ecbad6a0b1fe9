/*
 * Opens an NTFS volume's allocation bitmap by letting libntfs-3g mount it over callbacks that read
 * through the caller's function and refuse writes. The opener vets the boot sector first, wraps
 * the reader in a device, mounts it, then has the bitmap object check its sizes and count free
 * clusters once before handing it out. Later page reads go through the library back into the same
 * callbacks. A read failure is remembered in the device state, because the library passes on only
 * errno, so callers can tell an unreadable volume from a damaged one.
 */
#include "platform/linux/ntfs_bitmap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/allocation_bitmap.h"
#include "platform/linux/fs_bitmap_support.h"

// libntfs-3g is C; its headers are read as such, after <sys/stat.h> (they expect struct
// stat and timespec to be known).
extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/volume.h>
}

namespace platform::linux_backend {

namespace {

constexpr std::uint64_t kMaxClusterBytes = 2u << 20;
// One page of 65536 bytes covers 524288 clusters, so the counting pass needs only a small buffer
// whatever the volume's size.
constexpr std::size_t kCountPageBytes = 65536;

// What libntfs-3g reads through: the caller's VolumeReadAt, bounded by the volume, and a
// refusal of every write. The last failed read's platform error is kept for the caller.
struct ReadOnlyDevice {
  VolumeReadAt Read;
  std::uint64_t Size = 0;
  std::int64_t Position = 0;
  // DevicePread sets this and does not reset it on success. NtfsBitmap::Read clears it before each
  // library call, while the mount relies on a fresh object.
  std::uint32_t ReadError = ERROR_SUCCESS;
};

// d_private is the pointer given to ntfs_device_alloc, so the ReadOnlyDevice must stay at the same
// address as long as the library can call back.
ReadOnlyDevice& Of(struct ntfs_device* dev) { return *static_cast<ReadOnlyDevice*>(dev->d_private); }

int DeviceOpen(struct ntfs_device* dev, int flags) {
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = EROFS;
    return -1;
  }
  NDevSetOpen(dev);
  NDevSetReadOnly(dev);
  return 0;
}

// The open flag must be cleared here, since ntfs_device_free refuses a device still marked open.
int DeviceClose(struct ntfs_device* dev) {
  NDevClearOpen(dev);
  return 0;
}

s64 DevicePread(struct ntfs_device* dev, void* buf, s64 count, s64 offset) {
  ReadOnlyDevice& d = Of(dev);
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  // Like pread, a read at or past the end gives 0 and one across it is shortened: with Size 1000,
  // 512 bytes at 900 become 100.
  const auto at = static_cast<std::uint64_t>(offset);
  if (at >= d.Size || count == 0) return 0;
  const auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), d.Size - at);
  // Cleared first so that an older error is not taken for this read's. A failure that sets none
  // becomes ERROR_READ_FAULT, which keeps ReadError nonzero after every failed read.
  SetLastError(ERROR_SUCCESS);
  if (!d.Read(at, std::span(static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(length)))) {
    d.ReadError = GetLastError() != ERROR_SUCCESS ? GetLastError() : static_cast<std::uint32_t>(ERROR_READ_FAULT);
    errno = EIO;
    return -1;
  }
  return static_cast<s64>(length);
}

s64 DeviceRead(struct ntfs_device* dev, void* buf, s64 count) {
  const s64 n = DevicePread(dev, buf, count, Of(dev).Position);
  if (n > 0) Of(dev).Position += n;
  return n;
}

s64 DeviceSeek(struct ntfs_device* dev, s64 offset, int whence) {
  ReadOnlyDevice& d = Of(dev);
  s64 base = 0;
  if (whence == SEEK_CUR) base = d.Position;
  else if (whence == SEEK_END) base = static_cast<s64>(d.Size);
  else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  // Tested before adding, so the sum can neither go negative nor overflow. With Size 1000,
  // SEEK_END and -1000 gives 0, while -1001 is refused. A position past the end is allowed; reads
  // there return 0.
  if (offset < -base || offset > INT64_MAX - base) {
    errno = EINVAL;
    return -1;
  }
  d.Position = base + offset;
  return d.Position;
}

s64 DeviceWrite(struct ntfs_device*, const void*, s64) {
  errno = EROFS;
  return -1;
}

s64 DevicePwrite(struct ntfs_device*, const void*, s64, s64) {
  errno = EROFS;
  return -1;
}

int DeviceSync(struct ntfs_device*) { return 0; }  // nothing is ever written

int DeviceStat(struct ntfs_device* dev, struct stat* buf) {
  std::memset(buf, 0, sizeof *buf);
  buf->st_mode = S_IFREG | 0400;
  buf->st_size = static_cast<off_t>(Of(dev).Size);
  return 0;
}

// Only the size in bytes is answered; ENOTTY is the usual reply for a request a device does not
// support.
int DeviceIoctl(struct ntfs_device* dev, unsigned long request, void* argp) {
  if (request == BLKGETSIZE64) {
    *static_cast<std::uint64_t*>(argp) = Of(dev).Size;
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

// The initialisers are positional and must keep the order of the library's struct.
struct ntfs_device_operations g_readOnlyOperations = {
    DeviceOpen, DeviceClose, DeviceSeek, DeviceRead, DeviceWrite, DevicePread, DevicePwrite,
    DeviceSync, DeviceStat, DeviceIoctl,
};

// The library prints its complaints to the terminal by default; ours go through `why`.
void QuietLibrary() {
  // The log handler is process-wide, so it is set once even if several threads open volumes.
  static std::once_flag once;
  std::call_once(once, [] { ntfs_log_set_handler(ntfs_log_handler_null); });
}

struct VolumeClose {
  void operator()(ntfs_volume* vol) const { ntfs_umount(vol, FALSE); }  // frees its device too
};
struct DeviceFree {
  void operator()(struct ntfs_device* dev) const { ntfs_device_free(dev); }
};

class NtfsBitmap final : public AllocationBitmap {
 public:
  NtfsBitmap(std::unique_ptr<ReadOnlyDevice> device, std::unique_ptr<ntfs_volume, VolumeClose> volume)
      : device_(std::move(device)), volume_(std::move(volume)) {}

  // Fills the geometry and counts the free clusters (one pass over $Bitmap).
  [[nodiscard]] bool Start(const NtfsBootSector& boot, std::string& why) {
    ntfs_volume* v = volume_.get();
    if (v->nr_clusters <= 0 || v->lcnbmp_na == nullptr || v->mft_na == nullptr)
      return FsCorrupt(why, "NTFS: the volume has no clusters or no $Bitmap");
    const auto total = static_cast<std::uint64_t>(v->nr_clusters);
    // One bit per cluster, rounded up to whole bytes: 1001 clusters need 126.
    if (v->lcnbmp_na->data_size < 0 || static_cast<std::uint64_t>(v->lcnbmp_na->data_size) < (total + 7) / 8)
      return FsCorrupt(why, "NTFS: $Bitmap is shorter than the volume's clusters");
    // The cluster total must be set before the loop below, because Read takes its bounds from
    // geometry_.
    geometry_.TotalClusters = total;
    geometry_.BytesPerCluster = v->cluster_size;
    geometry_.ClusterZeroOffset = 0;
    geometry_.FileSystem = "NTFS";
    std::vector<std::uint8_t> page(kCountPageBytes);
    std::uint64_t used = 0;
    for (std::uint64_t first = 0; first < total; first += 8 * page.size()) {
      if (!Read(first, page, why)) return false;
      // Whole pages are counted, so the sum is right only while Read leaves no set bits past the
      // last cluster.
      for (auto b : page) used += static_cast<unsigned>(std::popcount(b));
    }
    NtfsVolumeData data{};
    data.VolumeSerialNumber = static_cast<std::int64_t>(boot.VolumeSerialNumber.get());
    data.NumberSectors = static_cast<std::int64_t>(boot.TotalSectors.get());
    data.TotalClusters = v->nr_clusters;
    data.FreeClusters = static_cast<std::int64_t>(total - used);
    data.TotalReserved = 0;
    data.BytesPerSector = v->sector_size;
    data.BytesPerCluster = v->cluster_size;
    data.BytesPerFileRecordSegment = v->mft_record_size;
    // Integer division: 1024-byte records in 4096-byte clusters give 0.
    data.ClustersPerFileRecordSegment = v->mft_record_size / v->cluster_size;
    data.MftValidDataLength = v->mft_na->initialized_size;
    data.MftStartLcn = v->mft_lcn;
    data.Mft2StartLcn = v->mftmirr_lcn;
    data.MftZoneStart = v->mft_zone_start;
    data.MftZoneEnd = v->mft_zone_end;
    geometry_.Ntfs = data;
    return true;
  }

  const VolumeGeometry& Geometry() const override { return geometry_; }

  bool Read(std::uint64_t first, std::span<std::uint8_t> bits, std::string& why) override {
    if (!FsBeginPage(first, bits, why)) return false;
    const std::uint64_t total = geometry_.TotalClusters;
    if (first >= total) return true;
    const std::uint64_t from = first / 8;
    // The last page may be short: with 1001 clusters and first 800, from is 100 and at most 26
    // bytes are read. As first is below total here, the subtraction cannot wrap.
    const std::uint64_t length = std::min<std::uint64_t>(bits.size(), (total + 7) / 8 - from);
    device_->ReadError = ERROR_SUCCESS;
    const s64 got = ntfs_attr_pread(volume_->lcnbmp_na, static_cast<s64>(from), static_cast<s64>(length), bits.data());
    if (got != static_cast<s64>(length)) {
      // A recorded device error is passed on as the platform error; a short result without one
      // means the structures themselves are at fault.
      if (device_->ReadError != ERROR_SUCCESS) {
        why = "NTFS: $Bitmap could not be read";
        SetLastError(device_->ReadError);
        return false;
      }
      return FsCorrupt(why, "NTFS: $Bitmap could not be read in full");
    }
    FsClearBeyond(bits, first, total);
    return true;
  }

 private:
  // Members are destroyed in reverse order, so the volume is unmounted while its callbacks still
  // have this object. Keep it declared first.
  std::unique_ptr<ReadOnlyDevice> device_;  // outlives the volume that reads through it
  std::unique_ptr<ntfs_volume, VolumeClose> volume_;
  VolumeGeometry geometry_;
};

// Checks the boot sector's figures against the volume before the library relies on them.
bool CheckBootSector(const NtfsBootSector& b, std::uint64_t volumeBytes, std::string& why) {
  const std::uint32_t sectorBytes = b.BytesPerSector;
  if (sectorBytes < 256 || sectorBytes > 4096 || !FsIsPowerOfTwo(sectorBytes))
    return FsCorrupt(why, "NTFS boot sector: bytes per sector is not 256 to 4096");
  std::uint64_t clusterBytes = 0;
  if (b.SectorsPerCluster <= 0x80) {
    if (!FsIsPowerOfTwo(b.SectorsPerCluster)) return FsCorrupt(why, "NTFS boot sector: sectors per cluster is not a power of two");
    clusterBytes = std::uint64_t{b.SectorsPerCluster} * sectorBytes;
  } else if (b.SectorsPerCluster >= 0xF4) {
    // For example 0xF7 is 247, giving 2^9 = 512 sectors, or 256 KiB with 512-byte sectors. 0xF4
    // with 4096-byte sectors gives 16 MiB and fails the limit below.
    clusterBytes = (std::uint64_t{1} << (256 - b.SectorsPerCluster)) * sectorBytes;
  } else {
    return FsCorrupt(why, "NTFS boot sector: impossible sectors per cluster");
  }
  if (clusterBytes > kMaxClusterBytes) return FsCorrupt(why, "NTFS boot sector: clusters larger than 2 MiB");
  // Dividing the volume size avoids overflow here, and passing this test bounds the product on the
  // next step by volumeBytes.
  if (b.TotalSectors == 0 || b.TotalSectors > volumeBytes / sectorBytes)
    return FsCorrupt(why, "NTFS boot sector: the file system is larger than its volume");
  const std::uint64_t clusters = b.TotalSectors * sectorBytes / clusterBytes;
  if (b.MftLcn >= clusters || b.MftMirrorLcn >= clusters)
    return FsCorrupt(why, "NTFS boot sector: $MFT or its mirror lies beyond the volume");
  // Read as signed: 0xF6 is -10, so 2^10 = 1024 bytes, while 1 means one whole cluster. Zero and
  // values below -31 yield 0, which the range check refuses.
  const auto perRecord = static_cast<std::int8_t>(b.ClustersPerMftRecord);
  const std::uint64_t recordBytes =
      perRecord > 0 ? clusterBytes * static_cast<std::uint64_t>(perRecord)
                    : (perRecord >= -31 && perRecord < 0 ? std::uint64_t{1} << -perRecord : 0);
  if (recordBytes < 256 || recordBytes > 65536 || !FsIsPowerOfTwo(recordBytes))
    return FsCorrupt(why, "NTFS boot sector: impossible file record size");
  return true;
}

}  // namespace

// A null result with an empty `why` means the volume is too small or not marked as NTFS; a damaged
// boot sector or a failed mount fills `why`.
std::unique_ptr<AllocationBitmap> OpenNtfsBitmap(const VolumeReadAt& read, std::uint64_t volumeBytes, std::string& why) {
  why.clear();
  std::array<std::uint8_t, 512> sector{};
  if (volumeBytes < sector.size()) return nullptr;
  if (!FsReadChecked(read, volumeBytes, 0, sector, "the boot sector", why)) return nullptr;
  const auto boot = LoadStruct<NtfsBootSector>(sector);
  if (std::string_view(boot.OemId, 8) != "NTFS    ") return nullptr;
  if (!CheckBootSector(boot, volumeBytes, why)) return nullptr;

  QuietLibrary();
  // Held on the heap so that moving the pointer into NtfsBitmap later leaves the address the
  // library holds unchanged.
  auto device = std::make_unique<ReadOnlyDevice>(ReadOnlyDevice{read, volumeBytes});
  std::unique_ptr<struct ntfs_device, DeviceFree> dev(
      ntfs_device_alloc("drvprobe-volume", 0, &g_readOnlyOperations, device.get()));
  if (!dev) {
    why = "NTFS: out of memory";
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Read-only and forensic: no journal replay, no flags written, nothing touched.
  ntfs_volume* vol = ntfs_device_mount(dev.get(), NTFS_MNT_RDONLY | NTFS_MNT_FORENSIC);
  if (vol == nullptr) {
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    if (device->ReadError != ERROR_SUCCESS) {
      why = "NTFS: the volume could not be read";
      SetLastError(device->ReadError);
    } else {
      FsCorrupt(why, std::string("NTFS: the volume's structures are damaged (") + std::strerror(error) + ")");
    }
    return nullptr;
  }
  dev.release();  // the volume owns it now
  auto bitmap = std::make_unique<NtfsBitmap>(std::move(device), std::unique_ptr<ntfs_volume, VolumeClose>(vol));
  // If this fails, destroying the bitmap unmounts the volume and then frees the device state.
  if (!bitmap->Start(boot, why)) return nullptr;
  return bitmap;
}

}  // namespace platform::linux_backend
