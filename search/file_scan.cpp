/*
 * Checks listed files for bad sectors by reading their sectors straight from the disk that holds
 * the volume, and answers the reverse question of which files own given sectors. A scan first maps
 * the files to sector ranges and gives each sector to the first file that needs it, then reads
 * file by file through a short queue. A read that fails on the medium is narrowed down to single
 * sectors, while other failures end the scan. Results, counts and the ending are left in the
 * caller's FileScanState, and the observer hears of progress along the way.
 */
#include "search/file_scan.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <set>
#include <span>

#include "platform/layouts.h"
#include "scan/block_geometry.h"
#include "scan/file_reader.h"
#include "scan/read_result.h"
#include "scan/text_format.h"
#include "search/file_scan_ranges.h"

namespace search {

namespace {

using scan::Failed;
using scan::kShortRead;
using scan::ReadResult;
using scan::ResultOf;

using scan::ChunkBytes;
using scan::ChunkSectors;
using scan::Format;
using scan::SectorBytes;

// Other handles to the disk may stay open for reading and writing while the scan holds its own.
constexpr std::uint32_t kOpenShare = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
// Reads of up to 1 MiB, two on the device at once (the surface scan's fast reads): the next
// one is queued while the current one completes, so the disk never waits for the program.
// A failed read is read again in the 64 KiB chunks of the precise scan, and a failed chunk
// sector by sector, so one bad sector costs the disk a few more reads, not a megabyte of
// single sectors.
constexpr std::int32_t kPieceSectors = 2048;
// Sets the reader's depth and also bounds inFlight in ReadRanges; the two have to agree.
constexpr std::uint32_t kReadDepth = 2;
// A read that returned fewer bytes than asked: the device ends before the partition says.

struct ResultInfo {
  FileScanResult Result;
  const char* Name;
  const char* Text;
};
// Looked up by value, so the order of the rows does not matter.
constexpr std::array<ResultInfo, 4> kResults = {{
    {FileScanResult::Clean, "clean", "정상"},
    {FileScanResult::HasBadSectors, "bad_sectors", "배드섹터"},
    {FileScanResult::NotChecked, "not_checked", "검사못함"},
    {FileScanResult::Stopped, "stopped", "중단됨"},
}};


// What the scan does with one file: its sectors, and the ones it is the first to take on.
struct Plan {
  // The whole file, shared sectors included; Finish looks up the file's bad sectors here.
  FileMap Map;
  // Empty when earlier files already cover all of its sectors.
  std::vector<SectorRange> ToRead;
};

// How the reads of one file ended.
enum class ReadsEnd { Done, Stopped, DeviceGone, ReadError };

// Holds one scan from start to end. bad_ is not cleared by Run, so each scan needs a new scanner.
class FileScanner {
 public:
  FileScanner(platform::Machine& machine, char letter, const std::vector<ScanFile>& files, FileScanState& state,
              FileScanObserver& observer)
      : machine_(machine), letter_(letter), files_(files), state_(state), observer_(observer) {}

