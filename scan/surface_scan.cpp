#include "scan/surface_scan.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <span>

#include "scan/text_format.h"
#include "scan/timing_class.h"

namespace scan {

namespace {

// A read that returned fewer bytes than asked: the device ends before its geometry says.
constexpr std::uint32_t kShortRead = 38;  // the "end of file" error number
// O_DIRECT-style backends need aligned buffers; 4096 covers every logical sector size.
constexpr std::size_t kBufferAlignment = 4096;

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;
AlignedBuffer AllocateAligned(std::size_t size) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  return AlignedBuffer(static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded)));
}

struct ReadResult {
  bool ok = true;
  platform::ReadFailure failure = platform::ReadFailure::None;
  std::uint32_t error = 0;
};

ReadResult Failed(std::uint32_t error) { return {false, platform::ClassifyReadError(error), error}; }

// Reads the chunk or sector itself; the seek is not timed, so t0 is taken between the two.
ReadResult ReadAt(platform::Machine& machine, platform::File& file, std::int64_t offset, std::span<std::uint8_t> buffer,
                  std::uint32_t* t0) {
  if (!file.SetFilePointer(offset)) return Failed(platform::GetLastError());
  if (t0) *t0 = machine.GetTickCount();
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
    buffer_ = AllocateAligned(ChunkBytes);
    if (!buffer_) {
      Fail(ScanEnding::ReadError, platform::ERROR_NOT_ENOUGH_MEMORY, -1, "읽기 버퍼를 만들 수 없습니다.");
      return state_.Ending;
    }
    PrepareMap();
    state_.ScanStartText = DateTimeText(std::chrono::system_clock::now());

    ScanBlocks();

    buffer_.reset();
    file_.reset();
    observer_.SetButtonCaption(CaptionStart);
    if (state_.Ending == ScanEnding::Completed && Stop()) state_.Ending = ScanEnding::StoppedByUser;
    return state_.Ending;
  }

 private:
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

  // Precise scan: hold the read back while the disk has requests in flight. Polls without
  // pausing so the timed read starts as soon as the disk is idle. false when stopped.
  [[nodiscard]] bool WaitForIdleDisk() {
    platform::DiskPerformance performance{};
    while (platform::QueryLayout(*file_, platform::IOCTL_DISK_PERFORMANCE, performance) &&
           performance.QueueDepth.get() != 0) {
      if (Stop()) return false;
    }
    return true;
  }

  struct ReReadResult {
    bool foundBad = false;
    bool aborted = false;  // the scan cannot go on (Fail was called)
  };

  // Reads the sectors of a failed chunk one by one, below `limit`; every failing one is bad.
  ReReadResult ReReadSectors(std::int64_t firstSector, std::int32_t count, std::int64_t limit) {
    ReReadResult result;
    AlignedBuffer sector = AllocateAligned(SectorBytes);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int64_t number = firstSector + i;
      if (number >= limit || Stop()) break;
      const ReadResult r =
          ReadAt(machine_, *file_, number * SectorBytes, std::span<std::uint8_t>(sector.get(), SectorBytes), nullptr);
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
        std::uint32_t t0 = machine_.GetTickCount();
        const ReadResult r = ReadAt(machine_, *file_, state_.ReadPosition,
                                    std::span<std::uint8_t>(buffer_.get(), static_cast<std::size_t>(sectors) * SectorBytes), &t0);
        if (!r.ok) {
          if (r.failure != platform::ReadFailure::Medium) {
            StopOnFailure(r, firstSector);
            aborted = true;
            break;
          }
          ReReadResult rr;
          if (!lastChunk)
            rr = ReReadSectors(firstSector, ChunkSectors, std::numeric_limits<std::int64_t>::max());
          else if (firstSector < request_.DiskLastSector)
            rr = ReReadSectors(firstSector, sectors, request_.DiskLastSector);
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

  void RecordBlock(std::uint32_t averageMs, bool bad) {
    auto& hints = state_.BlockHints;
    const int cell = state_.NextHintIndex++;
    hints[static_cast<std::size_t>(cell)] = bad ? std::string(HintBad) : MeasuredHint(averageMs);
    Paint(cell, CellStateOf(ClassifyBlock(averageMs, bad)));
    observer_.RefreshMap();
    observer_.StepGauge();
    const auto position = static_cast<double>(state_.ReadPosition);
    observer_.SetLabel(ScanLabel::PositionBytes, Format("진행:%.1fMB/%.1fGB", position / 1048576.0, position / 1073741824.0));
    observer_.SetLabel(ScanLabel::PositionSectors,
                       Format("진행:%lld섹터", static_cast<long long>(state_.ReadPosition / SectorBytes)));
  }

  platform::Machine& machine_;
  const ScanRequest& request_;
  ScanState& state_;
  ScanObserver& observer_;
  platform::FileHandle file_;
  AlignedBuffer buffer_;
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
