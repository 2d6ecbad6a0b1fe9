/*
 * Turns a file's retrieval pointers into runs of device sectors. MapFile opens the file and asks
 * for extents page by page, handing each answer to an ExtentMapper, whose NextVcn() gives the
 * start of the following request. Add checks an answer extent by extent, Place converts clusters
 * to sectors, and Append joins neighbouring runs. A refusal at any depth empties the map and
 * leaves a reason in it, so a caller gets either a whole map or a problem, never a partial one.
 */
#include "search/file_scan_map.h"

#include <array>

#include "platform/layouts.h"

namespace search {

namespace {

// FILE_READ_ATTRIBUTES: the map needs the file's identity, not its data.
constexpr std::uint32_t kFileReadAttributes = 0x80;
constexpr std::uint32_t kOpenShare = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
// Extents asked for per request; a fragmented file pages through ERROR_MORE_DATA.
constexpr std::size_t kExtentsPerRequest = 256;
// An answer is one header followed by packed extents, so extent i starts at kHeaderBytes + i *
// kExtentBytes.
constexpr std::size_t kHeaderBytes = sizeof(platform::RetrievalPointersHeader);
constexpr std::size_t kExtentBytes = sizeof(platform::RetrievalExtent);

struct ReasonInfo {
  NotCheckedReason Reason;
  const char* Name;
  const char* Text;
};
// Rows are found by Reason, not by position, but None must stay first: InfoOf falls back to that
// row. A reason without a row would show as empty text.
constexpr std::array<ReasonInfo, 12> kReasons = {{
    {NotCheckedReason::None, "", ""},
    {NotCheckedReason::OpenFailed, "open_failed", "파일을 열 수 없음"},
    {NotCheckedReason::NoExtentMap, "no_extent_map", "이 파일시스템은 파일의 위치를 알려주지 않음"},
    {NotCheckedReason::NoExtents, "no_extents", "따로 저장된 데이터가 없음 (빈 파일 또는 레코드 안의 데이터)"},
    {NotCheckedReason::MapFailed, "map_failed", "파일의 위치 정보를 읽을 수 없음"},
    {NotCheckedReason::OutsideVolume, "outside_volume", "파일의 위치 정보가 볼륨 밖을 가리킴"},
    {NotCheckedReason::ReadFailed, "read_failed", "장치가 읽기를 거부함"},
    {NotCheckedReason::NotOnDiskYet, "not_on_disk_yet", "데이터가 아직 디스크에 기록되지 않음"},
    {NotCheckedReason::NotAsListed, "not_as_listed", "목록을 만든 뒤 다른 파일로 바뀜"},
    {NotCheckedReason::VolumeChanged, "volume_changed", "목록을 만든 뒤 볼륨이 바뀜"},
    {NotCheckedReason::SeveralDevices, "several_devices", "볼륨이 여러 장치에 걸쳐 있어 파일의 위치를 알 수 없음"},
    {NotCheckedReason::SpreadLayout, "spread_layout", "데이터가 여러 장치에 나뉘어 저장됨 (RAID)"},
}};

const ReasonInfo& InfoOf(NotCheckedReason reason) {
  for (const auto& r : kReasons)
    if (r.Reason == reason) return r;
  return kReasons[0];
}

}  // namespace

const char* ReasonName(NotCheckedReason reason) { return InfoOf(reason).Name; }
const char* ReasonText(NotCheckedReason reason) { return InfoOf(reason).Text; }

// Where the volume keeps two copies of a piece, both are in Ranges and both are counted, so the
// sum can exceed the file's own size.
std::int64_t FileMap::Sectors() const {
  std::int64_t n = 0;
  for (const auto& r : Ranges) n += r.Count;
  return n;
}

// Always returns false, so that callers can record the reason and fail in one return statement.
// Dropping the ranges keeps sectors placed before the refusal from being used.
bool ExtentMapper::Refuse(NotCheckedReason reason, std::uint32_t error) {
  map_.Ranges.clear();
  map_.Problem = reason;
  map_.Error = error;
  return false;
}

// Merges only with the last run, which keeps file order: {100, 8} followed by 108, 8 becomes {100,
// 16}, while a run lying earlier on the disk starts a new entry.
void ExtentMapper::Append(std::int64_t first, std::int64_t count) {
  if (!map_.Ranges.empty() && map_.Ranges.back().End() == first) {
    map_.Ranges.back().Count += count;
    return;
  }
  map_.Ranges.push_back({first, count});
}

// Expects lcn >= 0 and clusters > 0, which Add has checked.
bool ExtentMapper::Place(std::int64_t lcn, std::int64_t clusters) {
  const std::int64_t spc = volume_.SectorsPerCluster;
  const VolumeAddressMap& addresses = volume_.Addresses;
  // Without a map the clusters must lie in the partition; with one, they are addresses that
  // only the map bounds (a balanced btrfs has addresses far beyond its device's length).
  const std::int64_t limit =
      addresses.Present ? (INT64_MAX / 512 - volume_.FileAreaSector) / spc : volume_.TotalClusters;
  // lcn + clusters <= limit, written so that nothing can overflow.
  if (lcn > limit || clusters > limit - lcn) return Refuse(NotCheckedReason::OutsideVolume);
  // With 8 sectors per cluster, file area 0 and partition sector 2048, LCN 540 for 60 clusters
  // gives first = 4320 and the run {6368, 480}.
  const std::int64_t first = volume_.FileAreaSector + lcn * spc;
  if (!addresses.Present) {
    Append(volume_.PartitionSector + first, clusters * spc);
    return true;
  }
  // LocateVolume lets a failed address map through, so the failure surfaces here, for each file
  // that has an extent to place.
  if (addresses.Error != platform::ERROR_SUCCESS)
    return Refuse(addresses.Error == platform::ERROR_NOT_SUPPORTED ? NotCheckedReason::SeveralDevices
                                                                  : NotCheckedReason::MapFailed,
                  addresses.Error);
  // The map works in bytes, hence the factor 512, which the limit above keeps from overflowing.
  // One extent may come back as several pieces; those appended before a failure are cleared by
  // Refuse.
  switch (AddressesToVolumeSectors(addresses, first * 512, clusters * spc * 512, [&](std::int64_t s, std::int64_t n) {
    Append(volume_.PartitionSector + s, n);
  })) {
    case AddressFit::Placed: return true;
    case AddressFit::Outside: return Refuse(NotCheckedReason::OutsideVolume);
    case AddressFit::Spread: return Refuse(NotCheckedReason::SpreadLayout, platform::ERROR_NOT_SUPPORTED);
  }
  return Refuse(NotCheckedReason::MapFailed);
}

bool ExtentMapper::Add(std::int64_t askedVcn, std::span<const std::uint8_t> answer) {
  if (answer.size() < kHeaderBytes) return Refuse(NotCheckedReason::MapFailed);
  const auto header = platform::LoadStruct<platform::RetrievalPointersHeader>(answer);
  const std::uint64_t count = header.ExtentCount.get();
  // Dividing the space left, instead of multiplying the count, bounds it without arithmetic on an
  // unchecked number. The size check above keeps the subtraction from wrapping.
  if (count > (answer.size() - kHeaderBytes) / kExtentBytes) return Refuse(NotCheckedReason::MapFailed);
  // An answer starts at the extent holding the asked VCN, never after it.
  std::int64_t vcn = header.StartingVcn.get();
  if (vcn < 0 || vcn > askedVcn) return Refuse(NotCheckedReason::MapFailed);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto e = platform::LoadStruct<platform::RetrievalExtent>(answer, kHeaderBytes + i * kExtentBytes);
    const std::int64_t next = e.NextVcn.get();
    const std::int64_t lcn = e.Lcn.get();
    // Each extent must end after it starts; the clusters' count and the advance of vcn both rely
    // on this.
    if (next <= vcn) return Refuse(NotCheckedReason::MapFailed);
    // The part of this extent before the asked VCN was mapped from the previous answer.
    const std::int64_t from = std::max(vcn, askedVcn);
    // Example: asked VCN 40, extent covering VCN 0 to 100 at LCN 500. from is 40, so LCN 540 is
    // placed for 60 clusters. A hole places nothing but still moves vcn on.
    if (lcn != -1 && next > from) {
      if (lcn < 0) return Refuse(NotCheckedReason::MapFailed);
      // The cluster at `from`, saturated rather than overflowing (Place refuses it then).
      if (!Place(lcn + std::min(from - vcn, INT64_MAX - lcn), next - from)) return false;
    }
    vcn = next;
  }
  // Extents that all end at or before the asked VCN would bring the same request again.
  if (count > 0 && vcn <= askedVcn) return Refuse(NotCheckedReason::MapFailed);
  nextVcn_ = std::max(nextVcn_, vcn);
  return true;
}