  // Maps all files, then reads them in list order. The results of a previous scan are cleared, but
  // StopRequested is not, so a stop asked for before the start still takes effect at the first
  // file.
  FileScanEnding Run() {
    state_.Outcomes.clear();
    state_.Counts = {};
    state_.Notice.clear();
    state_.Ending = FileScanEnding::Completed;
    state_.BytesDone = 0;
    state_.BytesTotal = 0;

    auto located = LocateVolume(machine_, letter_);
    if (auto* problem = std::get_if<VolumeProblem>(&located)) return Fail(FileScanEnding::VolumeUnknown, problem->Message);
    state_.Volume = std::get<VolumePlacement>(located);
    disk_ = machine_.CreateFile(state_.Volume.DiskPath, platform::GENERIC_READ, kOpenShare, 0);
    if (!disk_)
      return Fail(FileScanEnding::OpenFailed, Format("디스크를 열 수 없습니다: %s (오류 %u)", state_.Volume.DiskPath.c_str(),
                                                     platform::GetLastError()));
    if (!OpenReader()) return Fail(FileScanEnding::ReadError, "읽기 버퍼를 만들 수 없습니다.");
    observer_.Log(Format("파일검사 시작: %c: 드라이브, %zu개 파일", letter_, files_.size()));

    // Every file is mapped before the first data read, so the gauge knows the whole amount.
    std::vector<Plan> plans;
    plans.reserve(files_.size());
    // Shared by all files, so a sector is read and counted once. If the first file has sectors 100
    // to 199 and the second 150 to 249, the second reads only 200 to 249 and the total is 150
    // sectors.
    SectorSet planned;
    std::int64_t totalSectors = 0;
    for (const auto& file : files_) {
      if (Stop()) return Stopped();
      Plan plan{MapFile(machine_, state_.Volume, file), {}};
      // The letter now leads elsewhere: the volume located is not the one listed, and
      // nothing of it may be read as these files.
      if (plan.Map.Problem == NotCheckedReason::VolumeChanged)
        return Fail(FileScanEnding::VolumeChanged,
                    Format("%c: 볼륨이 파일 목록을 만든 뒤 바뀌어 검사를 중단했습니다 (%s)", letter_, file.Path.c_str()));
      for (const auto& range : plan.Map.Ranges)
        for (const auto& fresh : planned.AddNew(range)) {
          plan.ToRead.push_back(fresh);
          totalSectors += fresh.Count;
        }
      // Pushed for unmapped files too, which keeps plans[i] in step with files_[i].
      plans.push_back(std::move(plan));
    }
    state_.BytesTotal = totalSectors * SectorBytes;
    observer_.Progress(0, state_.BytesTotal.load());

    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (Stop()) return Stopped();
      observer_.FileStarted(i, files_[i].Path);
      FileScanOutcome outcome;
      outcome.Index = i;
      outcome.Path = files_[i].Path;
      const Plan& plan = plans[i];
      // A file that could not be mapped is not read; Finish then records it as not checked.
      const ReadsEnd end = plan.Map.Known() ? ReadRanges(plan.ToRead, i) : ReadsEnd::Done;
      // Runs even when the reads were cut short, so the interrupted file still gets an outcome.
      // Files after it get none.
      Finish(outcome, plan, end);
      if (end != ReadsEnd::Done) {
        if (end == ReadsEnd::Stopped) return Stopped();
        return state_.Ending;  // Fail() has told why
      }
    }
    observer_.Log("파일검사 완료");
    return state_.Ending;
  }

 private:
  [[nodiscard]] bool Stop() const { return state_.StopRequested.load(std::memory_order_relaxed); }

  // Records and announces an ending other than a user stop, and returns it so that Run can pass it
  // straight on.
  FileScanEnding Fail(FileScanEnding ending, const std::string& message) {
    state_.Ending = ending;
    state_.Notice = message;
    observer_.Log(message);
    observer_.Notify(ending, message);
    return ending;
  }

  // Unlike Fail, this leaves Notice empty and does not call Notify: the user asked for this
  // ending.
  FileScanEnding Stopped() {
    state_.Ending = FileScanEnding::StoppedByUser;
    observer_.Log("파일검사 중지");
    return state_.Ending;
  }

  // Prefers the queued reader the disk handle offers and otherwise builds a FileReader with the
  // same depth and piece size. Returns false only when that one is not valid either.
  [[nodiscard]] bool OpenReader() {
    constexpr std::uint32_t pieceBytes = kPieceSectors * SectorBytes;
    reader_ = disk_->OpenQueuedReader(kReadDepth, pieceBytes);
    if (reader_) return true;
    auto own = std::make_unique<scan::FileReader>(machine_, *disk_, kReadDepth, pieceBytes);
    if (!own->Valid()) return false;
    reader_ = std::move(own);
    return true;
  }

