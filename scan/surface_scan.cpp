#include "scan/surface_scan.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <utility>
#include <ctime>
#include <limits>
#include <memory>
#include <span>

#include "scan/file_reader.h"
#include "scan/read_result.h"
#include "scan/text_format.h"
#include "scan/timing_class.h"

namespace scan {

namespace {

// A read that returned fewer bytes than asked: the device ends before its geometry says.
// The precise scan's wait for an idle disk: the pause between two queries of the counters
// (well below a 64 KiB read of a hard disk, so an idle moment is rarely missed), how long
// one chunk waits before it is read on a disk that stays busy, after how many pauses the
// disk counts as shared with another steady reader, and how many chunks in a row must
// find it idle before the waits pause again.
constexpr std::uint32_t kIdlePollPauseUs = 150;
constexpr std::uint32_t kIdleWaitLimitMs = 50;
constexpr int kSharedAfterPauses = 2;
constexpr int kCalmChunksToWaitAgain = 8;
// The fast scan: a block is read in requests of at most 1 MiB, up to four of them on the
// device. With two, a fast device sat idle while one completion travelled up to the program
// and the next request down to it. The reader may give fewer: on a disk that takes one
// request at a time (most USB bridges) reads beyond two would wait in the kernel's queue,
// where adjacent ones are merged into one request and could no longer be timed apart.
constexpr std::int32_t kFastPieceSectors = 2048;
constexpr std::uint32_t kFastDepth = 4;
// The position labels change with every block, hundreds of times a second on a fast disk,
// while a window shows a few of them: they are formatted at most this often, and once more
// when the scan ends. Two floating-point texts per block were a tenth of the fast scan's
// processor time.
constexpr std::uint32_t kPositionLabelMs = 50;


// One sector of a failed read, read again on its own.
ReadResult ReadAt(platform::File& file, std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (!file.SetFilePointer(offset)) return Failed(platform::GetLastError());
  std::uint32_t got = 0;
  if (!file.ReadFile(buffer, got)) return Failed(platform::GetLastError());
  if (got != buffer.size()) return {false, platform::ReadFailure::Other, kShortRead};
  return {};
}

class Scanner {
 public:
  Scanner(platform::Machine& machine, const ScanRequest& request, ScanState& state, ScanObserver& observer)
      : machine_(machine), request_(request), state_(state), observer_(observer) {}

  ScanEnding Run() {
    state_.Ending = ScanEnding::Completed;
    state_.Notice = {};
    state_.BadLog.clear();
    state_.Cells.assign(HintEntries, CellState::Blank);
    if (auto why = ValidateScanRequest(request_)) {
      Fail(ScanEnding::Refused, 0, -1, *why);
      return state_.Ending;
    }
    observer_.SetLabel(ScanLabel::ScanSectors, Format("검사섹터:%lld", static_cast<long long>(request_.SectorCount)));
    state_.Geometry = ComputeBlockGeometry(request_.StartSector, request_.SectorCount, request_.DiskLastSector);
    state_.TotalBytes = request_.SectorCount * SectorBytes;

    // Read access only: the scan never writes, so it never asks for the right to.
    file_ = machine_.CreateFile(request_.SelectedPath, platform::GENERIC_READ,
                                platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, 0);
    if (!file_) {
      const std::uint32_t error = platform::GetLastError();
      Fail(ScanEnding::OpenFailed, error, -1,
           Format("장치를 열 수 없습니다: %s (오류 %u)", request_.SelectedPath.c_str(), error));
      return state_.Ending;
    }

    const BlockGeometry& g = state_.Geometry;
    observer_.SetLabel(ScanLabel::BlockSize, Format("블럭크기:%.2f MB", static_cast<double>(g.BlockSizeMB)));
    observer_.SetGaugeMax(g.BlockCount);
    state_.ReadPosition = request_.StartSector * SectorBytes;
    state_.BadCount = 0;
    state_.BytesScanned = 0;
    const bool fast = state_.FastScan.load(std::memory_order_relaxed);
    if (!OpenReader(fast)) {
      Fail(ScanEnding::ReadError, platform::ERROR_NOT_ENOUGH_MEMORY, -1, "읽기 버퍼를 만들 수 없습니다.");
      return state_.Ending;
    }
    PrepareMap();
    state_.ScanStartText = DateTimeText(std::chrono::system_clock::now());

    if (fast)
      ScanBlocksFast();
    else
      ScanBlocks();

    reader_.reset();
    file_.reset();
    if (positionPending_) ShowPosition();
    observer_.SetButtonCaption(CaptionStart);
    if (state_.Ending == ScanEnding::Completed && Stop()) state_.Ending = ScanEnding::StoppedByUser;
    return state_.Ending;
  }

