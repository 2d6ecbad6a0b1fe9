#pragma once
// The one interface through which a running surface scan talks to whoever shows it: the
// Qt scan window, drvprobe-cli, the tests. The worker calls it from its own thread, in the
// order the scan does things; an implementation that shows controls hands each call to its
// user-interface thread in that same order (a queued call per method; AskContinueAfterBad
// waits for the answer, the worker and its timing stand still meanwhile).
//
// How the scan window uses the engine (scan/surface_scan.h):
//   start button "검사":  state.StopRequested = false; BeginScan(state, observer) on the UI
//                        thread (then make a new black map surface, start the 1000 ms
//                        statistics timer, stop the 50 ms repaint timer); then run
//                        RunSurfaceScan(machine, request, state, observer) on a worker
//                        thread (priority above normal).
//   stop button "정지":   state.StopRequested = true (nothing else; the worker ends soon).
//   options:             state.PreciseScan ("정밀스캔") and state.ErrorAlert ("오류알림") are
//                        atomics the check boxes set; SetAlertOption reports the engine
//                        switching the alert off after an OK at the bad-block question.
//   statistics timer:    StatisticsTick(state, observer, now) every 1000 ms while scanning
//                        (scan/scan_statistics.h; ComputeStatisticsTick is the pure part).
//   worker ended:        stop the statistics timer, start the repaint timer; FinishScan(state,
//                        observer); then the report question (scan/scan_report.h: ReportQuestion,
//                        WriteScanReport, then Machine::ShellOpen on the written file).
//   map:                 PaintCell(i, colour) paints the 3 x 3 square at CellOriginOf(i) into the
//                        off-screen surface (indices can reach 10650 near the end of a drive:
//                        clip to the panel); RefreshMap copies the whole surface to the panel.
//                        Colours are TColor (RgbOf converts); state.Cells holds the same states.
//   hover (after a scan): p = PlaceAt(x, y); text = HoverText(p, state.Geometry.BlockSizeMB,
//                        state.BlockHints); the hint window uses HintHeader, HintIconIndex and
//                        HintTextColour (scan/block_map.h). No hints while a scan runs.
#include <cstdint>
#include <string>

namespace scan {

// The labels the engine writes, by the scan window's control names.
enum class ScanLabel {
  BlockSize,        // Label1  "블럭크기:%.2f MB"
  PositionSectors,  // Label3  "진행:%I64d섹터"
  BadCount,         // Label4  "배드카운트:%ld"
  ScanSectors,      // Label8  "검사섹터:%I64d"
  PositionBytes,    // Label15 "진행:%.1fMB/%.1fGB"
  Elapsed,          // Label17 "진행시간:hh:nn:ss"
  Speed,            // Label18 "초당검사속도:%.1fMB"
  Remaining,        // Label19 "남은시간:%02d:%02d:%02d"
};

// How a scan ended. Only the first two are the user's doing; the others say why the scan
// could not go on and come with a notice.
enum class ScanEnding {
  Completed,      // every block read
  StoppedByUser,  // the stop button, Ctrl-C, or Cancel at the bad-block question
  Refused,        // the request was not a valid range; nothing was read
  OpenFailed,     // the device could not be opened; nothing was read
  DeviceGone,     // the device went away during the scan (not a bad sector)
  ReadError,      // a read failed for a reason that is neither the medium nor a lost device
};

struct ScanNotice {
  ScanEnding Ending = ScanEnding::Completed;
  std::string Message;         // one line for the user, in Korean
  std::uint32_t Error = 0;     // the platform error code, 0 when none
  std::int64_t Sector = -1;    // the sector being read, -1 when none
};

class ScanObserver {
 public:
  virtual ~ScanObserver() = default;

  virtual void SetLabel(ScanLabel label, const std::string& text) = 0;
  // Paints map cell `cell` in a TColor into the map surface (not yet on screen).
  virtual void PaintCell(int cell, std::uint32_t colour) = 0;
  // Copies the whole map surface to the panel.
  virtual void RefreshMap() = 0;
  // The progress gauge: a new maximum with the progress at 0, then one step per block.
  virtual void SetGaugeMax(std::int64_t maximum) = 0;
  virtual void StepGauge() = 0;
  // A line for the window's log (a bad sector, or why the scan stopped); scroll to it.
  virtual void AppendLog(const std::string& line) = 0;
  // The bad-block question (BadBlockQuestion / BadBlockQuestionTitle, OK and Cancel, after
  // the alert tune). true is OK: go on. Anything else stops the scan.
  [[nodiscard]] virtual bool AskContinueAfterBad() = 0;
  // The engine switched the error-alert option off (after OK at the question).
  virtual void SetAlertOption(bool on) = 0;
  // The start button's caption: "정지" while scanning, "검사" when idle.
  virtual void SetButtonCaption(const std::string& caption) = 0;
  // The scan could not run or could not go on; a window shows it in a message box.
  virtual void Notify(const ScanNotice& notice) = 0;
};

}  // namespace scan
