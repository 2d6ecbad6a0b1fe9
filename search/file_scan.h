#pragma once
// The file bad-sector scan: the clusters of chosen files read on the disk that holds them,
// as the surface scan reads (queued reads; a failed read again in 64 KiB chunks, a failed
// chunk sector by sector). Only a
// medium error makes a bad sector; a device that goes away ends the scan. Nothing is written.
//
// How a window drives it (all calls of the observer come from the worker thread, in order;
// a window hands each to its user-interface thread in that order):
//   "파일검사시작":  state.StopRequested = false; run RunFileScan(machine, letter, files, state,
//                   observer) on a worker thread.
//   stop:           state.StopRequested = true; the worker ends within a read.
//   counters:       Counts() after every file: "검사된 파일갯수" (Checked), "오류발견 파일갯수"
//                   (WithBadSectors), "진행된 파일" (Done); the gauge follows Progress().
//   result list:    FileFinished() with each file's outcome (index, path, bad sectors, kind).
//   log:            Log() lines, in Korean.
#include <atomic>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/machine.h"
#include "search/file_scan_map.h"
#include "search/file_scan_volume.h"

namespace search {

enum class FileScanResult {
  Clean,          // every sector of the file read well
  HasBadSectors,  // BadSectors lists the device LBAs that failed
  NotChecked,     // its sectors are not known, or could not be read (Reason)
  Stopped,        // the scan ended inside this file; BadSectors holds what was found so far
};
[[nodiscard]] const char* ResultName(FileScanResult result);  // "clean", "bad_sectors", ... (JSON)
[[nodiscard]] const char* ResultText(FileScanResult result);  // the result list's "구분" column

struct FileScanOutcome {
  std::size_t Index = 0;  // position in the list of files
  std::string Path;
  FileScanResult Result = FileScanResult::NotChecked;
  NotCheckedReason Reason = NotCheckedReason::None;
  std::uint32_t Error = 0;               // platform error behind Reason
  std::vector<std::int64_t> BadSectors;  // device LBAs, ascending
  std::int64_t Sectors = 0;              // the file's sectors on the device
};

// The window's counters.
struct FileScanCounts {
  std::int64_t Checked = 0;         // "검사된 파일갯수": files whose every sector was read
  std::int64_t WithBadSectors = 0;  // "오류발견 파일갯수"
  std::int64_t NotChecked = 0;
  std::int64_t Done = 0;            // "진행된 파일": files finished, whatever their result
};

enum class FileScanEnding {
  Completed,      // every file was taken on (some may be not checked)
  StoppedByUser,
  VolumeUnknown,  // the volume's place on its disk could not be told; nothing was read
  OpenFailed,     // the disk could not be opened; nothing was read
  DeviceGone,     // the disk went away during the scan
  ReadError,      // the disk refused a read for another reason than its medium
  VolumeChanged,  // the letter's volume is no longer the one the files were listed on
};
[[nodiscard]] const char* EndingName(FileScanEnding ending);

class FileScanObserver {
 public:
  virtual ~FileScanObserver() = default;
  // The file `index` of the list is being mapped and read.
  virtual void FileStarted(std::size_t index, const std::string& path) = 0;
  // Bytes read (or found already read) of all files' sectors; `total` is known once every
  // file was mapped, before the first data read.
  virtual void Progress(std::int64_t done, std::int64_t total) = 0;
  virtual void BadSectorFound(std::int64_t lba, std::size_t index, const std::string& path) = 0;
  virtual void FileFinished(const FileScanOutcome& outcome) = 0;
  virtual void CountsChanged(const FileScanCounts& counts) = 0;
  virtual void Log(const std::string& line) = 0;
  // The scan could not run or could not go on (one Korean line); a window shows a box.
  virtual void Notify(FileScanEnding ending, const std::string& message) = 0;
};

// Shared with the user-interface thread while the worker runs; read whole afterwards.
struct FileScanState {
  std::atomic<bool> StopRequested{false};
  std::atomic<std::int64_t> BytesDone{0};
  std::atomic<std::int64_t> BytesTotal{0};

  // Written by the worker; read once it has ended.
  VolumePlacement Volume;
  std::vector<FileScanOutcome> Outcomes;  // one per file taken on, in list order
  FileScanCounts Counts;
  FileScanEnding Ending = FileScanEnding::Completed;
  std::string Notice;  // why the scan ended, unless completed or stopped
};

// The whole scan, on a worker thread. `files` are on volume `letter`; files a walk listed
// (ScanFileOf) are opened only while they are still what was listed, and a name that now
// lies on another volume ends the scan before anything is read (VolumeChanged).
FileScanEnding RunListedFileScan(platform::Machine& machine, char letter, const std::vector<ScanFile>& files,
                                 FileScanState& state, FileScanObserver& observer);
// The same for letter paths.
FileScanEnding RunFileScan(platform::Machine& machine, char letter, const std::vector<std::string>& files,
                           FileScanState& state, FileScanObserver& observer);

// Which of `files` occupy the device sectors `sectors`: mapping only, no data read.
struct SectorOwner {
  std::int64_t Sector = 0;
  std::string Path;
};
struct SectorOwners {
  VolumePlacement Volume;
  std::vector<SectorOwner> Owners;           // ascending by sector, then by file order
  std::vector<std::int64_t> OutsideVolume;   // asked sectors that lie outside the volume's partition
  std::vector<FileScanOutcome> NotMapped;    // files whose sectors are not known (may own some)
};
[[nodiscard]] std::variant<SectorOwners, VolumeProblem> FindListedSectorOwners(platform::Machine& machine, char letter,
                                                                        const std::vector<ScanFile>& files,
                                                                        const std::vector<std::int64_t>& sectors);
[[nodiscard]] std::variant<SectorOwners, VolumeProblem> FindSectorOwners(platform::Machine& machine, char letter,
                                                                        const std::vector<std::string>& files,
                                                                        const std::vector<std::int64_t>& sectors);

}  // namespace search