 private:
  // The backend's own reader where it has one (queued reads of a real disk, or a simulated
  // disk's reads that fill no buffer); else reads through ReadFile.
  [[nodiscard]] bool OpenReader(bool fast) {
    const std::uint32_t depth = fast ? kFastDepth : 1;
    const std::uint32_t maxBytes = fast ? kFastPieceSectors * SectorBytes : ChunkBytes;
    reader_ = file_->OpenQueuedReader(depth, maxBytes);
    if (reader_) return true;
    auto own = std::make_unique<FileReader>(machine_, *file_, depth, maxBytes);
    if (!own->Valid()) return false;
    reader_ = std::move(own);
    return true;
  }

  // One chunk of the precise scan, read alone.
  [[nodiscard]] ReadResult ReadChunk(std::int64_t offset, std::uint32_t bytes) {
    if (!reader_->Submit(offset, bytes)) return Failed(platform::GetLastError());
    return ResultOf(reader_->Complete(), bytes);
  }

  [[nodiscard]] bool Stop() const { return state_.StopRequested.load(std::memory_order_relaxed); }

  void Fail(ScanEnding ending, std::uint32_t error, std::int64_t sector, const std::string& message) {
    state_.Ending = ending;
    state_.Notice = {ending, message, error, sector};
    observer_.AppendLog(message);
    observer_.Notify(state_.Notice);
  }

  void Paint(int cell, CellState cellState) {
    state_.Cells[static_cast<std::size_t>(cell)] = cellState;
    observer_.PaintCell(cell, ColourOf(cellState));
  }

  // Cells of the whole drive: outside the range, or pending until their block is read.
  void PrepareMap() {
    const BlockGeometry& g = state_.Geometry;
    auto& hints = state_.BlockHints;
    hints.clear();
    hints.reserve(HintEntries);
    int cell = 0;
    auto put = [&](CellState cellState, std::string_view hint) {
      Paint(cell, cellState);
      hints.emplace_back(hint);
      ++cell;
      if (cell % MapColumns == 0) observer_.RefreshMap();
    };
    const auto blocks = static_cast<int>(g.BlockCount);
    if (state_.ReadPosition == 0) {
      for (int i = 0; i < blocks; ++i) put(CellState::PendingFromZero, HintPending);
      state_.NextHintIndex = 0;
    } else {
      for (int i = 0; i < g.FirstBlockCell; ++i) put(CellState::Outside, HintOutside);
      for (int i = 0; i < blocks; ++i) put(CellState::Pending, HintPending);
      for (int i = g.FirstBlockCell + blocks; i < MapCells; ++i) put(CellState::Outside, HintOutside);
      state_.NextHintIndex = g.FirstBlockCell;
    }
    while (hints.size() < static_cast<std::size_t>(HintEntries)) hints.emplace_back(HintFiller);
  }

  // Precise scan: hold the read back while the disk has requests in flight, so the timed
  // read has the disk to itself. The counters are asked again after a short pause (a tight
  // loop burns a core and slows the very requests it waits for); a disk that stays busy
  // for kIdleWaitLimitMs gets the read anyway, or a system disk that is never idle would
  // stall the scan. A failing query does not hold the read back.
  //
  // A disk that another program reads steadily is idle only for moments between its
  // requests: finding each moment costs many queries and pauses, the better part of the
  // scan's processor time, and the scan crawls. Once a wait needed more than
  // kSharedAfterPauses pauses, the disk counts as shared: each chunk asks once, without a
  // pause, and is read whatever the answer, until kCalmChunksToWaitAgain chunks in a row
  // found the disk idle. false when the scan is stopped.
  [[nodiscard]] bool WaitForIdleDisk() {
    if (shared_) {
      const auto depth = file_->QueueDepth();
      calmChunks_ = !depth || *depth == 0 ? calmChunks_ + 1 : 0;
      if (calmChunks_ >= kCalmChunksToWaitAgain) shared_ = false;
      return true;
    }
    const std::uint32_t start = machine_.GetTickCount();
    int pauses = 0;
    for (auto depth = file_->QueueDepth(); depth && *depth != 0; depth = file_->QueueDepth()) {
      if (Stop()) return false;
      if (machine_.GetTickCount() - start >= kIdleWaitLimitMs) break;
      machine_.PauseMicroseconds(kIdlePollPauseUs);
      ++pauses;
    }
    if (pauses > kSharedAfterPauses) {
      shared_ = true;
      calmChunks_ = 0;
    }
    return true;
  }

