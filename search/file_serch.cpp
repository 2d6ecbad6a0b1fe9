/*
 * Walks a folder tree through the platform layer, turns the files it meets into records, then
 * sorts the records by extension and marks those the current filters keep. The walk keeps its own
 * stack of frames, each with a folder's full listing and a position in it, so work resumes in the
 * parent once a subfolder is used up. Entries that cannot be examined are recorded and the walk
 * goes on. Sorting and marking happen only after a walk that ran to its end; a stopped one returns
 * with the lists as they stand.
 */
#include "search/file_serch.h"

#include <cstdio>
#include <ctime>
#include <unordered_set>
#include <utility>

namespace search {
namespace {

// Folders whose subfolders the walk does not enter (their own files are listed).
constexpr std::string_view kUnenteredFolders[] = {"\\Temporary Internet Files\\", "\\RECYCLER\\", "\\Recycled\\"};

// Matches the names anywhere in the path and with their backslashes, so `dir` must end with one:
// "D:\RECYCLER\" is caught, "D:\RECYCLER2\" is not. The comparison is case-sensitive.
bool EntersSubfolders(std::string_view dir) {
  for (const auto skipped : kUnenteredFolders)
    if (dir.find(skipped) != std::string_view::npos) return false;
  return true;
}

// The start folder "X:\\dir\\sub\\" as the chain of folders a walk reaches it by.
platform::FolderRef StartFolderOf(const std::string& startDir) {
  platform::FolderRef folder = platform::RootFolder(startDir.empty() ? 'C' : startDir[0]);
  std::string name;
  // Starts after "X:\" and runs one step past the end, so a last name without a trailing backslash
  // is still added. "D:\a\b\" gives the root of D, then a, then b; the empty name at the end adds
  // nothing.
  for (std::size_t i = 3; i <= startDir.size(); ++i) {
    if (i == startDir.size() || startDir[i] == '\\') {
      if (!name.empty()) {
        platform::FindData entry;
        entry.FileName = std::move(name);
        folder = platform::SubFolder(folder, entry);
      }
      name.clear();
    } else {
      name += startDir[i];
    }
  }
  return folder;
}

// Key for the set of folders already entered. Both numbers count, because a file number is unique
// only within its volume.
struct FileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t File = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>()(id.File * 0x9E3779B97F4A7C15ull ^ id.Volume);
  }
};

// One folder being walked: its listing and how far the walk has got in it.
struct Frame {
  SharedText Dir;
  platform::FolderRef Folder;
  std::vector<platform::FindData> Entries;
  // Moved on before the entry is handled, so the walk continues with the following entry when it
  // comes back from a subfolder.
  std::size_t Next = 0;
  bool Descend = false;
};

}  // namespace

std::string SizeText(const finfo_& file) { return std::to_string(file.Size); }

std::string PathOf(const finfo_& file) { return file.Dir.str() + file.Name; }

std::string ExtOf(std::string_view name) {
  // Only the last dot counts: "a.tar.gz" gives "GZ", ".profile" gives "PROFILE" and "name." gives
  // an empty text. Only ASCII letters are raised, so UTF-8 bytes stay intact.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext;
}

std::string AttrLetters(std::uint32_t attributes) {
  // The table's order is the order of the letters in the result: hidden plus system gives "HS".
  // The attribute filter compares against letters built in this same order, so the two must change
  // together.
  static constexpr std::pair<std::uint32_t, char> kLetters[] = {
      {platform::FILE_ATTRIBUTE_ARCHIVE, 'A'},    {platform::FILE_ATTRIBUTE_HIDDEN, 'H'},
      {platform::FILE_ATTRIBUTE_READONLY, 'R'},   {platform::FILE_ATTRIBUTE_SYSTEM, 'S'},
      {platform::FILE_ATTRIBUTE_COMPRESSED, 'C'}, {platform::FILE_ATTRIBUTE_ENCRYPTED, 'E'},
  };
  std::string letters;
  for (const auto& [bit, letter] : kLetters)
    if (attributes & bit) letters += letter;
  return letters;
}

std::string LocalDateText(std::int64_t secondsSince1970) {
  const auto t = static_cast<std::time_t>(secondsSince1970);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return {};
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  // Four-digit years keep the text at a fixed width, which lets dates be compared and sorted as
  // plain text.
  if (year < 0 || year > 9999) return {};
  char out[48];
  std::snprintf(out, sizeof out, "%04lld-%02d-%02d", year, local.tm_mon + 1, local.tm_mday);
  return out;
}

