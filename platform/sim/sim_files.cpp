/*
 * Implements the open handles of the simulated machine: for a disk, for a volume that reads
 * through its partition, and for a file that is on the host or merely declared. A control request
 * enters at SimFile::DeviceIoControl, which locks the shared SimState, records the request, lets a
 * failure rule answer first and otherwise asks the handle's Respond, which picks one of the answer
 * functions. Reads hold the lock only while deciding what may be read, and move the bytes after
 * releasing it. Each handle keeps its own position, which advances by the bytes a successful read
 * delivered.
 */
#include "platform/sim/sim_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/sim/ata_responder.h"
#include "platform/sim/request_names.h"
#include "platform/sim/sim_moves.h"
#include "platform/sim/sim_queued_reader.h"
#include "platform/sim/volume_bitmap.h"

namespace platform::sim {

namespace {

constexpr std::uint32_t kFileDeviceCdRom = 2;
constexpr std::uint32_t kFileDeviceDisk = 7;
constexpr std::uint32_t kErrorNegativeSeek = 131;

// The outcome of answering one request while the machine's lock is held.
struct Answer {
  bool ok = false;
  std::uint32_t error = 0;
  // Passed on to the caller even when ok is false: ERROR_MORE_DATA comes with the count of bytes
  // that did fit.
  std::uint32_t returned = 0;
};

Answer Ok(std::uint32_t returned) { return {true, 0, returned}; }
Answer Err(std::uint32_t error, std::uint32_t returned = 0) { return {false, error, returned}; }

// Stores a fixed answer, or fails when the caller's buffer is too small for it.
template <typename T>
Answer Give(std::span<std::uint8_t> out, const T& value) {
  // Tested before storing, so a buffer that is too small is left untouched. A larger one is fine,
  // and the count returned is still sizeof(T).
  if (out.size() < sizeof(T)) return Err(ERROR_INSUFFICIENT_BUFFER);
  StoreStruct(out, value);
  return Ok(sizeof(T));
}

PartitionInformation ToInfo(const PartitionSpec& p) {
  PartitionInformation info{};
  info.StartingOffset = p.startingOffset;
  info.PartitionLength = p.partitionLength;
  info.HiddenSectors = p.hiddenSectors;
  info.PartitionNumber = p.partitionNumber;
  info.PartitionType = p.partitionType;
  info.BootIndicator = p.bootIndicator ? 1 : 0;
  info.RecognizedPartition = p.recognizedPartition ? 1 : 0;
  info.RewritePartition = 0;
  return info;
}

DiskGeometry ToGeometry(const GeometrySpec& g) {
  DiskGeometry out{};
  out.Cylinders = g.cylinders;
  out.MediaType = g.mediaType;
  // Each head serves one track of a cylinder, so the number of heads is the number of tracks per
  // cylinder.
  out.TracksPerCylinder = g.heads;
  out.SectorsPerTrack = g.sectorsPerTrack;
  out.BytesPerSector = g.bytesPerSector;
  return out;
}

Answer AnswerLayout(const DiskSpec& disk, std::span<std::uint8_t> out) {
  // The medium comes first: a drive without one reports not ready whether or not a layout is
  // described.
  if (!disk.mediumPresent) return Err(ERROR_NOT_READY);
  if (!disk.layout) return Err(ERROR_INVALID_FUNCTION);
  const auto& l = *disk.layout;
  // The header plus one entry per partition, packed without gaps. Success is reported only when
  // out has room for all of it, and an empty partition list still needs the header.
  const std::size_t needed = sizeof(DriveLayoutHeader) + l.partitions.size() * sizeof(PartitionInformation);
  DriveLayoutHeader header{};
  header.PartitionCount = static_cast<std::uint32_t>(l.partitions.size());
  header.Signature = l.signature;
  StoreStruct(out, header);
  for (std::size_t i = 0; i < l.partitions.size(); ++i)
    StoreStruct(out, ToInfo(l.partitions[i]), sizeof(DriveLayoutHeader) + i * sizeof(PartitionInformation));
  if (out.size() < needed) return Err(ERROR_INSUFFICIENT_BUFFER);
  return Ok(static_cast<std::uint32_t>(needed));
}

Answer AnswerGeometry(const DiskSpec& disk, std::span<std::uint8_t> out) {
  if (!disk.mediumPresent) return Err(ERROR_NOT_READY);
  if (!disk.geometry) return Err(ERROR_INVALID_FUNCTION);
  return Give(out, ToGeometry(*disk.geometry));
}

// Unlike geometry and layout, this is answered without a medium too, since mediumPresent is not
// consulted.
Answer AnswerMediaTypes(const DiskSpec& disk, std::span<std::uint8_t> out) {
  if (!disk.mediaTypes) return Err(ERROR_INVALID_FUNCTION);
  const auto& m = *disk.mediaTypes;
  GetMediaTypes answer{};
  answer.DeviceType = m.deviceType;
  answer.MediaInfoCount = 1;
  answer.Cylinders = m.geometry.cylinders;
  answer.MediaType = m.geometry.mediaType;
  answer.TracksPerCylinder = m.geometry.heads;
  answer.SectorsPerTrack = m.geometry.sectorsPerTrack;
  answer.BytesPerSector = m.geometry.bytesPerSector;
  answer.NumberMediaSides = m.numberMediaSides;
  answer.MediaCharacteristics = m.mediaCharacteristics;
  return Give(out, answer);
}

Answer AnswerDeviceNumber(const DiskSpec& disk, std::uint32_t partition, std::span<std::uint8_t> out) {
  StorageDeviceNumber n{};
  // Every interface class other than CdRom is reported as a disk.
  n.DeviceType = disk.interfaceClass == InterfaceClass::CdRom ? kFileDeviceCdRom : kFileDeviceDisk;
  n.DeviceNumber = disk.deviceNumber;
  n.PartitionNumber = partition;
  return Give(out, n);
}

// SCSI pass-through of INQUIRY: the driver copies the request structure back with the
// device's address and the data at DataBufferOffset.
Answer AnswerScsi(const DiskSpec& disk, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (!disk.inquiry) return Err(ERROR_INVALID_FUNCTION);
  if (in.size() < sizeof(ScsiPassThrough)) return Err(ERROR_INVALID_PARAMETER);
  // A working copy of the request: the changes below reach the caller only when it is stored at
  // the end, in front of the data.
  auto spt = LoadStruct<ScsiPassThrough>(in);
  if (spt.Length != sizeof(ScsiPassThrough) || spt.CdbLength == 0 || spt.CdbLength > 16)
    return Err(ERROR_INVALID_PARAMETER);
  // Widened to 64 bits for the range check. In 32 bits an offset of 0xFFFFFFF0 plus a length of
  // 0x20 would wrap to 0x10 and seem to fit.
  const std::uint64_t dataOffset = spt.DataBufferOffset;
  const std::uint64_t dataLength = spt.DataTransferLength;
  // The data must also start behind the request structure, or storing that structure at the end
  // would overwrite it. With a length of 0 the offset is not checked here.
  if (out.size() < sizeof(ScsiPassThrough) || (dataLength > 0 && dataOffset + dataLength > out.size()) ||
      (dataLength > 0 && dataOffset < sizeof(ScsiPassThrough)))
    return Err(ERROR_INVALID_PARAMETER);
  spt.PathId = disk.inquiry->pathId;
  spt.TargetId = disk.inquiry->targetId;
  spt.Lun = disk.inquiry->lun;
  // 0x12 is INQUIRY. Bit 0 of the next byte asks for a vital product data page, which the
  // description does not hold, so such a request is refused like any other command.
  const bool inquiry = spt.Cdb[0] == 0x12 && (spt.Cdb[1] & 0x01) == 0;
  std::uint32_t transferred = 0;
  if (inquiry && spt.DataIn == SCSI_IOCTL_DATA_IN) {
    // The allocation length is big-endian: bytes 0x00 and 0x24 give 36. The smallest of the three
    // sizes wins, so with 96 answer bytes and room for 64, 36 are copied.
    const std::size_t allocation = (static_cast<std::size_t>(spt.Cdb[3]) << 8) | spt.Cdb[4];
    const auto& data = disk.inquiry->data;
    transferred = static_cast<std::uint32_t>(std::min({allocation, data.size(), static_cast<std::size_t>(dataLength)}));
    std::memcpy(out.data() + dataOffset, data.data(), transferred);
    spt.ScsiStatus = 0;
  } else {
    // Anything else is an illegal request: CHECK CONDITION with fixed-format sense data.
    spt.ScsiStatus = 0x02;
    const std::uint64_t senseOffset = spt.SenseInfoOffset;
    // Sense data is optional: it is written only if it lies behind the structure, fits in out and
    // reaches past byte 12, the last one set below. Otherwise ScsiStatus alone reports the
    // refusal.
    if (spt.SenseInfoLength >= 14 && senseOffset + spt.SenseInfoLength <= out.size() &&
        senseOffset >= sizeof(ScsiPassThrough)) {
      std::uint8_t* sense = out.data() + senseOffset;
      std::memset(sense, 0, spt.SenseInfoLength);
      sense[0] = 0x70;
      sense[2] = 0x05;   // ILLEGAL REQUEST
      // Additional length: ten more bytes follow byte 7, which makes the usual 18 of fixed-format
      // sense data.
      sense[7] = 0x0A;
      sense[12] = 0x24;  // INVALID FIELD IN CDB
    }
  }
  spt.DataTransferLength = transferred;
  StoreStruct(out, spt);
  // A refused command still counts as a successful request, so callers have to look at ScsiStatus
  // and not only at the result of DeviceIoControl.
  return Ok(static_cast<std::uint32_t>(std::max<std::uint64_t>(sizeof(ScsiPassThrough), dataOffset + transferred)));
}

Answer AnswerBitmap(const SimState& state, std::size_t volume, std::span<const std::uint8_t> in,
                    std::span<std::uint8_t> out) {
  const VolumeSpec& v = state.desc.volumes[volume];
  if (in.size() < 8) return Err(ERROR_INVALID_PARAMETER);
  // The input is the cluster to start from, as a 64-bit little-endian number.
  const std::int64_t asked = ReadLe<std::int64_t>(in.data(), 0);
  if (asked < 0 || asked >= v.totalClusters) return Err(ERROR_INVALID_PARAMETER);
  // Also keeps the subtraction that yields room below from wrapping.
  if (out.size() < sizeof(VolumeBitmapHeader)) return Err(ERROR_INSUFFICIENT_BUFFER);
  // With 100 clusters and 21 asked for, start is 16, BitmapSize is 84 and 11 bytes are needed, the
  // last of them only partly used.
  const std::int64_t start = asked & ~std::int64_t{7};  // the bitmap starts on a byte boundary
  VolumeBitmapHeader header{};
  header.StartingLcn = start;
  header.BitmapSize = v.totalClusters - start;
  StoreStruct(out, header);
  const std::int64_t bytesNeeded = (v.totalClusters - start + 7) / 8;
  const std::int64_t room = static_cast<std::int64_t>(out.size() - sizeof(VolumeBitmapHeader));
  const std::int64_t n = std::min(bytesNeeded, room);
  // start is a multiple of 8, so start / 8 is exactly the byte holding its bit. The bytes come
  // from the running state, because moves can change the bitmap.
  for (std::int64_t i = 0; i < n; ++i)
    out[sizeof(VolumeBitmapHeader) + static_cast<std::size_t>(i)] = state.CurrentBitmapByte(volume, start / 8 + i);
  const auto returned = static_cast<std::uint32_t>(sizeof(VolumeBitmapHeader) + static_cast<std::size_t>(n));
  // The caller goes on from StartingLcn plus the bits received: 4 bytes from cluster 16 lead to
  // 48. BitmapSize counts all clusters up to the end of the volume, not just those delivered.
  if (n < bytesNeeded) return Err(ERROR_MORE_DATA, returned);
  return Ok(returned);
}

Answer AnswerNtfsData(const VolumeSpec& v, const std::optional<PartitionSpec>& partition, std::span<std::uint8_t> out) {
  if (v.fileSystem != "NTFS") return Err(ERROR_INVALID_FUNCTION);
  // Without NTFS details the defaults stand: zeros for the MFT positions and 1024-byte file
  // records.
  const NtfsSpec ntfs = v.ntfs.value_or(NtfsSpec{});
  NtfsVolumeData d{};
  // The 32-bit serial fills both halves: 0x1234ABCD becomes 0x1234ABCD1234ABCD.
  d.VolumeSerialNumber = (static_cast<std::int64_t>(v.serial) << 32) | v.serial;
  // The partition's length decides when there is one. Otherwise sectors follow from clusters, 8
  // for each cluster of 4096 bytes.
  d.NumberSectors = partition ? partition->partitionLength / 512 : v.totalClusters * (v.bytesPerCluster / 512);
  d.TotalClusters = v.totalClusters;
  // Requires freeBytes to hold a value by now. A partly free cluster is not counted.
  d.FreeClusters = static_cast<std::int64_t>(*v.freeBytes / v.bytesPerCluster);
  d.TotalReserved = 0;
  d.BytesPerSector = 512;
  d.BytesPerCluster = v.bytesPerCluster;
  d.BytesPerFileRecordSegment = ntfs.bytesPerFileRecordSegment;
  // Whole clusters only: a 1024-byte record in 4096-byte clusters gives 0, and then just the size
  // in bytes is of use.
  d.ClustersPerFileRecordSegment = ntfs.bytesPerFileRecordSegment / v.bytesPerCluster;
  d.MftValidDataLength = ntfs.mftValidDataLength;
  d.MftStartLcn = ntfs.mftStartLcn;
  d.Mft2StartLcn = ntfs.mft2StartLcn;
  d.MftZoneStart = ntfs.mftZoneStart;
  d.MftZoneEnd = ntfs.mftZoneEnd;
  return Give(out, d);
}

// A simulated btrfs volume answers an address map as a real one does; its declared cluster
// numbers are the volume's own offsets, so the map is one plain run over the whole volume.
Answer AnswerAddressMap(const VolumeSpec& v, const std::optional<PartitionSpec>& partition,
                        std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (v.fileSystem != "btrfs") return Err(ERROR_INVALID_FUNCTION);
  if (!v.mounted) return Err(ERROR_NOT_READY);
  if (in.size() < 8) return Err(ERROR_INVALID_PARAMETER);
  const std::int64_t asked = ReadLe<std::int64_t>(in.data(), 0);
  if (asked < 0) return Err(ERROR_INVALID_PARAMETER);
  // Room for one entry is required up front, even if the address turns out to lie past the end and
  // no entry is stored.
  if (out.size() < sizeof(AddressMapHeader) + sizeof(AddressMapEntry)) return Err(ERROR_INSUFFICIENT_BUFFER);
  // Rounded down to whole sectors: 1000000 bytes become 999936.
  const std::int64_t bytes =
      (partition ? partition->partitionLength : v.totalClusters * std::int64_t{v.bytesPerCluster}) / 512 * 512;
  AddressMapHeader h{};
  h.StartingAddress = asked;
  // An address inside the volume gets the whole run from 0, not a run starting at the address.
  // Past the end the map is empty and StartingAddress repeats what was asked.
  if (asked < bytes && bytes > 0) {
    h.EntryCount = 1;
    h.StartingAddress = 0;
    AddressMapEntry e{};
    e.Address = 0;
    e.Length = bytes;
    e.Layout = ADDRESS_LAYOUT_PLAIN;
    e.CopyCount = 1;
    e.Copy[0] = 0;
    StoreStruct(out, e, sizeof(AddressMapHeader));
  }
  StoreStruct(out, h);
  return Ok(static_cast<std::uint32_t>(sizeof(AddressMapHeader) + h.EntryCount.get() * sizeof(AddressMapEntry)));
}

Answer AnswerRetrievalPointers(const std::vector<FileExtent>* extents, std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out) {
  if (in.size() < 8) return Err(ERROR_INVALID_PARAMETER);
  if (out.size() < sizeof(RetrievalPointersHeader)) return Err(ERROR_INSUFFICIENT_BUFFER);
  const std::int64_t asked = ReadLe<std::int64_t>(in.data(), 0);
  // A file without known extents answers like one whose end has been passed. The last nextVcn is
  // the file's length in clusters, so passing this test also guarantees that the search below
  // stops.
  if (!extents || extents->empty() || asked < 0 || asked >= extents->back().nextVcn) return Err(kErrorHandleEof);
  const auto& list = *extents;
  std::size_t first = 0;
  while (list[first].nextVcn <= asked) ++first;
  // An extent begins where the one before ends. With nextVcn values 10, 25 and 40, asking for 12
  // finds the second extent and reports 10 as the start, not 12.
  const std::int64_t startVcn = first == 0 ? 0 : list[first - 1].nextVcn;
  const std::size_t room = (out.size() - sizeof(RetrievalPointersHeader)) / sizeof(RetrievalExtent);
  // May be 0 when out holds only the header; the answer is then ERROR_MORE_DATA with no extents.
  const std::size_t count = std::min(room, list.size() - first);
  RetrievalPointersHeader header{};
  header.ExtentCount = static_cast<std::uint32_t>(count);
  header.StartingVcn = startVcn;
  StoreStruct(out, header);
  for (std::size_t i = 0; i < count; ++i) {
    RetrievalExtent e{};
    e.NextVcn = list[first + i].nextVcn;
    e.Lcn = list[first + i].lcn;
    StoreStruct(out, e, sizeof(RetrievalPointersHeader) + i * sizeof(RetrievalExtent));
  }
  const auto returned = static_cast<std::uint32_t>(sizeof(RetrievalPointersHeader) + count * sizeof(RetrievalExtent));
  // The caller continues by asking for the NextVcn of the last extent it received.
  if (first + count < list.size()) return Err(ERROR_MORE_DATA, returned);
  return Ok(returned);
}

// The common part of every simulated handle: position, recording and failure rules.
class SimFile : public File {
 public:
  SimFile(std::shared_ptr<SimState> state, std::string path) : state_(std::move(state)), path_(std::move(path)) {}