  // Turns the map and the way the reads ended into the file's outcome, then updates the counts and
  // tells the observer.
  void Finish(FileScanOutcome& outcome, const Plan& plan, ReadsEnd end) {
    outcome.Sectors = plan.Map.Sectors();
    if (!plan.Map.Known()) {
      outcome.Result = FileScanResult::NotChecked;
      outcome.Reason = plan.Map.Problem;
      outcome.Error = plan.Map.Error;
    } else {
      // Bad sectors of this file, also those an earlier file sharing them found.
      for (const auto& r : plan.Map.Ranges)
        for (auto it = bad_.lower_bound(r.First); it != bad_.end() && *it < r.End(); ++it) outcome.BadSectors.push_back(*it);
      // The ranges are walked in map order, which need not be disk order, and a sector lying in
      // two ranges is collected twice; callers get a sorted list without repeats.
      std::sort(outcome.BadSectors.begin(), outcome.BadSectors.end());
      outcome.BadSectors.erase(std::unique(outcome.BadSectors.begin(), outcome.BadSectors.end()), outcome.BadSectors.end());
      // Covers a lost device and a read error as well as a user stop. Bad sectors found up to then
      // stay in the outcome, but the file is not called checked.
      if (end != ReadsEnd::Done)
        outcome.Result = FileScanResult::Stopped;
      else
        outcome.Result = outcome.BadSectors.empty() ? FileScanResult::Clean : FileScanResult::HasBadSectors;
    }
    FileScanCounts& c = state_.Counts;
    ++c.Done;
    if (outcome.Result == FileScanResult::Clean || outcome.Result == FileScanResult::HasBadSectors) ++c.Checked;
    if (outcome.Result == FileScanResult::NotChecked) ++c.NotChecked;
    // Also counts an interrupted file with bad sectors, which Checked leaves out.
    if (!outcome.BadSectors.empty()) ++c.WithBadSectors;
    if (outcome.Result == FileScanResult::NotChecked)
      observer_.Log(Format("검사못함: %s (%s)", outcome.Path.c_str(), ReasonText(outcome.Reason)));
    else if (!outcome.BadSectors.empty())
      observer_.Log(Format("배드섹터 %zu개: %s", outcome.BadSectors.size(), outcome.Path.c_str()));
    state_.Outcomes.push_back(outcome);
    // Passes the stored element; a later push_back may reallocate the vector, so a reference to it
    // must not be kept.
    observer_.FileFinished(state_.Outcomes.back());
    observer_.CountsChanged(c);
  }

  // A run of sectors: a queued piece, or one 64 KiB part of it while it is read again.
  struct Chunk {
    std::int64_t first = 0;
    std::int32_t sectors = 0;
    std::uint32_t submitError = 0;  // the reader refused it: it fails without a read
  };