  struct ReReadResult {
    bool foundBad = false;
    bool aborted = false;  // the scan cannot go on (Fail was called)
  };

  // Reads the sectors of a failed chunk one by one, below `limit`; every failing one is bad.
  // A block's last chunk is re-read up to the drive's last sector, that sector included.
  ReReadResult ReReadSectors(std::int64_t firstSector, std::int32_t count, std::int64_t limit) {
    ReReadResult result;
    AlignedBytes sector = AllocateAligned(SectorBytes);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int64_t number = firstSector + i;
      if (number >= limit || Stop()) break;
      const ReadResult r =
          ReadAt(*file_, number * SectorBytes, std::span<std::uint8_t>(sector.get(), SectorBytes));
      if (r.ok) continue;
      if (r.failure != platform::ReadFailure::Medium) {
        StopOnFailure(r, number);
        result.aborted = true;
        break;
      }
      observer_.RefreshMap();
      const std::int32_t bad = ++state_.BadCount;
      observer_.SetLabel(ScanLabel::BadCount, Format("배드카운트:%ld", static_cast<long>(bad)));
      state_.BadLog.Add(number);
      observer_.AppendLog(BadSectorLog::LineOf(number));
      result.foundBad = true;
    }
    return result;
  }

  // A failure that is not the medium's: the device went away, or the read itself was wrong.
  void StopOnFailure(const ReadResult& r, std::int64_t sector) {
    const auto s = static_cast<long long>(sector);
    if (r.failure == platform::ReadFailure::DeviceGone)
      Fail(ScanEnding::DeviceGone, r.error, sector,
           Format("장치 연결이 끊겨 검사를 중단했습니다 (%lld섹터, 오류 %u)", s, r.error));
    else if (r.error == kShortRead)
      Fail(ScanEnding::ReadError, r.error, sector, Format("장치가 %lld섹터 앞에서 끝나 검사를 중단했습니다", s));
    else
      Fail(ScanEnding::ReadError, r.error, sector, Format("읽기 오류로 검사를 중단했습니다 (%lld섹터, 오류 %u)", s, r.error));
  }

  void ScanBlocks() {
    const BlockGeometry& g = state_.Geometry;
    for (std::int64_t k = 0; k < g.BlockCount && !Stop(); ++k) {
      const Chunking& chunking = k == g.BlockCount - 1 ? g.LastBlock : g.FullBlock;
      std::uint32_t elapsed = 0;
      bool bad = false;
      bool aborted = false;
      for (std::int32_t c = 0; c < chunking.ChunksPerBlock && !Stop(); ++c) {
        if (state_.PreciseScan.load(std::memory_order_relaxed) && !WaitForIdleDisk()) break;
        const bool lastChunk = c == chunking.ChunksPerBlock - 1;
        const std::int32_t sectors = lastChunk ? chunking.LastChunkSectors : ChunkSectors;
        const std::int64_t firstSector = state_.ReadPosition / SectorBytes;
        const std::uint32_t t0 = machine_.GetTickCount();
        const ReadResult r = ReadChunk(state_.ReadPosition, static_cast<std::uint32_t>(sectors) * SectorBytes);
        if (!r.ok) {
          if (r.failure != platform::ReadFailure::Medium) {
            StopOnFailure(r, firstSector);
            aborted = true;
            break;
          }
          ReReadResult rr;
          if (!lastChunk)
            rr = ReReadSectors(firstSector, ChunkSectors, std::numeric_limits<std::int64_t>::max());
          else if (firstSector <= request_.DiskLastSector)
            rr = ReReadSectors(firstSector, sectors, request_.DiskLastSector + 1);
          bad = bad || rr.foundBad;
          if (rr.aborted) {
            aborted = true;
            break;
          }
          if (rr.foundBad && !lastChunk && state_.ErrorAlert.load()) {
            for (std::uint32_t tone : {698u, 587u, 523u, 587u, 698u}) machine_.Beep(tone, 110);
            if (!observer_.AskContinueAfterBad()) {
              state_.StopRequested = true;
              break;  // the position stays at this chunk and its time is not counted
            }
            state_.ErrorAlert = false;
            observer_.SetAlertOption(false);
          }
        }
        const std::int64_t bytes = static_cast<std::int64_t>(sectors) * SectorBytes;
        state_.ReadPosition += bytes;
        state_.BytesScanned.fetch_add(bytes, std::memory_order_relaxed);
        elapsed += machine_.GetTickCount() - t0;
      }
      // A block cut short by a lost device was not measured; keep it pending unless it is known bad.
      if (aborted && !bad) return;
      RecordBlock(elapsed / static_cast<std::uint32_t>(chunking.ChunksPerBlock), bad);
      if (aborted) return;
    }
  }