ScanFile ScanFileOf(const finfo_& file) {
  return ScanFile{PathOf(file), file.Folder, file.Name, file.VolumeId, file.FileId};
}

// The null Folder makes MapFile open by path, with no check of identity; the zero ids are then not
// used.
std::vector<ScanFile> ScanFilesOf(const std::vector<std::string>& paths) {
  std::vector<ScanFile> files;
  files.reserve(paths.size());
  for (const auto& p : paths) files.push_back(ScanFile{p, nullptr, {}, 0, 0});
  return files;
}

FileMap MapFile(platform::Machine& machine, const VolumePlacement& volume, const ScanFile& listed) {
  FileMap failed;
  auto file = listed.Folder ? machine.OpenListedFile(*listed.Folder, listed.Name, listed.VolumeId, listed.FileId)
                            : machine.CreateFile(listed.Path, kFileReadAttributes, kOpenShare, 0);
  if (!file) {
    failed.Error = platform::GetLastError();
    failed.Problem = failed.Error == platform::ERROR_FILE_INVALID       ? NotCheckedReason::VolumeChanged
                     : failed.Error == platform::ERROR_CANT_ACCESS_FILE ? NotCheckedReason::NotAsListed
                                                                        : NotCheckedReason::OpenFailed;
    return failed;
  }
  ExtentMapper mapper(volume);
  std::vector<std::uint8_t> answer(kHeaderBytes + kExtentsPerRequest * kExtentBytes);
  // first tells an empty file from a finished one: end of file on the first request means no
  // extents, on a later one a complete map.
  for (bool first = true;; first = false) {
    const std::int64_t asked = mapper.NextVcn();
    std::array<std::uint8_t, 8> in{};
    platform::WriteLe<std::int64_t>(in.data(), 0, asked);
    std::uint32_t returned = 0;
    const bool ok = file->DeviceIoControl(platform::FSCTL_GET_RETRIEVAL_POINTERS, in, answer, returned);
    const std::uint32_t error = ok ? platform::ERROR_SUCCESS : platform::GetLastError();
    if (!ok && error != platform::ERROR_MORE_DATA) {
      if (error == platform::ERROR_HANDLE_EOF) {
        if (!first) return mapper.Take();  // past the last extent: the whole map is known
        failed.Problem = NotCheckedReason::NoExtents;
      } else if (error == platform::ERROR_NOT_READY) {
        failed.Problem = NotCheckedReason::NotOnDiskYet;  // delayed allocation: nothing to read yet
      } else if (error == platform::ERROR_INVALID_FUNCTION || error == platform::ERROR_NOT_SUPPORTED) {
        failed.Problem = NotCheckedReason::NoExtentMap;
      } else {
        failed.Problem = NotCheckedReason::MapFailed;
      }
      failed.Error = error;
      return failed;
    }
    // The returned size is clamped to the buffer, so the span cannot reach past it.
    const std::size_t got = std::min<std::size_t>(returned, answer.size());
    if (!mapper.Add(asked, std::span<const std::uint8_t>(answer.data(), got))) return mapper.Take();
    const auto count = platform::ReadLe<std::uint32_t>(answer.data(), 0);
    if (ok) {
      if (first && count == 0) {
        failed.Problem = NotCheckedReason::NoExtents;
        return failed;
      }
      return mapper.Take();
    }
    // More to come: an answer that moved nothing forward would be asked again forever.
    if (count == 0) {
      failed.Problem = NotCheckedReason::MapFailed;
      failed.Error = platform::ERROR_FILE_CORRUPT;
      return failed;
    }
  }
}

}  // namespace search
