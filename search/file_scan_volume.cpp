#include "search/file_scan_volume.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

#include "platform/layouts.h"
#include "scan/text_format.h"

namespace search {

namespace {

using platform::Machine;
using scan::Format;

constexpr std::int64_t kSectorBytes = 512;
constexpr std::uint32_t kOpenShare = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
// FILE_DEVICE_DISK: a CD drive numbers its devices separately, so a disk of the same
// number is a different device.
constexpr std::uint32_t kFileDeviceDisk = 7;

// File systems whose cluster numbers count from the volume's first byte. Any other file
// system (FAT keeps its clusters after the FATs) needs the backend's answer.
constexpr std::array<std::string_view, 4> kClusterZeroAtStart = {"NTFS", "ext2", "ext3", "ext4"};

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

VolumeProblem Problem(std::string message, std::uint32_t error = platform::GetLastError()) {
  return VolumeProblem{std::move(message), error};
}

// The cluster size in sectors: the volume's cluster counts, else the NTFS volume data.
std::optional<std::int64_t> SectorsPerCluster(Machine& machine, platform::File& volume, char letter) {
  platform::DiskClusterInfo info;
  if (machine.GetDiskFreeSpace(platform::RootOf(letter), info) && info.BytesPerSector != 0 && info.SectorsPerCluster != 0) {
    const std::int64_t bytes = std::int64_t{info.BytesPerSector} * info.SectorsPerCluster;
    if (bytes % kSectorBytes != 0) return std::nullopt;
    return bytes / kSectorBytes;
  }
  platform::NtfsVolumeData ntfs{};
  if (!platform::QueryLayout(volume, platform::FSCTL_GET_NTFS_VOLUME_DATA, ntfs)) return std::nullopt;
  const std::int64_t bytes = ntfs.BytesPerCluster.get();
  if (bytes == 0 || bytes % kSectorBytes != 0) return std::nullopt;
  return bytes / kSectorBytes;
}

// Cluster 0's sector from the volume start: 0 for the file systems whose clusters count
// from the volume's first byte, without asking the volume (its answer would come from its
// allocation metadata, which a damaged bitmap makes unreadable, though the place of the
// files' data does not depend on it); else the backend's answer.
std::optional<std::int64_t> FileAreaSector(Machine& machine, platform::File& volume, char letter) {
  platform::VolumeInformation info;
  const bool named = machine.GetVolumeInformation(platform::RootOf(letter), info);
  if (named)
    for (auto name : kClusterZeroAtStart)
      if (SameName(name, info.FileSystemName)) return 0;
  platform::RetrievalPointerBase base{};
  if (platform::QueryLayout(volume, platform::FSCTL_GET_RETRIEVAL_POINTER_BASE, base)) return base.FileAreaOffset.get();
  return std::nullopt;
}

std::optional<std::uint32_t> DeviceNumberOf(platform::File& file) {
  platform::StorageDeviceNumber number{};
  if (!platform::QueryLayout(file, platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, number)) return std::nullopt;
  if (number.DeviceType.get() != kFileDeviceDisk && number.DeviceType.get() != 0) return std::nullopt;
  return number.DeviceNumber.get();
}

}  // namespace

std::variant<VolumePlacement, VolumeProblem> LocateVolume(Machine& machine, char letter) {
  const std::string volumePath = platform::VolumePathOf(letter);
  auto volume = machine.CreateFile(volumePath, platform::GENERIC_READ, kOpenShare, 0);
  if (!volume) return Problem(Format("볼륨을 열 수 없습니다: %s (오류 %u)", volumePath.c_str(), platform::GetLastError()));

  VolumePlacement p;
  p.Letter = letter;
  platform::PartitionInformation partition{};
  if (!platform::QueryLayout(*volume, platform::IOCTL_DISK_GET_PARTITION_INFO, partition))
    return Problem(Format("%c: 볼륨의 파티션 위치를 알 수 없습니다 (오류 %u)", letter, platform::GetLastError()));
  const std::int64_t start = partition.StartingOffset.get();
  const std::int64_t length = partition.PartitionLength.get();
  if (start < 0 || length <= 0 || start % kSectorBytes != 0 || length % kSectorBytes != 0 ||
      start > INT64_MAX - length)
    return Problem(Format("%c: 볼륨의 파티션 정보가 올바르지 않습니다", letter), platform::ERROR_FILE_CORRUPT);
  p.PartitionSector = start / kSectorBytes;
  p.PartitionSectors = length / kSectorBytes;

  const auto spc = SectorsPerCluster(machine, *volume, letter);
  if (!spc || *spc <= 0) return Problem(Format("%c: 볼륨의 클러스터 크기를 알 수 없습니다", letter));
  p.SectorsPerCluster = *spc;
  const auto fileArea = FileAreaSector(machine, *volume, letter);
  if (!fileArea) return Problem(Format("%c: 볼륨에서 클러스터 0의 위치를 알 수 없습니다", letter));
  if (*fileArea < 0 || *fileArea >= p.PartitionSectors)
    return Problem(Format("%c: 클러스터 0의 위치가 볼륨 밖입니다", letter), platform::ERROR_FILE_CORRUPT);
  p.FileAreaSector = *fileArea;
  p.TotalClusters = (p.PartitionSectors - p.FileAreaSector) / p.SectorsPerCluster;
  // Cluster numbers that are the file system's own addresses (btrfs) need the volume's map.
  p.Addresses = ReadVolumeAddressMap(*volume, p.PartitionSectors * kSectorBytes);

  // The disk: the interface whose device number is the volume's.
  const auto number = DeviceNumberOf(*volume);
  if (!number) return Problem(Format("%c: 볼륨이 있는 디스크를 알 수 없습니다 (오류 %u)", letter, platform::GetLastError()));
  const auto disks = machine.EnumerateDeviceInterfaces(platform::InterfaceClass::Disk);
  if (!disks) return Problem(Format("디스크 목록을 얻을 수 없습니다 (오류 %u)", platform::GetLastError()));
  for (const auto& d : *disks) {
    auto disk = machine.CreateFile(d.DevicePath, 0, kOpenShare, 0);
    if (!disk) continue;
    const auto n = DeviceNumberOf(*disk);
    if (!n || *n != *number) continue;
    p.DiskPath = d.DevicePath;
    break;
  }
  if (p.DiskPath.empty())
    return Problem(Format("%c: 볼륨이 있는 디스크를 찾을 수 없습니다", letter), platform::ERROR_FILE_NOT_FOUND);

  // The partition must lie on the disk (a disk handle answers partition 0: the whole disk).
  if (auto disk = machine.CreateFile(p.DiskPath, platform::GENERIC_READ, kOpenShare, 0)) {
    platform::PartitionInformation whole{};
    if (platform::QueryLayout(*disk, platform::IOCTL_DISK_GET_PARTITION_INFO, whole) && whole.PartitionLength.get() > 0)
      p.DiskSectors = whole.PartitionLength.get() / kSectorBytes;
  }
  if (p.DiskSectors > 0 && p.PartitionSector + p.PartitionSectors > p.DiskSectors)
    return Problem(Format("%c: 볼륨의 파티션이 디스크 끝을 넘습니다", letter), platform::ERROR_FILE_CORRUPT);
  return p;
}

}  // namespace search