  // The fast scan's reads: each block in as few requests as the reader takes, in order.
  struct Piece {
    std::int64_t firstSector = 0;
    std::int32_t sectors = 0;
    std::int64_t lastChunkSector = 0;  // where the block's last 64 KiB chunk begins
    std::int32_t blockChunks = 0;      // the 64 KiB chunks the precise scan reads the block in
    bool endsBlock = false;
    std::uint32_t submitError = 0;  // the reader refused it: it fails without a read
  };

  class PieceCursor {
   public:
    PieceCursor(const BlockGeometry& g, std::int64_t startSector) : g_(g), blockStart_(startSector) {}
    [[nodiscard]] bool Done() const { return block_ >= g_.BlockCount; }
    Piece Next() {
      const Chunking& c = block_ == g_.BlockCount - 1 ? g_.LastBlock : g_.FullBlock;
      Piece p;
      p.firstSector = blockStart_ + done_;
      p.sectors = static_cast<std::int32_t>(std::min<std::int64_t>(kFastPieceSectors, c.BlockSectors - done_));
      p.lastChunkSector = blockStart_ + std::int64_t{c.ChunksPerBlock - 1} * ChunkSectors;
      p.blockChunks = c.ChunksPerBlock;
      done_ += p.sectors;
      p.endsBlock = done_ == c.BlockSectors;
      if (p.endsBlock) {
        blockStart_ += c.BlockSectors;
        done_ = 0;
        ++block_;
      }
      return p;
    }

   private:
    const BlockGeometry& g_;
    std::int64_t blockStart_;
    std::int64_t block_ = 0;
    std::int64_t done_ = 0;  // sectors of the current block already handed out
  };

  // What the fast scan knows of the block being read.
  struct BlockTally {
    std::uint64_t microseconds = 0;
    std::int32_t chunks = 0;  // planned; 0 until a read of the block has completed
    bool bad = false;
    [[nodiscard]] std::uint32_t AverageMs() const {
      return static_cast<std::uint32_t>(microseconds / static_cast<std::uint64_t>(chunks) / 1000);
    }
  };

