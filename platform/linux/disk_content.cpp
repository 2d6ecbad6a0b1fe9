#include "platform/linux/disk_content.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/linux/mountinfo.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/udev_database.h"

namespace platform::linux_backend {

namespace {

// The first 68 KiB of a volume: boot sectors, ext, XFS, LVM, LUKS, RAID 1.x, ISO 9660, JFS,
// ReiserFS and Btrfs (64 KiB) superblocks.
constexpr std::int64_t kSuperblockWindow = 68 * 1024;

// Field 5 of the disk's stat file: writes completed (partitions' writes included).
std::string WritesCompleted(const std::string& statText) {
  std::size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    at = statText.find_first_not_of(' ', at);
    if (at == std::string::npos) return {};
    at = statText.find(' ', at);
    if (at == std::string::npos) return {};
  }
  at = statText.find_first_not_of(' ', at);
  if (at == std::string::npos) return {};
  return statText.substr(at, statText.find(' ', at) - at);
}

}  // namespace

DiskStateKey StateKeyOf(const BlockDisk& disk, const std::string& sysBlock) {
  DiskStateKey key;
  const std::string dir = sysBlock + "/" + disk.Name;
  key.Name = disk.Name;
  key.Dev = disk.Dev;
  key.SectorCount = disk.SectorCount;
  key.DiskSeq = ReadAttribute(dir + "/diskseq").value_or("");
  key.WritesCompleted = WritesCompleted(ReadTextFile(dir + "/stat").value_or(""));
  for (const auto& p : disk.Partitions) key.Partitions.insert(key.Partitions.end(), {p.Number, p.StartSector, p.SectorCount});
  if (!disk.BackingFile.empty()) {
    struct stat st {};
    if (::stat(disk.BackingFile.c_str(), &st) == 0)
      key.Backing = disk.BackingFile + "|" + std::to_string(st.st_ino) + "|" + std::to_string(st.st_size) + "|" +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    else
      key.Backing = disk.BackingFile;
  }
  return key;
}

PartitionTableResult DiskContent::Table() {
  std::lock_guard lock(mutex_);
  return TableLocked();
}

PartitionTableResult DiskContent::TableLocked() {
  if (table_) return *table_;
  if (disk_.SectorCount <= 0) return {};  // no medium: nothing to read, nothing to keep
  ExactSectorReader reader(disk_.DevNode);
  if (!reader.Valid()) return {};  // no rights, or gone: not a fact about the disk's content
  ++deviceReads_;
  table_ = ReadPartitionTable(reader);
  return *table_;
}

ProbeOutcome DiskContent::FileSystemOf(std::uint32_t number) {
  std::lock_guard lock(mutex_);
  return FileSystemLocked(number);
}

ProbeOutcome DiskContent::FileSystemLocked(std::uint32_t number) {
  if (const auto known = fileSystems_.find(number); known != fileSystems_.end()) return known->second;

  // What to look at: the partition's own device, else a window of the disk as the table
  // gives it (the kernel may not have made the partition's node).
  std::string node = disk_.DevNode;
  dev_t dev = disk_.Dev;
  std::int64_t offset = 0, length = 0;
  if (number != 0) {
    const auto part = std::find_if(disk_.Partitions.begin(), disk_.Partitions.end(),
                                   [&](const BlockPartition& p) { return p.Number == number; });
    if (part != disk_.Partitions.end()) {
      node = part->DevNode;
      dev = part->Dev;
    } else {
      const auto table = TableLocked();
      const auto& entries = table.Layout.Entries;
      const auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const LayoutEntry& e) { return e.PartitionNumber == number; });
      if (entry == entries.end() || entry->PartitionLength <= 0) return fileSystems_[number] = ProbeOutcome{};
      dev = 0;
      offset = entry->StartingOffset;
      length = entry->PartitionLength;
    }
  }

  if (dev != 0)
    if (const auto udev = ReadUdevProperties(dev))
      if (const auto fs = FileSystemFromUdev(*udev)) {
        ProbeOutcome out;
        out.Status = fs->Type.empty() ? ProbeStatus::Nothing : ProbeStatus::Found;
        out.FileSystem = *fs;
        return fileSystems_[number] = out;
      }

  UniqueFd fd = OpenForProbing(node);
  ExactSectorReader head(node);
  if (!fd.Valid() || !head.Valid()) {
    ProbeOutcome out;
    out.Status = ProbeStatus::Unreadable;
    return out;  // no rights, or gone: not kept
  }
  ++deviceReads_;
  // libblkid passes over a read error as "no signature here". So the area where nearly
  // every file system keeps its superblock is read first, once, in one exact request: an
  // error there makes the volume unreadable before libblkid reads anything.
  const std::int64_t size = length > 0 ? length : head.DeviceBytes() - offset;
  const std::int64_t window = std::min<std::int64_t>(size, kSuperblockWindow) / 512 * 512;
  if (window > 0 && !head.Read(offset, static_cast<std::size_t>(window))) {
    ProbeOutcome out;
    out.Status = ProbeStatus::Unreadable;
    return fileSystems_[number] = out;
  }
  return fileSystems_[number] = ProbeSuperblocks(fd.Get(), offset, length);
}

