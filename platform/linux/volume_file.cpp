/*
 * Answers the control requests made on an open volume. DeviceIoControl sorts them: bitmap, NTFS
 * data, pointer base and address map are answered from the metadata descriptor, moves and file
 * requests are refused, and whatever it does not list goes to the device handle. The first three
 * share the reader that Bitmap() opens, so whichever comes first pays for the opening and settles
 * the result for the others. The address map has a cache of its own. Handlers report failure
 * through the last error, and some also leave a line of text in why_.
 */
#include "platform/linux/volume_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/layouts.h"
#include "platform/linux/btrfs_address_map.h"
#include "platform/linux/btrfs_map_child.h"
#include "platform/linux/cluster_geometry.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

namespace {

bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

// Answers whole or not at all. The size check has to come first because StoreStruct silently cuts
// a struct that does not fit, and `returned` would then claim more bytes than were written.
template <typename T>
bool Answer(const T& value, std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (out.size() < sizeof(T)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  StoreStruct(out, value);
  returned = sizeof(T);
  return true;
}

}  // namespace

// Opening the /proc link creates a new open file description. A dup would share the old one, and
// with it the O_DIRECT flag and the file position.
UniqueFd ReopenBuffered(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return UniqueFd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

VolumeFile::VolumeFile(Parts parts)
    : device_(std::move(parts.Device)),
      metadata_(std::move(parts.Metadata)),
      metadataError_(parts.MetadataError),
      isMounted_(std::move(parts.IsMounted)),
      isolation_(parts.Isolation) {
  // When the size cannot be found, volumeBytes_ stays 0, which Bitmap() later reports as
  // ERROR_NOT_READY.
  if (metadata_.Valid()) {
    std::uint64_t bytes = 0;
    struct stat st {};
    if (::fstat(metadata_.Get(), &st) == 0) {
      // For a device node st_rdev names the device itself, while st_dev would name the file system
      // holding the node. An image file has no device number of its own, so its file system's is
      // taken.
      volumeDev_ = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
      if (S_ISBLK(st.st_mode) && ::ioctl(metadata_.Get(), BLKGETSIZE64, &bytes) == 0) volumeBytes_ = bytes;
      if (S_ISREG(st.st_mode)) volumeBytes_ = static_cast<std::uint64_t>(st.st_size);  // an image
    }
  }
}

bool VolumeFile::DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                 std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  switch (code) {
    case FSCTL_IS_VOLUME_MOUNTED:
      // Calling an empty std::function would throw, so a missing callback counts as not mounted.
      if (!isMounted_) return Fail(ERROR_NOT_READY);
      if (!isMounted_()) return Fail(ERROR_NOT_READY);
      return true;
    case FSCTL_GET_VOLUME_BITMAP: return VolumeBitmap(in, out, bytesReturned);
    case FSCTL_GET_NTFS_VOLUME_DATA: return NtfsData(out, bytesReturned);
    case FSCTL_GET_RETRIEVAL_POINTER_BASE: return PointerBase(out, bytesReturned);
    case IOCTL_VOLUME_GET_ADDRESS_MAP: return AddressMap(in, out, bytesReturned);
    case FSCTL_MOVE_FILE: return Fail(ERROR_ACCESS_DENIED);
    case FSCTL_GET_RETRIEVAL_POINTERS: return Fail(ERROR_INVALID_FUNCTION);  // a file's request
    default: return device_->DeviceIoControl(code, in, out, bytesReturned);
  }
}

AllocationBitmap* VolumeFile::Bitmap() {
  if (!opened_) {
    // Set before the attempt, so that a failed opening is remembered too.
    opened_ = true;
    if (!metadata_.Valid()) {
      openError_ = metadataError_;
    } else if (volumeBytes_ == 0) {
      openError_ = ERROR_NOT_READY;
    } else {
      bitmap_ = OpenVolumeBitmap(metadata_.Get(), volumeBytes_, isolation_, why_);
      openError_ = bitmap_ ? ERROR_SUCCESS : GetLastError();
      // Keeps a null bitmap from being paired with ERROR_SUCCESS, which callers would see as a
      // failure without a cause.
      if (openError_ == ERROR_SUCCESS && !bitmap_) openError_ = ERROR_GEN_FAILURE;
      if (bitmap_) {
        const VolumeGeometry& g = bitmap_->Geometry();
        RememberClusterGeometry(volumeDev_, {g.BytesPerCluster, g.ClusterZeroOffset});
      }
    }
  }
  // The stored error is set again on each call, since other requests may have changed the last
  // error since the opening failed.
  if (!bitmap_) SetLastError(openError_);
  return bitmap_.get();
}

// The Windows paging of the bitmap: the start rounded down to a whole byte of bits, the
// header telling the clusters from there to the end, and as many bytes of bits as fit.
bool VolumeFile::VolumeBitmap(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (in.size() < sizeof(std::int64_t)) return Fail(ERROR_INVALID_PARAMETER);
  const std::int64_t asked = LoadStruct<lei64>(in).get();
  if (asked < 0) return Fail(ERROR_INVALID_PARAMETER);
  AllocationBitmap* bitmap = Bitmap();
  if (bitmap == nullptr) return false;
  const std::uint64_t total = bitmap->Geometry().TotalClusters;
  // Clearing the low three bits lines the start up with a byte of the bitmap. With 100 clusters
  // and 13 asked, start is 8, BitmapSize is 92 and needed is (92 + 7) / 8 = 12 bytes.
  const std::uint64_t start = static_cast<std::uint64_t>(asked) & ~std::uint64_t{7};
  if (start >= total) return Fail(ERROR_INVALID_PARAMETER);
  if (out.size() < sizeof(VolumeBitmapHeader)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  VolumeBitmapHeader h{};
  h.StartingLcn = static_cast<std::int64_t>(start);
  h.BitmapSize = static_cast<std::int64_t>(total - start);
  StoreStruct(out, h);
  const std::uint64_t needed = (total - start + 7) / 8;
  const std::size_t room = out.size() - sizeof(VolumeBitmapHeader);
  const std::size_t fit = static_cast<std::size_t>(std::min<std::uint64_t>(needed, room));
  std::span<std::uint8_t> bits = out.subspan(sizeof(VolumeBitmapHeader), fit);
  // Reads at most kBitmapPageBytes at a time. Each byte holds 8 clusters, so the cluster asked for
  // stays a multiple of 8 from page to page.
  for (std::size_t done = 0; done < fit;) {
    const std::size_t page = std::min<std::size_t>(fit - done, kBitmapPageBytes);
    std::string why;
    if (!bitmap->Read(start + done * 8, bits.subspan(done, page), why)) {
      why_ = why;
      // The header and earlier pages may already be in `out`; a count of 0 tells the caller that
      // none of it is an answer.
      returned = 0;
      return false;
    }
    done += page;
  }
  returned = static_cast<std::uint32_t>(sizeof(VolumeBitmapHeader) + fit);
  // `returned` is set before this failure, so the caller can use the part that fits and ask again.
  // If 4 of the 12 bytes fit after start 8, the next request begins at 8 + 32 = 40.
  if (fit < needed) return Fail(ERROR_MORE_DATA);
  return true;
}

bool VolumeFile::NtfsData(std::span<std::uint8_t> out, std::uint32_t& returned) {
  AllocationBitmap* bitmap = Bitmap();
  // This replaces the error Bitmap() left, so a volume whose bitmap could not be opened gets the
  // same code as one with another file system.
  if (bitmap == nullptr || !bitmap->Geometry().Ntfs) return Fail(ERROR_INVALID_PARAMETER);  // not NTFS
  return Answer(*bitmap->Geometry().Ntfs, out, returned);
}

// File systems without a bitmap reader (btrfs, XFS, ...) number their blocks from the
// volume's start; only a damaged or unreadable one has no answer.
bool VolumeFile::PointerBase(std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (out.size() < sizeof(RetrievalPointerBase)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  RetrievalPointerBase base{};
  if (AllocationBitmap* bitmap = Bitmap()) {
    // Converts bytes to 512-byte sectors: a cluster area starting at byte 1048576 gives 2048.
    base.FileAreaOffset = static_cast<std::int64_t>(bitmap->Geometry().ClusterZeroOffset / 512);
  } else if (openError_ != ERROR_INVALID_FUNCTION) {
    // Bitmap() has already set the last error. With ERROR_INVALID_FUNCTION the code goes on
    // instead and answers the zero offset.
    return false;
  }
  return Answer(base, out, returned);
}

bool VolumeFile::AddressMap(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (!metadata_.Valid()) return Fail(metadataError_);
  if (!chunkMap_) {
    chunkMap_ = ReadBtrfsChunkMapIsolated(metadata_.Get(), isolation_);
    // A volume that is simply not btrfs is an ordinary outcome, so it leaves why_ as it was. The
    // map is kept even when it holds a failure, and later requests get that same result.
    if (!chunkMap_->Ok() && chunkMap_->Failure != BtrfsMapFailure::NotBtrfs) why_ = chunkMap_->Why;
  }
  return AnswerAddressMap(*chunkMap_, in, out, returned);
}

}  // namespace platform::linux_backend
