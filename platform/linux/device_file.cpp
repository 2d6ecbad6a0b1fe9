/*
 * Holds one read-only descriptor of a disk or partition and answers sector reads and control
 * requests with it, helped by sysfs counters and the shared cache of disk contents.
 * DeviceIoControl picks a handler by code; the handler checks the output size, gathers the values
 * and copies a fixed structure out. DiskBytes feeds the geometry, the media types and the layout,
 * and a capacity of 0 is treated there as no medium. Pass-through codes go to AnswerPassThrough
 * with the descriptor and the target's transport details.
 */
#include "platform/linux/device_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/layouts.h"
#include "platform/linux/aio_reader.h"
#include "platform/linux/disk_counters.h"
#include "platform/linux/partition_layout.h"
#include "platform/linux/pass_through.h"
#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

namespace {

constexpr std::uint32_t kHeads = 255;
constexpr std::uint32_t kSectorsPerTrack = 63;
constexpr std::uint32_t kFileDeviceCdRom = 2;
constexpr std::uint32_t kFileDeviceDisk = 7;
constexpr std::uint32_t kMediaCurrentlyMounted = 0x80000000u;

// Returns false so that a handler can set the last error and leave in one statement.
bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

// Copies the raw bytes of the value, so T must be trivially copyable; the caller's buffer needs no
// particular alignment. On a short buffer nothing is written and the count is left as it was.
template <typename T>
bool Answer(const T& value, std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (out.size() < sizeof(T)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out.data(), &value, sizeof(T));
  returned = sizeof(T);
  return true;
}

PartitionInformation ToPartitionInformation(const LayoutEntry& e) {
  PartitionInformation p{};
  p.StartingOffset = e.StartingOffset;
  p.PartitionLength = e.PartitionLength;
  // Counted in 512-byte units whatever the disk's own sector size: a partition starting at
  // 1,048,576 bytes has 2048 hidden sectors.
  p.HiddenSectors = static_cast<std::uint32_t>(e.StartingOffset / 512);
  p.PartitionNumber = e.PartitionNumber;
  p.PartitionType = e.PartitionType;
  p.BootIndicator = e.BootIndicator ? 1 : 0;
  p.RecognizedPartition = e.Recognized ? 1 : 0;
  return p;
}

}  // namespace

std::unique_ptr<DeviceFile> DeviceFile::Open(const DeviceTarget& target) {
  // O_DIRECT goes past the page cache, and in return puts alignment demands on the buffer, offset
  // and length of a read.
  int flags = O_RDONLY | O_DIRECT | O_CLOEXEC;
  if (target.Optical) flags |= O_NONBLOCK;  // an empty tray must not fail the open
  UniqueFd fd(::open(target.DevNode.c_str(), flags));
  if (!fd.Valid()) {
    SetLastError(ErrorOfErrno(errno));
    return nullptr;
  }
  std::uint64_t bytes = 0;
  // A size that cannot be read does not fail the open; it is kept as 0, the value DiskBytes falls
  // back to for a whole disk.
  if (::ioctl(fd.Get(), BLKGETSIZE64, &bytes) != 0) bytes = 0;
  return std::unique_ptr<DeviceFile>(new DeviceFile(target, std::move(fd), bytes));
}

// Members are initialised in the order of their declaration, so target_ and fd_ must stay declared
// before reader_ and counters_, which are built from them. The parameters have been moved from by
// then, hence the use of the members.
DeviceFile::DeviceFile(DeviceTarget target, UniqueFd fd, std::uint64_t bytes)
    : target_(std::move(target)), fd_(std::move(fd)), bytes_(bytes),
      reader_(fd_.Get(), target_.Disk),
      counters_(target_.StatDir, target_.DeviceNumber) {}

bool DeviceFile::SetFilePointer(std::int64_t offset) { return reader_.SetFilePointer(offset); }

bool DeviceFile::ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) {
  return reader_.ReadFile(buffer, bytesRead);
}

// The capacity of the whole disk, also for a volume. A disk is asked again on each call because
// its medium may have changed since the open. A volume's descriptor would give the partition's
// size, so the disk's sysfs size is used instead; it counts 512-byte sectors, so 2048 there means
// 1,048,576 bytes, and a missing attribute gives 0.
std::uint64_t DeviceFile::DiskBytes() const {
  if (!target_.IsVolume) {
    std::uint64_t now = 0;
    if (::ioctl(fd_.Get(), BLKGETSIZE64, &now) == 0) return now;
    return bytes_;
  }
  return ReadNumberAttribute(target_.Disk.SysBlockDir + "/size").value_or(0) * 512;
}