bool DiskContent::WholeDiskMayHoldFileSystem(bool mounted) const {
  return mounted || disk_.Bus == Transport::Loop || disk_.Removable || disk_.Optical;
}

bool DiskContent::WholeDiskMayBeVolume(bool mounted) const {
  if (WholeDiskMayHoldFileSystem(mounted)) return true;
  if (disk_.Dev != 0)
    if (const auto udev = ReadUdevProperties(disk_.Dev)) return FileSystemFromUdev(*udev).has_value();
  return false;
}

std::optional<FileSystemInfo> DiskContent::WholeDiskFileSystem(bool mounted) {
  // Nothing is read from a disk where no file system is to be found (its table neither).
  if (!WholeDiskMayBeVolume(mounted)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto table = TableLocked();
  if (table.Status != TableRead::Read || !table.Layout.TableType.empty()) return std::nullopt;
  const auto fs = FileSystemLocked(0);
  if (fs.Status != ProbeStatus::Found || fs.FileSystem.Usage != "filesystem") return std::nullopt;
  return fs.FileSystem;
}

std::optional<DiskLayout> DiskContent::Layout() {
  auto table = Table();
  if (table.Status != TableRead::Read) return std::nullopt;
  DiskLayout layout = std::move(table.Layout);
  if (layout.TableType.empty()) {
    const bool mounted = FindMountOf(ReadMountInfo(), disk_.Dev, disk_.DevNode).has_value();
    if (const auto fs = WholeDiskFileSystem(mounted)) {
      LayoutEntry e;
      e.PartitionLength = disk_.SectorCount * 512;
      e.PartitionType = MbrTypeOfFileSystem(*fs);
      e.Recognized = e.PartitionType != 0;
      layout.Entries.push_back(e);
      layout.Signature = fs->Uuid.empty() ? 0 : SignatureFromGuid(fs->Uuid);
    }
    return layout;
  }
  for (auto& e : layout.Entries) {
    if (layout.TableType != "gpt" || !IsBasicDataType(e.GptType)) continue;
    // The type byte of a basic data partition names its file system.
    const auto fs = FileSystemOf(e.PartitionNumber);
    if (fs.Status == ProbeStatus::Found) e.PartitionType = MbrTypeOfGptType(e.GptType, fs.FileSystem.Type, fs.FileSystem.Version);
    e.Recognized = e.PartitionType != 0;
  }
  return layout;
}

int DiskContent::DeviceReads() const {
  std::lock_guard lock(mutex_);
  return deviceReads_;
}

std::shared_ptr<DiskContent> DiskContentCache::For(const BlockDisk& disk) {
  DiskStateKey key = StateKeyOf(disk, sysBlock_);
  std::lock_guard lock(mutex_);
  Slot& slot = slots_[disk.Name];
  if (!slot.Content || !(slot.Key == key)) {
    slot.Key = std::move(key);
    slot.Content = std::make_shared<DiskContent>(disk);
  }
  return slot.Content;
}

std::shared_ptr<DiskContent> DiskContentCache::ForName(const std::string& name) {
  auto disk = ReadBlockDisk(sysBlock_, name);
  if (!disk) return nullptr;
  return For(*disk);
}

}  // namespace platform::linux_backend
