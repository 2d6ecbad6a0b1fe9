#pragma once
// TFileSerch: lists the files of a volume, or of one folder and its subfolders, into finfo_
// records, then sorts them by extension and marks those the search filters keep.
//
// How the file scan window (TForm3) drives it:
//   before:  engine.StopSearch = false; engine.Filters = the record built from the six tabs
//            (std::nullopt when "검색사용" is off, so no file is marked).
//   search:  on a worker thread, engine.SearchFiles(machine, "X:\\" or "X:\\folder\\", "*.*",
//            true, observer). The observer's calls come from that thread: hand them to the UI
//            thread (queued) in order.
//   stop:    engine.StopSearch = true from any thread; the walk ends at its next entry.
//   after:   (worker finished) "검색사용" off: Label7 = AllFiles.size(); on: FillSelectedFiles()
//            then Label7 = SelectedFiles.size(). A stopped search keeps what it found, unsorted
//            and unmarked.
// The engine is not re-entrant: the window allows one search at a time and reads the lists
// only after the worker has finished.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "search/finfo.h"
#include "search/search_filters.h"

namespace search {

// What a running search shows: the progress overlay's label (Label12) and gauge (CGauge2).
class SearchObserver {
 public:
  virtual ~SearchObserver() = default;
  // The gauge's maximum in KiB (the volume's used space), or nullopt when it cannot be known:
  // the gauge then shows activity without a position. Called once at the start.
  virtual void GaugeRange(std::optional<std::uint64_t> maxKiB) = 0;
  // The gauge's position in KiB of the files listed so far; only after a known range.
  virtual void GaugePosition(std::uint64_t kib) = 0;
  // The folder being walked (every 17th folder met).
  virtual void FolderText(const std::string& path) = 0;
};

// An observer that shows nothing.
class NoSearchObserver final : public SearchObserver {
 public:
  void GaugeRange(std::optional<std::uint64_t>) override {}
  void GaugePosition(std::uint64_t) override {}
  void FolderText(const std::string&) override {}
};

enum class SearchOutcome {
  Completed,  // the walk ended; AllFiles is sorted by extension and marked by the filters
  Stopped,    // StopSearch ended the walk; AllFiles holds the files found so far, unsorted
  StartNotListed,  // the start folder could not be listed: nothing was found (the window
                   // shows the empty result as it is; the command line reports it)
};

// Which list SortFiles sorts.
enum class FileList { All, Selected };

class TFileSerch {
 public:
  // Lists `startDir` ("X:\\" or "X:\\dir\\", trailing backslash) and, with `recurse`, its
  // subfolders. Symbolic links are not followed and a folder met a second time (a bind mount
  // of an ancestor) is not entered again. The folders "\\Temporary Internet Files\\",
  // "\\RECYCLER\\" and "\\Recycled\\" are listed but their subfolders are not. Every folder
  // is reached from its parent by name (Machine::ListFolder), so depth is no limit. An entry
  // that cannot be examined, a folder that cannot be listed and the rest of a folder whose
  // listing broke off go to Unreadable, never dropped. The volume's used space only sizes
  // the gauge: a full volume is searched like any other. `pattern` is "*.*" (every entry); it is carried for callers.
  SearchOutcome SearchFiles(platform::Machine& machine, const std::string& startDir, const std::string& pattern,
                            bool recurse, SearchObserver& observer);

  // Empties AllFiles, SelectedFiles, DirList and Unreadable.
  void ClearResults();
  // Sorts one list by key (SortKey) and renumbers it; clears StopSearch.
  void SortFiles(int key, bool descending, FileList which);
  // Marks with "00," every file of AllFiles the settings keep (after blanking every Tag);
  // nullopt marks none. Clears StopSearch.
  void ApplyFilters(const std::optional<filter_Value_>& settings);
  // Copies the files of AllFiles whose Tag holds "00" into SelectedFiles, in list order.
  void FillSelectedFiles();

  // The settings text of the current Filters ("" when there are none), and the same settings
  // taken from such a text ("" means none).
  [[nodiscard]] std::string FilterText() const;
  void SetFilterText(std::string_view text);

  std::atomic<bool> StopSearch{false};  // set from any thread; the walk stops at its next entry
  std::optional<filter_Value_> Filters;  // the filters SearchFiles applies after a complete walk

  std::vector<finfo_> AllFiles;
  std::vector<finfo_> SelectedFiles;
  std::vector<SharedText> DirList;  // every subfolder met, "X:\\dir\\sub\\"
  std::vector<UnreadableEntry> Unreadable;  // what could not be examined, in walk order

  std::uint64_t FoundBytes = 0;  // sum of the sizes of the files listed so far
  std::string StartDir;
  std::string Pattern;
  bool Recurse = true;
  std::uint32_t NextIndex = 0;  // running number of the records; never reset

 private:
  std::uint32_t dirTick_ = 0;
  std::uint32_t gaugeTick_ = 0;
};

}  // namespace search
