#pragma once
// The surface scan: reads a sector range block by block in timed 64 KiB chunks, sorts each
// block into a latency class or marks it bad, re-reads failed chunks sector by sector to
// find the exact bad sectors. Never writes to the drive. See scan_observer.h for how a
// window drives it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "scan/bad_sector_log.h"
#include "scan/block_geometry.h"
#include "scan/block_map.h"
#include "scan/scan_observer.h"
#include "scan/scan_request.h"

namespace scan {

// One instance per scan window, reset by each scan.
struct ScanState {
  // Shared with the user-interface thread while the worker runs.
  std::atomic<bool> StopRequested{false};
  std::atomic<std::int64_t> BytesScanned{0};  // grows by each chunk's size after the chunk
  std::atomic<std::int32_t> BadCount{0};
  std::atomic<bool> PreciseScan{true};  // "정밀스캔": wait for the disk to be idle before each read
  std::atomic<bool> ErrorAlert{false};  // "오류알림": ask at a bad block
  // Whole-block reads, up to four queued on the device, instead of timed 64 KiB chunks (the CLI's
  // --fast; the windows leave it off). The precise wait does not apply: the scan's own next
  // request is always in flight.
  std::atomic<bool> FastScan{false};

  // Written by the worker; read by the user-interface thread once the worker has ended.
  BlockGeometry Geometry;
  std::int64_t ReadPosition = 0;  // byte offset of the next read
  std::atomic<std::int64_t> TotalBytes{0};  // SectorCount x 512 (the statistics tick reads it)
  std::vector<std::string> BlockHints;
  std::int32_t NextHintIndex = 0;
  BadSectorLog BadLog;                     // the bad sectors; "%I64d섹터,%sMB" each as a line
  std::vector<CellState> Cells;            // what each map cell shows (HintEntries long)
  ScanEnding Ending = ScanEnding::Completed;
  ScanNotice Notice;                       // why the scan ended, unless completed or stopped
  std::string ScanStartText;
  std::string ScanEndText;

  // User-interface thread only.
  std::int64_t LastBytesSnapshot = 0;
  std::chrono::system_clock::time_point ScanStartTime;
  std::vector<std::string> ReportLines;

  // Whether the scan ended before reading its whole range (for any reason).
  [[nodiscard]] bool Stopped() const { return Ending != ScanEnding::Completed; }
};

// Begin step, on the user-interface thread before the worker starts: clears the hints, log
// and report, resets the byte count, sets the button to "정지" and the bad count to 0.
void BeginScan(ScanState& state, ScanObserver& observer);

// The whole scan, on the worker thread. Returns (and leaves in state.Ending) how it ended.
ScanEnding RunSurfaceScan(platform::Machine& machine, const ScanRequest& request, ScanState& state,
                          ScanObserver& observer);

// Finish step, on the user-interface thread after the worker has ended: button "검사",
// ScanEndText = now. The report question follows (scan_report.h).
void FinishScan(ScanState& state, ScanObserver& observer);

// Local date and time as the report shows it: "2026-12-15 14:03:07".
[[nodiscard]] std::string DateTimeText(std::chrono::system_clock::time_point when);

// Texts of the scan.
inline constexpr const char* CaptionStart = "검사";
inline constexpr const char* CaptionStop = "정지";
inline constexpr const char* BadBlockQuestion = "배드블럭 발견! 오류블럭을 무시하고 검사를 계속진행하시겠습니까?";
inline constexpr const char* BadBlockQuestionTitle = "[주의:배드섹터]";

}  // namespace scan