  // Only a negative offset is refused. A position past the end is accepted here and is dealt with
  // by the next read.
  bool SetFilePointer(std::int64_t offset) override {
    if (offset < 0) {
      SetLastError(kErrorNegativeSeek);
      return false;
    }
    position_ = offset;
    SetLastError(ERROR_SUCCESS);
    return true;
  }

  bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       std::uint32_t& bytesReturned) override {
    bytesReturned = 0;
    Answer answer;
    {
      std::lock_guard lock(state_->mutex);
      // Recorded before the failure rules are tried, so refused requests appear in the record as
      // well.
      state_->Record(path_, code, in, out.size());
      const auto regs = PickRegisters(code, in);
      // A matching rule replaces the answer altogether. Respond is not called, so the request
      // changes nothing, neither the performance counters nor a file's extents.
      if (auto e = state_->Failure(*Rules(), ControlCodeName(code), regs.command, regs.features)) {
        answer = Err(*e);
      } else {
        answer = Respond(code, in, out);
      }
    }
    bytesReturned = answer.returned;
    SetLastError(answer.ok ? ERROR_SUCCESS : answer.error);
    return answer.ok;
  }

 protected:
  // Called with the lock held.
  virtual Answer Respond(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
  // Called with the lock held and dereferenced without a test, so it must never return null.
  virtual const std::vector<FailureRule>* Rules() const = 0;

  std::shared_ptr<SimState> state_;
  std::string path_;
  // In bytes from the start of the disk, volume or file. The mutex does not cover it, so one
  // handle must not be read and moved by two threads at once.
  std::int64_t position_ = 0;
};

class DiskFile final : public SimFile {
 public:
  DiskFile(std::shared_ptr<SimState> state, std::string path, std::size_t disk)
      : SimFile(std::move(state), std::move(path)), disk_(disk) {}

  bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) override {
    ReadPlan plan;
    {
      std::lock_guard lock(state_->mutex);
      plan = state_->PlanDiskRead(disk_, position_, buffer.size());
    }
    // Runs after the lock is released, so a slow read does not hold up requests on other handles.
    const bool ok = ExecuteRead(plan, position_, buffer, bytesRead);
    if (ok) position_ += bytesRead;
    return ok;
  }

  std::unique_ptr<QueuedReader> OpenQueuedReader(std::uint32_t depth, std::uint32_t maxBytes) override {
    // Queued reads do not use position_: the reader is given the disk and its limits, not this
    // handle's place.
    if (depth == 0 || maxBytes == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return std::make_unique<SimQueuedReader>(state_, disk_, depth, maxBytes);
  }

 private:
  Answer Respond(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    const auto& disk = state_->desc.disks[disk_];
    // Comes before the switch, so a disk that is gone gives the same error for every code, even an
    // unknown one.
    if (!state_->DiskPresent(disk_)) return Err(ERROR_DEVICE_NOT_CONNECTED);
    switch (code) {
      case IOCTL_DISK_GET_DRIVE_GEOMETRY: return AnswerGeometry(disk, out);
      case IOCTL_STORAGE_GET_MEDIA_TYPES: return AnswerMediaTypes(disk, out);
      case IOCTL_DISK_GET_DRIVE_LAYOUT: return AnswerLayout(disk, out);
      case IOCTL_DISK_GET_PARTITION_INFO: {
        if (!disk.mediumPresent) return Err(ERROR_NOT_READY);
        PartitionSpec whole;  // a disk handle stands for partition 0, the whole disk
        whole.partitionLength = disk.sizeSectors * 512;
        whole.recognizedPartition = false;
        return Give(out, ToInfo(whole));
      }
      case IOCTL_DISK_PERFORMANCE: {
        // Give makes the same test, but only after NextPerformance has run. Testing first keeps a
        // call with a short buffer from using up one of the successive answers.
        if (out.size() < sizeof(DiskPerformance)) return Err(ERROR_INSUFFICIENT_BUFFER);
        return Give(out, state_->NextPerformance(disk_, std::nullopt));
      }
      case IOCTL_STORAGE_GET_DEVICE_NUMBER: return AnswerDeviceNumber(disk, 0, out);
      case IOCTL_SCSI_PASS_THROUGH: return AnswerScsi(disk, in, out);
      case SMART_GET_VERSION:
      case SMART_SEND_DRIVE_COMMAND:
      case SMART_RCV_DRIVE_DATA:
      case IOCTL_IDE_PASS_THROUGH: {
        Answer a;
        std::uint32_t error = 0;
        // A disk without ATA details passes null. The SMART switch comes from the running state,
        // while the description stays as it was read.
        a.ok = AnswerAtaRequest(disk.ata ? &*disk.ata : nullptr, state_->disks[disk_].smartEnabled, code, in, out,
                                a.returned, error);
        a.error = error;
        return a;
      }
      default: return Err(ERROR_INVALID_FUNCTION);
    }
  }
  const std::vector<FailureRule>* Rules() const override { return &state_->desc.disks[disk_].failures; }

  std::size_t disk_;
};

class VolumeFile final : public SimFile {
 public:
  VolumeFile(std::shared_ptr<SimState> state, std::string path, std::size_t volume)
      : SimFile(std::move(state), std::move(path)), volume_(volume) {}

