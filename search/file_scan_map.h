#pragma once
// Where a file's data lies on its disk: its retrieval pointers turned into device sectors,
// each checked against the volume. No data is read; only the file system is asked.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "search/file_scan_volume.h"
#include "search/finfo.h"

namespace search {

// A run of device sectors (LBAs of the disk that holds the volume).
struct SectorRange {
  std::int64_t First = 0;
  std::int64_t Count = 0;
  [[nodiscard]] std::int64_t End() const { return First + Count; }
  friend bool operator==(const SectorRange&, const SectorRange&) = default;
};

// Why a file's sectors could not be checked.
enum class NotCheckedReason {
  None,
  OpenFailed,     // the file could not be opened
  NoExtentMap,    // the file system does not say where files lie
  NoExtents,      // nothing stored apart: an empty file, or data kept inside the file's record
  MapFailed,      // the file system's answer failed or contradicted itself
  OutsideVolume,  // an extent points beyond the volume
  ReadFailed,     // the device refused a read for a reason that is not the medium
  NotOnDiskYet,   // written but not yet placed on the medium (delayed allocation)
  NotAsListed,    // the name now leads to another file, or to something that is no file
  VolumeChanged,  // the name now lies on another volume than the one listed
  SeveralDevices, // the volume spans several devices: where its addresses lie is not known here
  SpreadLayout,   // the data is striped or mirrored over devices (RAID)
};
[[nodiscard]] const char* ReasonName(NotCheckedReason reason);  // "no_extent_map" (JSON)
[[nodiscard]] const char* ReasonText(NotCheckedReason reason);  // for the user, in Korean

struct FileMap {
  // In file order, each piece's copies in turn where the volume keeps two; adjacent runs merged.
  std::vector<SectorRange> Ranges;
  NotCheckedReason Problem = NotCheckedReason::None;
  std::uint32_t Error = 0;          // the platform error behind Problem, 0 when none
  [[nodiscard]] bool Known() const { return Problem == NotCheckedReason::None; }
  [[nodiscard]] std::int64_t Sectors() const;
};

// A file to scan: its letter path (shown and reported) and, when a walk listed it, where
// it was found and what it was, so that this very file is opened again and nothing else.
struct ScanFile {
  std::string Path;
  platform::FolderRef Folder;  // null: opened by its path
  std::string Name;
  std::uint64_t VolumeId = 0;
  std::uint64_t FileId = 0;
};
[[nodiscard]] ScanFile ScanFileOf(const finfo_& file);
[[nodiscard]] std::vector<ScanFile> ScanFilesOf(const std::vector<std::string>& paths);

// Opens the file and reads its retrieval pointers from VCN 0, page by page. Holes (LCN -1)
// hold no sectors.
[[nodiscard]] FileMap MapFile(platform::Machine& machine, const VolumePlacement& volume, const ScanFile& file);

// Turns retrieval pointer answers into device sectors, checking every extent against the
// volume. The answers are file-system data: anything in them is possible, so every count,
// VCN and LCN is checked before it is used.
class ExtentMapper {
 public:
  explicit ExtentMapper(const VolumePlacement& volume) : volume_(volume) {}
  // One answer (header and extents) to a request from `askedVcn` (NextVcn() of the previous
  // answer, 0 at first). false when the answer is refused; Take() then says why.
  [[nodiscard]] bool Add(std::int64_t askedVcn, std::span<const std::uint8_t> answer);
  // The VCN the next request starts from.
  [[nodiscard]] std::int64_t NextVcn() const { return nextVcn_; }
  [[nodiscard]] FileMap Take() { return std::move(map_); }

 private:
  bool Refuse(NotCheckedReason reason, std::uint32_t error = platform::ERROR_FILE_CORRUPT);
  void Append(std::int64_t first, std::int64_t count);
  // Clusters [lcn, lcn + clusters) as device sectors, through the volume's address map
  // when it has one.
  bool Place(std::int64_t lcn, std::int64_t clusters);

  const VolumePlacement& volume_;
  FileMap map_;
  std::int64_t nextVcn_ = 0;
};

}  // namespace search