  // Reads `ranges` in pieces of up to 1 MiB, kReadDepth on the device at once.
  ReadsEnd ReadRanges(const std::vector<SectorRange>& ranges, std::size_t index) {
    std::size_t range = 0;
    std::int64_t offsetInRange = 0;
    std::deque<Chunk> inFlight;
    // Collects the reads still outstanding before the method returns early. A refused chunk has no
    // completion to collect, so it is skipped.
    auto drain = [&] {
      for (const Chunk& c : inFlight)
        if (c.submitError == 0) (void)reader_->Complete();
      inFlight.clear();
    };
    for (;;) {
      // Tops the queue up before waiting for a result. Pieces do not cross from one range into the
      // next, and once a stop is requested nothing more is submitted.
      while (inFlight.size() < kReadDepth && range < ranges.size() && !Stop()) {
        Chunk c;
        c.first = ranges[range].First + offsetInRange;
        // A range of 5000 sectors becomes pieces of 2048, 2048 and 904.
        c.sectors = static_cast<std::int32_t>(std::min<std::int64_t>(kPieceSectors, ranges[range].Count - offsetInRange));
        offsetInRange += c.sectors;
        if (offsetInRange == ranges[range].Count) {
          ++range;
          offsetInRange = 0;
        }
        // The error code is fetched at once, before another call can overwrite it.
        if (!reader_->Submit(c.first * SectorBytes, static_cast<std::uint32_t>(c.sectors) * SectorBytes))
          c.submitError = platform::GetLastError();
        // A refused piece takes its place in the queue too, so its failure is handled after the
        // pieces submitted before it.
        inFlight.push_back(c);
        if (c.submitError != 0) break;
      }
      if (Stop()) {
        drain();
        return ReadsEnd::Stopped;
      }
      // Nothing in flight after topping up, and no stop, means that all ranges are used up. An
      // empty list of ranges ends here on the first pass.
      if (inFlight.empty()) return ReadsEnd::Done;
      // Completions are matched to pieces in the order of submission, so the oldest piece belongs
      // to the next Complete call.
      const Chunk c = inFlight.front();
      inFlight.pop_front();
      const auto bytes = static_cast<std::uint32_t>(c.sectors) * SectorBytes;
      const ReadResult r = c.submitError != 0 ? Failed(c.submitError) : ResultOf(reader_->Complete(), bytes);
      ReadsEnd end = ReadsEnd::Done;
      // Only a medium failure is worth narrowing down; anything else says nothing about single
      // sectors and ends the scan.
      if (!r.ok) end = r.failure == platform::ReadFailure::Medium ? ReReadPiece(c, index) : StopOnFailure(r, c.first);
      if (end != ReadsEnd::Done) {
        drain();
        return end;
      }
      // Counted in full after any re-reading, bad sectors included, so a finished scan brings
      // BytesDone up to BytesTotal.
      state_.BytesDone.fetch_add(bytes, std::memory_order_relaxed);
      observer_.Progress(state_.BytesDone.load(std::memory_order_relaxed), state_.BytesTotal.load(std::memory_order_relaxed));
    }
  }

  // A failed piece in 64 KiB chunks; the failed chunks sector by sector. A piece of one
  // chunk is not read again as a whole: it failed already.
  ReadsEnd ReReadPiece(const Chunk& piece, std::size_t index) {
    if (piece.sectors <= ChunkSectors) return ReReadSectors(piece, index);
    // Allocated at the first failure and kept for later ones; a scan without failed reads does not
    // need it.
    if (!chunk_) chunk_ = scan::AllocateAligned(ChunkBytes);
    if (!chunk_) return StopOnFailure(Failed(platform::ERROR_NOT_ENOUGH_MEMORY), piece.first);
    for (std::int32_t done = 0; done < piece.sectors; done += ChunkSectors) {
      if (Stop()) return ReadsEnd::Stopped;
      Chunk c;
      c.first = piece.first + done;
      // The last chunk may be shorter: a piece of 300 sectors is read as 128, 128 and 44.
      c.sectors = std::min(ChunkSectors, piece.sectors - done);
      const ReadResult r = ReadAt(c.first, std::span<std::uint8_t>(chunk_.get(), static_cast<std::size_t>(c.sectors) * SectorBytes));
      // A chunk that reads well this time leaves no mark, although the piece around it failed.
      if (r.ok) continue;
      const ReadsEnd end = r.failure == platform::ReadFailure::Medium ? ReReadSectors(c, index) : StopOnFailure(r, c.first);
      if (end != ReadsEnd::Done) return end;
    }
    return ReadsEnd::Done;
  }