  // A volume reads its partition's bytes from its disk.
  bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) override {
    ReadPlan plan;
    std::int64_t diskOffset = 0;
    {
      std::lock_guard lock(state_->mutex);
      const auto& v = state_->desc.volumes[volume_];
      const auto partition = state_->VolumePartition(volume_);
      if (!state_->VolumePresent(volume_)) {
        plan.error = ERROR_DEVICE_NOT_CONNECTED;
      } else if (!v.disk || !partition) {
        plan.error = ERROR_INVALID_FUNCTION;
      } else if (auto e = state_->Failure(v.failures, "ReadFile")) {
        plan.error = *e;
      } else if (position_ >= partition->partitionLength) {
        plan.ok = true;  // at or past the volume's end: nothing to read
      } else {
        const std::int64_t left = partition->partitionLength - position_;
        // Cuts the read at the end of the partition so it cannot run into the next one: with 10240
        // bytes in the partition and position 8192, a 4096-byte buffer gets 2048.
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), left));
        // position_ counts from the volume's start and diskOffset from the disk's: a partition at
        // 32256 read at 8192 gives 40448.
        diskOffset = partition->startingOffset + position_;
        plan = state_->PlanDiskRead(*v.disk, diskOffset, size);
        // Cutting at the end of a partition of uneven length can leave a size the disk refuses. If
        // the caller's own size was whole sectors, the read is tried again with the whole sectors
        // left, 1024 of 1300 bytes. A size that was uneven from the start keeps its error.
        if (!plan.ok && plan.error == ERROR_INVALID_PARAMETER && size != buffer.size() && buffer.size() % 512 == 0)
          plan = state_->PlanDiskRead(*v.disk, diskOffset, size - size % 512);
      }
    }
    const bool ok = ExecuteRead(plan, diskOffset, buffer, bytesRead);
    if (ok) position_ += bytesRead;
    return ok;
  }

 private:
  Answer Respond(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    const auto& v = state_->desc.volumes[volume_];
    // Presence is tested before readiness, so a volume that is gone is reported as disconnected
    // and not as not ready.
    if (!state_->VolumePresent(volume_)) return Err(ERROR_DEVICE_NOT_CONNECTED);
    if (!v.ready) return Err(ERROR_NOT_READY);
    // Stays null for a volume without a disk; each disk request below has to test it.
    const DiskSpec* disk = v.disk ? &state_->desc.disks[*v.disk] : nullptr;
    switch (code) {
      // Disk requests sent to a volume are answered by the disk that holds it.
      case IOCTL_DISK_GET_DRIVE_LAYOUT: return disk ? AnswerLayout(*disk, out) : Err(ERROR_INVALID_FUNCTION);
      case IOCTL_DISK_GET_DRIVE_GEOMETRY: return disk ? AnswerGeometry(*disk, out) : Err(ERROR_INVALID_FUNCTION);
      case IOCTL_STORAGE_GET_MEDIA_TYPES: return disk ? AnswerMediaTypes(*disk, out) : Err(ERROR_INVALID_FUNCTION);
      case IOCTL_DISK_GET_PARTITION_INFO: {
        const auto p = state_->VolumePartition(volume_);
        return p ? Give(out, ToInfo(*p)) : Err(ERROR_INVALID_FUNCTION);
      }
      case IOCTL_DISK_PERFORMANCE:
        // Besides refusing the request, this guarantees a non-empty list below, where list.size()
        // - 1 would otherwise wrap.
        if (!disk && v.performance.empty()) return Err(ERROR_INVALID_FUNCTION);
        if (out.size() < sizeof(DiskPerformance)) return Err(ERROR_INSUFFICIENT_BUFFER);
        if (!disk) {
          // A volume without a disk reports its own counters only.
          const auto& list = v.performance;
          auto& index = state_->volumes[volume_].performanceIndex;
          // Each query takes the next sample and the last one repeats: three samples are answered
          // as 0, 1, 2, 2 and so on.
          const auto& s = list[std::min(index++, list.size() - 1)];
          DiskPerformance p{};
          p.BytesRead = s.bytesRead.value_or(0);
          p.BytesWritten = s.bytesWritten.value_or(0);
          p.ReadTime = s.readTime.value_or(0);
          p.WriteTime = s.writeTime.value_or(0);
          p.IdleTime = s.idleTime.value_or(0);
          p.ReadCount = s.readCount.value_or(0);
          p.WriteCount = s.writeCount.value_or(0);
          p.QueueDepth = s.queueDepth.value_or(0);
          p.SplitCount = s.splitCount.value_or(0);
          // From milliseconds to units of 100 nanoseconds: 5 ms become 50000.
          p.QueryTime = static_cast<std::int64_t>(state_->clockMs) * 10000;
          return Give(out, p);
        }
        return Give(out, state_->NextPerformance(*v.disk, volume_));
      case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        return disk ? AnswerDeviceNumber(*disk, v.partitionNumber, out) : Err(ERROR_INVALID_FUNCTION);
      // The result itself is the answer, so no bytes are returned.
      case FSCTL_IS_VOLUME_MOUNTED: return v.mounted ? Ok(0) : Err(ERROR_NOT_READY);
      case FSCTL_GET_VOLUME_BITMAP:
        if (!v.mounted) return Err(ERROR_NOT_READY);
        // A mounted volume without a file system name has no bitmap to report, which is a
        // different error from not being mounted.
        if (v.fileSystem.empty()) return Err(ERROR_UNRECOGNIZED_VOLUME);
        return AnswerBitmap(*state_, volume_, in, out);
      case FSCTL_GET_NTFS_VOLUME_DATA:
        if (!v.mounted) return Err(ERROR_NOT_READY);
        return AnswerNtfsData(v, state_->VolumePartition(volume_), out);
      case IOCTL_VOLUME_GET_ADDRESS_MAP: return AnswerAddressMap(v, state_->VolumePartition(volume_), in, out);
      case FSCTL_MOVE_FILE: {
        // Only a volume whose description allows it is ever changed, and only in memory.
        const std::uint32_t error = MoveFileOnVolume(*state_, volume_, in);
        return error == ERROR_SUCCESS ? Ok(0) : Err(error);
      }
      case FSCTL_GET_RETRIEVAL_POINTER_BASE:
        // Simulated cluster numbers count from the volume's first byte.
        if (!v.mounted) return Err(ERROR_NOT_READY);
        return Give(out, RetrievalPointerBase{});
      default: return Err(ERROR_INVALID_FUNCTION);
    }
  }
  const std::vector<FailureRule>* Rules() const override { return &state_->desc.volumes[volume_].failures; }

  std::size_t volume_;
};