SearchOutcome TFileSerch::SearchFiles(platform::Machine& machine, const std::string& startDir,
                                      const std::string& pattern, bool recurse, SearchObserver& observer) {
  StartDir = startDir;
  Pattern = pattern;
  Recurse = recurse;
  ClearResults();
  FoundBytes = 0;
  dirTick_ = 0;
  gaugeTick_ = 0;

  // The used space only sizes the gauge; a volume without free space is searched all the same.
  std::string root = "c:\\";
  if (!startDir.empty()) root[0] = startDir[0];
  platform::DiskFreeSpace space;
  std::optional<std::uint64_t> usedKiB;
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping around.
  if (machine.GetDiskFreeSpaceEx(root, space) && space.TotalBytes >= space.TotalFreeBytes)
    usedKiB = (space.TotalBytes - space.TotalFreeBytes) / 1024;
  observer.GaugeRange(usedKiB);
  if (usedKiB) observer.GaugePosition(0);

  // Depth-first in listing order, with an explicit stack: a deep tree cannot exhaust the
  // thread's stack. Directories met again (a bind mount of an ancestor) are not re-entered.
  std::unordered_set<FileIdentity, FileIdentityHash> entered;
  std::vector<Frame> stack;
  // Pushes a frame even when the listing fails, so a caller that goes on walking must pop it
  // again. Moving the entries out leaves `listing` engaged, so the returned value still tells
  // whether the folder was listed.
  auto open = [&](SharedText dir, platform::FolderRef folder) {
    Frame frame;
    frame.Descend = recurse && EntersSubfolders(dir.view());
    auto listing = machine.ListFolder(*folder);
    if (listing) frame.Entries = std::move(*listing);
    frame.Dir = std::move(dir);
    frame.Folder = std::move(folder);
    stack.push_back(std::move(frame));
    return listing.has_value();
  };
  if (!open(SharedText(startDir), StartFolderOf(startDir))) return SearchOutcome::StartNotListed;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.Next == frame.Entries.size()) {
      stack.pop_back();
      continue;
    }
    platform::FindData& entry = frame.Entries[frame.Next++];
    // The flag is not cleared at the start of a search: one still set from before ends the walk at
    // its first entry.
    if (StopSearch.load(std::memory_order_relaxed)) return SearchOutcome::Stopped;
    if (entry.Error != 0) {
      // Met but not examined: whether it is a file or a folder is not even known.
      const bool rest = entry.FileName.empty();
      Unreadable.push_back({frame.Dir.str() + entry.FileName, entry.Error, rest});
      continue;
    }
    if (entry.FileName == "." || entry.FileName == "..") continue;
    // A link is neither listed nor followed: it may lead out of the volume or back up the tree.
    if (entry.Attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (entry.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
      DirList.emplace_back(frame.Dir.str() + entry.FileName + "\\");
      if (dirTick_ <= 15) {
        ++dirTick_;
      } else {
        observer.FolderText(frame.Dir.str() + entry.FileName);
        dirTick_ = 0;
      }
      if (gaugeTick_ <= 15) {
        ++gaugeTick_;
      } else {
        if (usedKiB) observer.GaugePosition(FoundBytes / 1024);
        gaugeTick_ = 0;
      }
      if (!frame.Descend) continue;
      // An entry with both numbers 0 has no known identity and is entered without the check. For
      // the others, a failed insert means the folder was entered before.
      if ((entry.VolumeId != 0 || entry.FileId != 0) && !entered.insert({entry.VolumeId, entry.FileId}).second)
        continue;
      // Taken while `frame` is still valid: open() grows the stack, which can move the frames.
      const platform::FolderRef sub = platform::SubFolder(frame.Folder, entry);
      if (!open(DirList.back(), sub)) {  // invalidates `frame`
        const std::uint32_t error = platform::GetLastError();
        // Drops the empty frame that open() pushed, so the walk goes on in the parent folder.
        stack.pop_back();
        Unreadable.push_back({DirList.back().str(), error == 0 ? platform::ERROR_GEN_FAILURE : error, false});
      }
      continue;
    }
    finfo_ file;
    // Has to come before the next line, which moves the name out of the entry.
    file.Ext = ExtOf(entry.FileName);
    file.Name = std::move(entry.FileName);
    file.Date = LocalDateText(entry.LastWriteTime);
    file.Size = entry.Size;
    file.Attr = AttrLetters(entry.Attributes);
    file.Dir = frame.Dir;
    file.Folder = frame.Folder;
    file.VolumeId = entry.VolumeId;
    file.FileId = entry.FileId;
    file.Index = NextIndex++;
    AllFiles.push_back(std::move(file));
    FoundBytes += entry.Size;
  }
  // Puts the gauge at its end whatever the listed sizes add up to.
  if (usedKiB) observer.GaugePosition(*usedKiB);
  SortFiles(SortByExt, false, FileList::All);
  ApplyFilters(Filters);
  return SearchOutcome::Completed;
}

void TFileSerch::ClearResults() {
  // Swapped out so that a large earlier result gives its memory back.
  std::vector<finfo_>().swap(AllFiles);
  std::vector<finfo_>().swap(SelectedFiles);
  std::vector<SharedText>().swap(DirList);
  std::vector<UnreadableEntry>().swap(Unreadable);
}

void TFileSerch::SortFiles(int key, bool descending, FileList which) {
  SortRecords(which == FileList::All ? AllFiles : SelectedFiles, key, descending);
  StopSearch = false;
}

void TFileSerch::ApplyFilters(const std::optional<filter_Value_>& settings) {
  StopSearch = false;
  if (AllFiles.empty()) return;
  // Old marks go first, so a repeated run does not pile them up. An index that SelectFiles returns
  // twice gets "00," twice, which FillSelectedFiles still counts as one file.
  for (auto& file : AllFiles) file.Tag.clear();
  if (!settings) return;
  for (const std::size_t i : SelectFiles(AllFiles, *settings)) AllFiles[i].Tag += "00,";
}

void TFileSerch::FillSelectedFiles() {
  SelectedFiles.clear();
  // These are copies: sorting SelectedFiles later renumbers them without touching AllFiles.
  for (const auto& file : AllFiles)
    if (file.Tag.find("00") != std::string::npos) SelectedFiles.push_back(file);
}

std::string TFileSerch::FilterText() const { return Filters ? FilterSettingsText(*Filters) : std::string(); }

void TFileSerch::SetFilterText(std::string_view text) {
  if (text.empty()) Filters.reset();
  else Filters = ParseFilterSettings(text);
}

}  // namespace search