bool DeviceFile::DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                 std::uint32_t& bytesReturned) {
  // Cleared before the dispatch, so that a handler which fails early reports no bytes.
  bytesReturned = 0;
  switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: return Geometry(out, bytesReturned);
    case IOCTL_STORAGE_GET_MEDIA_TYPES: return MediaTypes(out, bytesReturned);
    case IOCTL_DISK_GET_DRIVE_LAYOUT: return DriveLayout(out, bytesReturned);
    case IOCTL_DISK_GET_PARTITION_INFO: return PartitionInfo(out, bytesReturned);
    case IOCTL_DISK_PERFORMANCE: return Performance(out, bytesReturned);
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: return DeviceNumber(out, bytesReturned);
    case IOCTL_SCSI_PASS_THROUGH:
    case SMART_GET_VERSION:
    case SMART_RCV_DRIVE_DATA:
    case SMART_SEND_DRIVE_COMMAND:
    case IOCTL_IDE_PASS_THROUGH: {
      // The descriptor is lent for this request and fd_ goes on owning it. The braces around the
      // case are needed because the jump to default must not cross the initialisation of this
      // variable.
      PassThroughDevice device;
      device.Fd = fd_.Get();
      device.Bus = target_.Bus;
      device.Scsi = target_.Scsi;
      device.AtaPort = target_.AtaPort;
      device.Removable = target_.Removable;
      device.Optical = target_.Optical;
      device.Vendor = target_.Vendor;
      device.Product = target_.Product;
      device.Revision = target_.Revision;
      device.Disk = target_.Disk;
      return AnswerPassThrough(device, code, in, out, bytesReturned);
    }
    default: return Fail(ERROR_INVALID_FUNCTION);
  }
}

// The fixed 255-head, 63-sector translation of the capacity in 512-byte sectors.
bool DeviceFile::Geometry(std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (out.size() < sizeof(DiskGeometry)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::uint64_t bytes = DiskBytes();
  if (bytes == 0) return Fail(ERROR_NOT_READY);  // no medium
  DiskGeometry g{};
  // A cylinder is 255 * 63 = 16,065 sectors and the division rounds down. A disk of
  // 1,000,204,886,016 bytes has 1,953,525,168 sectors, which makes 121,601 cylinders and leaves
  // 5,103 sectors out, so multiplying the geometry back can give less than the true capacity.
  g.Cylinders = static_cast<std::int64_t>(bytes / 512 / (kHeads * kSectorsPerTrack));
  g.MediaType = target_.Removable || target_.Optical ? MEDIA_REMOVABLE : MEDIA_FIXED;
  g.TracksPerCylinder = kHeads;
  g.SectorsPerTrack = kSectorsPerTrack;
  g.BytesPerSector = 512;
  return Answer(g, out, returned);
}

bool DeviceFile::MediaTypes(std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (out.size() < sizeof(GetMediaTypes)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  DiskGeometry g{};
  std::uint32_t ignored = 0;
  // Runs the geometry request into a local structure, so both answers agree. The local buffer is
  // large enough, which leaves the missing medium as the reason to fail, and Geometry has then set
  // the last error.
  if (!Geometry(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&g), sizeof g), ignored)) return false;
  GetMediaTypes m{};
  m.DeviceType = target_.Optical ? kFileDeviceCdRom : kFileDeviceDisk;
  m.MediaInfoCount = 1;
  m.Cylinders = g.Cylinders.get();
  m.MediaType = g.MediaType.get();
  m.TracksPerCylinder = g.TracksPerCylinder.get();
  m.SectorsPerTrack = g.SectorsPerTrack.get();
  m.BytesPerSector = g.BytesPerSector.get();
  m.NumberMediaSides = 1;
  // Holds here because Geometry has already refused a capacity of 0.
  m.MediaCharacteristics = kMediaCurrentlyMounted;
  return Answer(m, out, returned);
}