  // The sectors of a failed chunk one by one; every one whose read fails on the medium is bad.
  ReadsEnd ReReadSectors(const Chunk& c, std::size_t index) {
    if (!sector_) sector_ = scan::AllocateAligned(SectorBytes);
    if (!sector_) return StopOnFailure(Failed(platform::ERROR_NOT_ENOUGH_MEMORY), c.first);
    // If every sector now reads well, the failed chunk adds no bad sector; only a failure on a
    // single sector counts.
    for (std::int32_t i = 0; i < c.sectors; ++i) {
      if (Stop()) return ReadsEnd::Stopped;
      const std::int64_t lba = c.first + i;
      const ReadResult r = ReadAt(lba, std::span<std::uint8_t>(sector_.get(), SectorBytes));
      if (r.ok) continue;
      if (r.failure != platform::ReadFailure::Medium) return StopOnFailure(r, lba);
      // The set refuses a sector it already holds, so the observer hears of each bad sector once.
      if (bad_.insert(lba).second) observer_.BadSectorFound(lba, index, files_[index].Path);
    }
    return ReadsEnd::Done;
  }

  // One synchronous read at the file pointer, used only for re-reading. The buffer's size sets the
  // length, and the pointer is given in bytes.
  ReadResult ReadAt(std::int64_t lba, std::span<std::uint8_t> buffer) {
    if (!disk_->SetFilePointer(lba * SectorBytes)) return Failed(platform::GetLastError());
    std::uint32_t got = 0;
    if (!disk_->ReadFile(buffer, got)) return Failed(platform::GetLastError());
    // The call itself succeeded, so there is no system error to fetch; kShortRead takes its place.
    // The failure is Other, not Medium, so the sectors are not marked bad.
    if (got != buffer.size()) return {false, platform::ReadFailure::Other, kShortRead};
    return {};
  }

  // Ends the scan through Fail, which sets state_.Ending before Run returns it, and gives back the
  // matching ReadsEnd. Whatever is not DeviceGone becomes ReadError.
  ReadsEnd StopOnFailure(const ReadResult& r, std::int64_t lba) {
    const auto s = static_cast<long long>(lba);
    if (r.failure == platform::ReadFailure::DeviceGone) {
      Fail(FileScanEnding::DeviceGone, Format("장치 연결이 끊겨 검사를 중단했습니다 (%lld섹터, 오류 %u)", s, r.error));
      return ReadsEnd::DeviceGone;
    }
    // kShortRead is not a system error code, so its message names the sector only.
    if (r.error == kShortRead)
      Fail(FileScanEnding::ReadError, Format("장치가 %lld섹터 앞에서 끝나 검사를 중단했습니다", s));
    else
      Fail(FileScanEnding::ReadError, Format("읽기 오류로 검사를 중단했습니다 (%lld섹터, 오류 %u)", s, r.error));
    return ReadsEnd::ReadError;
  }

  platform::Machine& machine_;
  const char letter_;
  // A reference, so the list must outlive the scanner; RunFileScan keeps its converted list in a
  // local for this.
  const std::vector<ScanFile>& files_;
  FileScanState& state_;
  FileScanObserver& observer_;
  platform::FileHandle disk_;
  // Declared after disk_, on which a FileReader is built, so that it is destroyed first.
  std::unique_ptr<platform::QueuedReader> reader_;
  scan::AlignedBytes chunk_;   // a failed piece's chunks, read again
  scan::AlignedBytes sector_;  // a failed chunk's sectors, read again
  std::set<std::int64_t> bad_;  // every bad sector found so far
};

}  // namespace

const char* ResultName(FileScanResult result) {
  for (const auto& r : kResults)
    if (r.Result == result) return r.Name;
  return "";
}

const char* ResultText(FileScanResult result) {
  for (const auto& r : kResults)
    if (r.Result == result) return r.Text;
  return "";
}

// Has no default case, so a compiler can warn when an ending is added without a name.
const char* EndingName(FileScanEnding ending) {
  switch (ending) {
    case FileScanEnding::Completed: return "completed";
    case FileScanEnding::StoppedByUser: return "stopped";
    case FileScanEnding::VolumeUnknown: return "volume_unknown";
    case FileScanEnding::OpenFailed: return "open_failed";
    case FileScanEnding::DeviceGone: return "device_gone";
    case FileScanEnding::ReadError: return "read_error";
    case FileScanEnding::VolumeChanged: return "volume_changed";
  }
  return "";
}

