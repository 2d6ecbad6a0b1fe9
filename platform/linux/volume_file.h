#pragma once
// An open volume ("\\.\X:"): everything its device answers, and the file-system requests
// of the volume map: FSCTL_IS_VOLUME_MOUNTED, FSCTL_GET_VOLUME_BITMAP,
// FSCTL_GET_NTFS_VOLUME_DATA and FSCTL_GET_RETRIEVAL_POINTER_BASE, and the address map of a
// btrfs volume (IOCTL_VOLUME_GET_ADDRESS_MAP, btrfs_address_map.h). FSCTL_MOVE_FILE is
// always refused: nothing here changes a volume.
//
// The bitmap comes from the file system's own structures read on the volume's descriptor
// (see volume_bitmap_source.h for who parses them). It is opened on the first request that
// needs it, once per handle: a damaged file system is not read again for every page.
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/allocation_bitmap.h"
#include "platform/linux/btrfs_chunk_map.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/volume_bitmap_source.h"
#include "platform/machine.h"

namespace platform::linux_backend {

class VolumeFile final : public File {
 public:
  struct Parts {
    FileHandle Device;  // the volume's device handle: reads and device requests
    // A read-only descriptor of the same volume that reads need not align for (libext2fs
    // reads at any offset); invalid when none could be made (MetadataError says why).
    UniqueFd Metadata;
    std::uint32_t MetadataError = ERROR_ACCESS_DENIED;
    // Whether the volume is mounted now; sets the last error when it is not.
    std::function<bool()> IsMounted;
    MetadataIsolation Isolation = MetadataIsolation::Auto;
  };
  explicit VolumeFile(Parts parts);

  [[nodiscard]] bool SetFilePointer(std::int64_t offset) override { return device_->SetFilePointer(offset); }
  [[nodiscard]] bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) override {
    return device_->ReadFile(buffer, bytesRead);
  }
  [[nodiscard]] bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     std::uint32_t& bytesReturned) override;
  [[nodiscard]] std::optional<std::uint32_t> QueueDepth() override { return device_->QueueDepth(); }
  [[nodiscard]] std::unique_ptr<QueuedReader> OpenQueuedReader(std::uint32_t depth, std::uint32_t maxBytes) override {
    return device_->OpenQueuedReader(depth, maxBytes);
  }

  [[nodiscard]] File& Device() { return *device_; }
  // Why the last bitmap request failed, in one line (empty when it did not, or when the
  // file system simply has no bitmap reader).
  [[nodiscard]] const std::string& FailureText() const { return why_; }

 private:
  [[nodiscard]] AllocationBitmap* Bitmap();
  [[nodiscard]] bool VolumeBitmap(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t& returned);
  [[nodiscard]] bool NtfsData(std::span<std::uint8_t> out, std::uint32_t& returned);
  [[nodiscard]] bool PointerBase(std::span<std::uint8_t> out, std::uint32_t& returned);
  [[nodiscard]] bool AddressMap(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t& returned);

  FileHandle device_;
  UniqueFd metadata_;
  std::uint32_t metadataError_;
  std::function<bool()> isMounted_;
  MetadataIsolation isolation_;
  std::uint64_t volumeBytes_ = 0;
  dev_t volumeDev_ = 0;
  bool opened_ = false;  // the bitmap was asked for once, whatever came of it
  std::uint32_t openError_ = ERROR_SUCCESS;
  std::unique_ptr<AllocationBitmap> bitmap_;
  std::optional<BtrfsChunkMap> chunkMap_;  // read on the first address-map request, once
  std::string why_;
};

// A read-only descriptor of what `fd` refers to, without O_DIRECT, on its own open file
// description (so the O_DIRECT reads of `fd` are untouched); invalid with errno set.
[[nodiscard]] UniqueFd ReopenBuffered(int fd);

}  // namespace platform::linux_backend