  // Fast scan: every block in requests of up to 1 MiB, the next one already queued on the
  // device while the current one completes, so the disk never waits for the program. Each
  // request is timed on the device (see platform::QueuedReader); a block's time is spread
  // over the 64 KiB chunks the precise scan would read it in, so both scans' classes and
  // hints mean the same. A failed request is re-read sector by sector as a failed chunk is.
  void ScanBlocksFast() {
    const BlockGeometry& g = state_.Geometry;
    PieceCursor cursor(g, request_.StartSector);
    std::deque<Piece> queued;                                      // on the reader, in order
    std::deque<std::pair<Piece, platform::QueuedRead>> finished;  // taken off it early
    BlockTally tally;
    while (!Stop()) {
      while (finished.empty() && queued.size() < reader_->Depth() && !cursor.Done()) {
        Piece p = cursor.Next();
        if (!reader_->Submit(p.firstSector * SectorBytes, static_cast<std::uint32_t>(p.sectors) * SectorBytes))
          p.submitError = platform::GetLastError();
        queued.push_back(p);
        if (p.submitError != 0) break;
      }
      if (finished.empty() && queued.empty()) return;  // every block is read
      const auto [piece, read] = TakeNext(queued, finished);
      tally.chunks = piece.blockChunks;
      tally.microseconds += read.DeviceMicroseconds;
      const ReadResult r = ResultOf(read, static_cast<std::uint32_t>(piece.sectors) * SectorBytes);
      if (!r.ok) {
        if (r.failure != platform::ReadFailure::Medium) {
          StopOnFailure(r, piece.firstSector);
          // A block cut short by a lost device was not measured; keep it pending unless it is known bad.
          if (tally.bad) RecordBlock(0, true);
          return;
        }
        // The queued read finishes first, so the sector reads below are not charged to it.
        while (!queued.empty()) finished.push_back(TakeQueued(queued));
        const std::uint32_t t0 = machine_.GetTickCount();
        const FailedPiece outcome = ReReadPiece(piece);
        tally.microseconds += std::uint64_t{machine_.GetTickCount() - t0} * 1000;
        tally.bad = tally.bad || outcome.foundBad;
        if (outcome.aborted) {
          if (tally.bad) RecordBlock(0, true);
          return;
        }
        Advance(outcome.countedTo - piece.firstSector);
        if (outcome.cancelled) {
          RecordBlock(tally.AverageMs(), true);  // the position stays at the failed chunk
          return;
        }
        if (outcome.countedTo != piece.firstSector + piece.sectors) continue;  // stopped meanwhile
      } else {
        Advance(piece.sectors);
      }
      if (piece.endsBlock) {
        RecordBlock(tally.AverageMs(), tally.bad);
        tally = {};
      }
    }
    // Stopped: the reads still queued are dropped (the reader waits for them); a block in
    // progress is recorded with what was read of it, as the precise scan records it.
    if (tally.chunks != 0) RecordBlock(tally.AverageMs(), tally.bad);
  }

  std::pair<Piece, platform::QueuedRead> TakeNext(std::deque<Piece>& queued,
                                                   std::deque<std::pair<Piece, platform::QueuedRead>>& finished) {
    if (!finished.empty()) {
      auto next = finished.front();
      finished.pop_front();
      return next;
    }
    return TakeQueued(queued);
  }

  std::pair<Piece, platform::QueuedRead> TakeQueued(std::deque<Piece>& queued) {
    const Piece p = queued.front();
    queued.pop_front();
    if (p.submitError != 0) return {p, platform::QueuedRead{false, p.submitError}};
    return {p, reader_->Complete()};
  }

  void Advance(std::int64_t sectors) {
    const std::int64_t bytes = sectors * SectorBytes;
    state_.ReadPosition += bytes;
    state_.BytesScanned.fetch_add(bytes, std::memory_order_relaxed);
  }

  // The alert at a bad block: beeps and the question. false when the user stops the scan.
  [[nodiscard]] bool ContinueAfterBad() {
    for (std::uint32_t tone : {698u, 587u, 523u, 587u, 698u}) machine_.Beep(tone, 110);
    if (!observer_.AskContinueAfterBad()) {
      state_.StopRequested = true;
      return false;
    }
    state_.ErrorAlert = false;
    observer_.SetAlertOption(false);
    return true;
  }

  struct FailedPiece {
    bool foundBad = false;
    bool aborted = false;         // the scan cannot go on (Fail was called)
    bool cancelled = false;       // the user stopped at the alert
    std::int64_t countedTo = 0;   // the sectors before this one count as scanned
  };