class HostFile final : public SimFile {
 public:
  // Made with the machine's lock held: the handle's number is registered at once.
  HostFile(std::shared_ptr<SimState> state, std::string path, std::size_t volume, int fd, const DeclaredFile* declared)
      : SimFile(std::move(state), std::move(path)), volume_(volume), fd_(fd) {
    const auto& files = state_->desc.volumes[volume_].files;
    // declared must point into this same files vector, since the index is the distance from its
    // first element. The index then serves for both the description and the current extents.
    if (declared) declaredIndex_ = static_cast<std::size_t>(declared - files.data());
    // Not locked here because the caller already holds the mutex, and locking it twice from one
    // thread is not allowed.
    id_ = state_->nextFileId++;
    state_->openFiles[id_] = {volume_, declaredIndex_};
  }
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
    // Unlike the constructor, this takes the lock itself, so a handle must not be destroyed by a
    // thread that is holding it.
    std::lock_guard lock(state_->mutex);
    state_->openFiles.erase(id_);
  }

  // Numbers are never reused, so a closed handle's number names nothing.
  std::uint64_t Id() const override { return id_; }

  bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) override {
    bytesRead = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->VolumePresent(volume_)) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
      }
      if (auto e = state_->Failure(state_->desc.volumes[volume_].failures, "ReadFile")) {
        SetLastError(*e);
        return false;
      }
    }
    if (fd_ >= 0) {
      // pread takes its offset from position_ and leaves the descriptor's own position alone. At
      // the end of the file it gives 0, which counts as a successful read of nothing.
      const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(position_));
      if (got < 0) {
        SetLastError(ERROR_ACCESS_DENIED);  // a directory, or a host read error
        return false;
      }
      bytesRead = static_cast<std::uint32_t>(got);
    } else if (const DeclaredFile* declared = Declared(); declared && !declared->directory) {
      // A declared file without host bytes reads as zeros up to its size.
      const std::uint64_t pos = static_cast<std::uint64_t>(position_);
      // Testing pos first keeps the unsigned subtraction from wrapping. With size 1000 and
      // position 900, a 512-byte buffer gets 100 zeros and the next read gets none.
      const std::uint64_t left = pos < declared->size ? declared->size - pos : 0;
      bytesRead = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, buffer.size()));
      std::memset(buffer.data(), 0, bytesRead);
    } else {
      // Reached by a declared directory, and by a handle with neither a host file nor a
      // declaration.
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    position_ += bytesRead;
    SetLastError(ERROR_SUCCESS);
    return true;
  }

 private:
  Answer Respond(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    if (!state_->VolumePresent(volume_)) return Err(ERROR_DEVICE_NOT_CONNECTED);
    // Takes the current extents and not the declared ones, because FSCTL_MOVE_FILE can change
    // them. A file that is not declared passes null and is answered with end of file.
    if (code == FSCTL_GET_RETRIEVAL_POINTERS)
      return AnswerRetrievalPointers(declaredIndex_ ? &state_->CurrentExtents(volume_, *declaredIndex_) : nullptr, in, out);
    return Err(ERROR_INVALID_FUNCTION);
  }
  const std::vector<FailureRule>* Rules() const override { return &state_->desc.volumes[volume_].failures; }

  const DeclaredFile* Declared() const {
    return declaredIndex_ ? &state_->desc.volumes[volume_].files[*declaredIndex_] : nullptr;
  }

  std::size_t volume_;
  // Owned by this object and closed in the destructor; negative when no host file stands behind
  // the handle.
  int fd_;
  // Empty for a host file that the description does not mention.
  std::optional<std::size_t> declaredIndex_;
  std::uint64_t id_ = 0;
};

}  // namespace

// Opening does not check that the disk is present; the requests made through the handle do, so a
// disk can vanish while it is open.
FileHandle OpenDiskHandle(std::shared_ptr<SimState> state, std::string path, std::size_t disk) {
  return std::make_unique<DiskFile>(std::move(state), std::move(path), disk);
}

FileHandle OpenVolumeHandle(std::shared_ptr<SimState> state, std::string path, std::size_t volume) {
  return std::make_unique<VolumeFile>(std::move(state), std::move(path), volume);
}

// Must be called with the machine's lock held, as HostFile registers itself while it is built. The
// new handle takes over fd, and the caller must not close it afterwards.
FileHandle OpenHostFileHandle(std::shared_ptr<SimState> state, std::string path, std::size_t volume, int fd,
                              const DeclaredFile* declared) {
  return std::make_unique<HostFile>(std::move(state), std::move(path), volume, fd, declared);
}

}  // namespace platform::sim