FileScanEnding RunListedFileScan(platform::Machine& machine, char letter, const std::vector<ScanFile>& files,
                                 FileScanState& state, FileScanObserver& observer) {
  return FileScanner(machine, letter, files, state, observer).Run();
}

FileScanEnding RunFileScan(platform::Machine& machine, char letter, const std::vector<std::string>& files,
                           FileScanState& state, FileScanObserver& observer) {
  const std::vector<ScanFile> listed = ScanFilesOf(files);
  return FileScanner(machine, letter, listed, state, observer).Run();
}

// Maps the files and looks the sectors up in their ranges; no sector is read. Input may be
// unsorted and hold repeats. Files that cannot be mapped are listed in NotMapped, so a missing
// owner is not proof that a sector is free.
std::variant<SectorOwners, VolumeProblem> FindListedSectorOwners(platform::Machine& machine, char letter,
                                                           const std::vector<ScanFile>& files,
                                                           const std::vector<std::int64_t>& sectors) {
  auto located = LocateVolume(machine, letter);
  if (auto* problem = std::get_if<VolumeProblem>(&located)) return *problem;
  SectorOwners answer;
  answer.Volume = std::get<VolumePlacement>(located);
  const std::int64_t first = answer.Volume.PartitionSector;
  const std::int64_t end = first + answer.Volume.PartitionSectors;
  std::vector<std::int64_t> wanted;
  // The end is exclusive: with a partition of 1000 sectors from 2048, sector 3047 is looked up,
  // while 2047 and 3048 go to OutsideVolume.
  for (std::int64_t s : sectors) (s >= first && s < end ? wanted : answer.OutsideVolume).push_back(s);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::sort(answer.OutsideVolume.begin(), answer.OutsideVolume.end());
  answer.OutsideVolume.erase(std::unique(answer.OutsideVolume.begin(), answer.OutsideVolume.end()),
                             answer.OutsideVolume.end());
  // Spares mapping every file when no sector lies in the partition.
  if (wanted.empty()) return answer;

  // Keeps the file's index instead of its path, so that owners of one sector can be sorted in list
  // order.
  struct Found {
    std::int64_t sector;
    std::size_t file;
  };
  std::vector<Found> found;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileMap map = MapFile(machine, answer.Volume, files[i]);
    if (!map.Known()) {
      FileScanOutcome o;
      o.Index = i;
      o.Path = files[i].Path;
      o.Reason = map.Problem;
      o.Error = map.Error;
      answer.NotMapped.push_back(std::move(o));
      continue;
    }
    // wanted is sorted, so each range starts at its first candidate by binary search and stops at
    // the range's end.
    for (const auto& r : map.Ranges)
      for (auto it = std::lower_bound(wanted.begin(), wanted.end(), r.First); it != wanted.end() && *it < r.End(); ++it)
        found.push_back({*it, i});
  }
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.sector != b.sector ? a.sector < b.sector : a.file < b.file; });
  // Drops the repeats that arise when two ranges of one file hold the same sector. Different files
  // sharing a sector each keep their entry.
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Found& a, const Found& b) { return a.sector == b.sector && a.file == b.file; }),
              found.end());
  // One entry for each pair of sector and file; a sector that no mapped file holds does not
  // appear.
  for (const auto& f : found) answer.Owners.push_back({f.sector, files[f.file].Path});
  return answer;
}

}  // namespace search

namespace search {

// The same lookup for plain paths, which ScanFilesOf first turns into list entries.
std::variant<SectorOwners, VolumeProblem> FindSectorOwners(platform::Machine& machine, char letter,
                                                           const std::vector<std::string>& files,
                                                           const std::vector<std::int64_t>& sectors) {
  return FindListedSectorOwners(machine, letter, ScanFilesOf(files), sectors);
}

}  // namespace search