  // A failed request read again as the precise scan reads its block: chunk by chunk, and
  // the sectors of each failed chunk one by one (in a block's last chunk, only those below
  // the drive's last sector). One bad sector costs the disk one more 64 KiB read and 128
  // sector reads, not a whole request's sectors read singly.
  FailedPiece ReReadPiece(const Piece& p) {
    FailedPiece outcome;
    const std::int64_t end = p.firstSector + p.sectors;
    outcome.countedTo = end;
    AlignedBytes chunk = AllocateAligned(ChunkBytes);
    if (!chunk) {
      Fail(ScanEnding::ReadError, platform::ERROR_NOT_ENOUGH_MEMORY, p.firstSector, "읽기 버퍼를 만들 수 없습니다.");
      outcome.aborted = true;
      return outcome;
    }
    for (std::int64_t first = p.firstSector; first < end; first += ChunkSectors) {
      if (Stop()) {
        outcome.countedTo = first;
        break;
      }
      const auto sectors = static_cast<std::int32_t>(std::min<std::int64_t>(ChunkSectors, end - first));
      const bool lastChunk = first >= p.lastChunkSector;
      // A request of one chunk is not read again as a whole: it failed already.
      const ReadResult r =
          sectors == p.sectors ? ResultOf(platform::QueuedRead{false, platform::ERROR_CRC}, 0)
                               : ReadAt(*file_, first * SectorBytes,
                                        std::span<std::uint8_t>(chunk.get(), static_cast<std::size_t>(sectors) * SectorBytes));
      if (r.ok) continue;
      if (r.failure != platform::ReadFailure::Medium) {
        StopOnFailure(r, first);
        outcome.aborted = true;
        break;
      }
      ReReadResult rr;
      if (!lastChunk)
        rr = ReReadSectors(first, sectors, std::numeric_limits<std::int64_t>::max());
      else if (first <= request_.DiskLastSector)
        rr = ReReadSectors(first, sectors, request_.DiskLastSector + 1);
      outcome.foundBad = outcome.foundBad || rr.foundBad;
      if (rr.aborted) {
        outcome.aborted = true;
        break;
      }
      if (rr.foundBad && !lastChunk && state_.ErrorAlert.load() && !ContinueAfterBad()) {
        outcome.cancelled = true;
        outcome.countedTo = first;
        break;
      }
    }
    return outcome;
  }

  void RecordBlock(std::uint32_t averageMs, bool bad) {
    auto& hints = state_.BlockHints;
    const int cell = state_.NextHintIndex++;
    hints[static_cast<std::size_t>(cell)] = bad ? std::string(HintBad) : MeasuredHint(averageMs);
    Paint(cell, CellStateOf(ClassifyBlock(averageMs, bad)));
    observer_.RefreshMap();
    observer_.StepGauge();
    const std::uint32_t now = machine_.GetTickCount();
    if (positionShown_ && now - positionShownAt_ < kPositionLabelMs) {
      positionPending_ = true;
      return;
    }
    positionShownAt_ = now;
    ShowPosition();
  }

  void ShowPosition() {
    const auto position = static_cast<double>(state_.ReadPosition);
    observer_.SetLabel(ScanLabel::PositionBytes, Format("진행:%.1fMB/%.1fGB", position / 1048576.0, position / 1073741824.0));
    observer_.SetLabel(ScanLabel::PositionSectors,
                       Format("진행:%lld섹터", static_cast<long long>(state_.ReadPosition / SectorBytes)));
    positionShown_ = true;
    positionPending_ = false;
  }

  platform::Machine& machine_;
  const ScanRequest& request_;
  ScanState& state_;
  ScanObserver& observer_;
  platform::FileHandle file_;
  std::unique_ptr<platform::QueuedReader> reader_;
  bool shared_ = false;  // the disk has another steady reader (see WaitForIdleDisk)
  bool positionShown_ = false;
  bool positionPending_ = false;  // blocks were recorded since the labels were last set
  std::uint32_t positionShownAt_ = 0;
  int calmChunks_ = 0;
};

}  // namespace

std::string DateTimeText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void BeginScan(ScanState& state, ScanObserver& observer) {
  state.BlockHints.clear();
  state.ReportLines.clear();
  observer.SetButtonCaption(CaptionStop);
  observer.SetLabel(ScanLabel::BadCount, "배드카운트:0");
  state.LastBytesSnapshot = 0;
  state.BytesScanned = 0;  // so a tick before the worker's first read sees a fresh scan
  state.ScanStartTime = std::chrono::system_clock::now();
  state.BadLog.clear();
}

ScanEnding RunSurfaceScan(platform::Machine& machine, const ScanRequest& request, ScanState& state,
                          ScanObserver& observer) {
  return Scanner(machine, request, state, observer).Run();
}

void FinishScan(ScanState& state, ScanObserver& observer) {
  observer.SetButtonCaption(CaptionStart);
  state.ScanEndText = DateTimeText(std::chrono::system_clock::now());
}

}  // namespace scan