// The partition table of the disk; a volume answers with the layout of its disk. Entries
// that do not fit are left out and the request fails with ERROR_INSUFFICIENT_BUFFER.
bool DeviceFile::DriveLayout(std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (out.size() < sizeof(DriveLayoutHeader)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const auto layout = LayoutOfDisk();
  if (!layout) return false;
  DriveLayoutHeader h{};
  // The full number of entries, stored before any of them is copied: a caller whose buffer turns
  // out too small can read it and work out the size to ask with next.
  h.PartitionCount = static_cast<std::uint32_t>(layout->Entries.size());
  h.Signature = layout->Signature;
  StoreStruct(out, h);
  std::size_t offset = sizeof h;
  for (const auto& e : layout->Entries) {
    // With room for the header and two of three entries, both are copied, the count returned ends
    // after the second, and the request still fails.
    if (offset + sizeof(PartitionInformation) > out.size()) {
      returned = static_cast<std::uint32_t>(offset);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    StoreStruct(out, ToPartitionInformation(e), offset);
    offset += sizeof(PartitionInformation);
  }
  returned = static_cast<std::uint32_t>(offset);
  return true;
}

bool DeviceFile::PartitionInfo(std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (out.size() < sizeof(PartitionInformation)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  LayoutEntry entry;
  if (!target_.IsVolume) {
    entry.PartitionLength = static_cast<std::int64_t>(DiskBytes());  // partition 0: the whole disk
  } else {
    // The target's own values serve when the layout cannot be read or lists no such partition.
    // When the table has the number, its entry replaces them as a whole and brings the type and
    // boot flag as well.
    entry.StartingOffset = target_.StartingOffset;
    entry.PartitionLength = target_.Length;
    entry.PartitionNumber = target_.PartitionNumber;
    if (const auto layout = LayoutOfDisk()) {
      const auto it = std::find_if(layout->Entries.begin(), layout->Entries.end(), [&](const LayoutEntry& e) {
        return e.PartitionNumber == target_.PartitionNumber;
      });
      if (it != layout->Entries.end()) entry = *it;
    }
  }
  return Answer(ToPartitionInformation(entry), out, returned);
}

// The disk's layout as read once for its present state; the last error says why not.
std::optional<DiskLayout> DeviceFile::LayoutOfDisk() {
  // Tested before the contents are asked for, so an empty drive reports not ready and not a failed
  // table read.
  if (DiskBytes() == 0) {
    SetLastError(ERROR_NOT_READY);
    return std::nullopt;
  }
  const auto content = target_.Contents ? target_.Contents->ForName(target_.DiskName) : nullptr;
  if (!content) {
    // Without a cache the volume belongs to no listed disk and the request is unsupported; a cache
    // that has nothing under this name means the disk has gone.
    SetLastError(target_.Contents ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_FUNCTION);
    return std::nullopt;
  }
  auto layout = content->Layout();
  if (!layout) SetLastError(ERROR_CRC);  // the table's sectors could not be read
  return layout;
}

bool DeviceFile::Performance(std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (out.size() < sizeof(DiskPerformance)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const auto perf = counters_.Read();
  if (!perf) return Fail(DiskIsGone(target_.Disk) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_FUNCTION);
  return Answer(*perf, out, returned);
}

std::optional<std::uint32_t> DeviceFile::QueueDepth() {
  const auto inFlight = counters_.InFlight();
  // The test is for a missing value: an idle disk with 0 requests in flight is a normal answer.
  if (!inFlight) SetLastError(DiskIsGone(target_.Disk) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_FUNCTION);
  return inFlight;
}

std::unique_ptr<QueuedReader> DeviceFile::OpenQueuedReader(std::uint32_t depth, std::uint32_t maxBytes) {
  return OpenDiskQueuedReader(fd_.Get(), target_.Disk, depth, maxBytes);
}

// Uses the target alone, so CounterFile can call it with no descriptor. A volume that fills the
// whole disk gets partition 0, the same as the disk itself.
StorageDeviceNumber StorageDeviceNumberOf(const DeviceTarget& target) {
  StorageDeviceNumber n{};
  n.DeviceType = target.Optical ? kFileDeviceCdRom : kFileDeviceDisk;
  n.DeviceNumber = target.DeviceNumber;
  n.PartitionNumber = target.IsVolume ? target.PartitionNumber : 0;
  return n;
}

bool DeviceFile::DeviceNumber(std::span<std::uint8_t> out, std::uint32_t& returned) {
  return Answer(StorageDeviceNumberOf(target_), out, returned);
}

}  // namespace platform::linux_backend
