// drvprobe-cli scan: the surface scan of one drive of the inventory, with a progress line
// on a terminal, Ctrl-C as the stop button, and the report on request.
#include <unistd.h>  // isatty

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/cli/command.h"
#include "app/cli/text_out.h"
#include "device/system_drives.h"
#include "scan/scan_report.h"
#include "scan/scan_statistics.h"
#include "scan/surface_scan.h"
#include "scan/text_format.h"
#include "app/cli/interrupt_watch.h"

namespace {

using cli::kExitAbandoned;
using cli::kWaitingForRead;

using scan::ScanEnding;
using scan::ScanLabel;

constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr auto kTickEvery = std::chrono::seconds(1);

// Keeps the labels for the progress line and a copy of the map's cells (so that a program
// giving up on a hung read can still tell what was found); prints why the scan stopped on
// stderr. Bad sectors are results: they go to stdout once, at the end. The bad-block question
// is answered "continue".
class CliObserver : public scan::ScanObserver {
 public:
  CliObserver(bool terminal, const scan::ScanState& state) : terminal_(terminal), state_(state) {}

  void SetLabel(ScanLabel label, const std::string& text) override {
    std::lock_guard lock(mutex_);
    labels_[label] = text;
  }
  void PaintCell(int cell, std::uint32_t) override {
    // The engine has just set state.Cells[cell] on this (the worker's) thread.
    const auto i = static_cast<std::size_t>(cell);
    std::lock_guard lock(mutex_);
    if (cells_.size() != state_.Cells.size()) cells_.assign(state_.Cells.size(), scan::CellState::Blank);
    if (i < cells_.size()) cells_[i] = state_.Cells[i];
  }
  void RefreshMap() override {}
  void SetGaugeMax(std::int64_t) override {}
  void StepGauge() override {}
  void AppendLog(const std::string&) override {}  // bad sectors: listed at the end; notices: Notify
  bool AskContinueAfterBad() override { return true; }
  void SetAlertOption(bool) override {}
  void SetButtonCaption(const std::string&) override {}
  void Notify(const scan::ScanNotice& notice) override { Say(notice.Message); }

  // One line on stderr, below the progress line.
  void Say(const std::string& line) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  [[nodiscard]] std::string Label(ScanLabel label, const std::string& fallback) {
    std::lock_guard lock(mutex_);
    return Get(label, fallback.c_str());
  }
  [[nodiscard]] std::vector<scan::CellState> Cells() {
    std::lock_guard lock(mutex_);
    return cells_;
  }

  void ShowProgress() {
    if (!terminal_) return;
    const std::int64_t total = state_.TotalBytes.load();
    const double percent =
        total > 0 ? 100.0 * static_cast<double>(state_.BytesScanned.load()) / static_cast<double>(total) : 0;
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "\r\033[K%s (%.1f%%)  %s  %s  %s  %s", Get(ScanLabel::PositionSectors, "진행:").c_str(), percent,
                 Get(ScanLabel::Speed, "초당검사속도:").c_str(), Get(ScanLabel::Elapsed, "진행시간:").c_str(),
                 Get(ScanLabel::Remaining, "남은시간:").c_str(), Get(ScanLabel::BadCount, "배드카운트:0").c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void ClearProgress() {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
  }

 private:
  std::string Get(ScanLabel label, const char* fallback) const {
    auto it = labels_.find(label);
    return it == labels_.end() ? fallback : it->second;
  }
  void ClearProgressLocked() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

  const bool terminal_;
  const scan::ScanState& state_;
  std::mutex mutex_;
  std::map<ScanLabel, std::string> labels_;
  std::vector<scan::CellState> cells_;
  bool shown_ = false;
};

const char* EndingName(ScanEnding ending) {
  switch (ending) {
    case ScanEnding::Completed: return "completed";
    case ScanEnding::StoppedByUser: return "stopped";
    case ScanEnding::Refused: return "refused";
    case ScanEnding::OpenFailed: return "open_failed";
    case ScanEnding::DeviceGone: return "device_gone";
    case ScanEnding::ReadError: return "read_error";
  }
  return "";
}

const char* EndingText(ScanEnding ending) {
  switch (ending) {
    case ScanEnding::Completed: return "completed";
    case ScanEnding::StoppedByUser: return "stopped by the user";
    case ScanEnding::Refused: return "refused";
    case ScanEnding::OpenFailed: return "the device could not be opened";
    case ScanEnding::DeviceGone: return "the device went away";
    case ScanEnding::ReadError: return "stopped by a read error";
  }
  return "";
}

// Cells the scan painted: the map's 10649, more when the range reaches the last places.
std::size_t UsedCells(const std::vector<scan::CellState>& cells) {
  std::size_t used = scan::MapCells;
  for (std::size_t i = used; i < cells.size(); ++i)
    if (cells[i] != scan::CellState::Blank) used = i + 1;
  return std::min(used, cells.size());
}

// What the scan found, whether it ended or was given up on during a hung read.
struct Findings {
  ScanEnding Ending = ScanEnding::Completed;
  bool Abandoned = false;  // the second Ctrl-C: the drive had not answered its current read
  std::string Notice;      // why it ended, when not completed nor stopped by the user
  std::string ScanStartText;
  std::string ScanEndText;
  std::int64_t BytesScanned = 0;
  std::int32_t BadCount = 0;
  std::vector<scan::CellState> Cells;
  std::string ElapsedLine;
  std::string BadCountLine;
};

struct Scan {
  long long DriveIndex = 0;
  const device::_DRIVES_INFO* Drive = nullptr;
  scan::ScanRequest Request;
  scan::BlockGeometry Geometry;
  bool Precise = true;
  bool Fast = false;
};

// Writes the report; an empty text when it was written, else why not.
std::string WriteReport(const std::string& reportFile, const Scan& scan, const Findings& f,
                        const scan::BadSectorLog& badLog, std::vector<std::string>& reportLines) {
  try {
    scan::ReportInputs in;
    in.ModelLine = scan.Drive->Model;
    in.BusTypeLine = "버스타입: " + scan.Drive->BusType;
    in.FirmwareLine = "펌웨어: " + scan.Drive->Revision;
    in.ElapsedLine = f.ElapsedLine;
    in.BadCountLine = f.BadCountLine;
    in.Vendor = scan.Drive->Vendor;
    in.SerialNumber = scan.Drive->SerialNumber;
    in.DriveLetters = scan.Drive->DriveLetters;
    in.ScanStartText = f.ScanStartText;
    in.ScanEndText = f.ScanEndText;
    in.StartSector = scan.Request.StartSector;
    in.EndSector = scan.Request.EndSector;
    in.SectorCount = scan.Request.SectorCount;
    in.BytesScanned = f.BytesScanned;
    in.BadLog = badLog;
    in.Ending = f.Ending;
    const scan::ReportWriteResult written = scan::WriteScanReport(reportFile, in, reportLines);
    return written.Ok ? std::string() : written.Error;
  } catch (const std::exception& e) {
    return std::string("검사레포트를 저장할 수 없습니다: ") + reportFile + " (" + e.what() + ")";
  }
}

// The bad sectors as a JSON array, written straight to stdout: a dying disk can have
// millions, and a document holding them all would cost far more than the list itself.
void PrintBadSectorArray(const scan::BadSectorLog& badLog) {
  std::fputs("[", stdout);
  bool first = true;
  badLog.ForEach([&](std::int64_t sector) {
    std::printf(first ? "%lld" : ", %lld", static_cast<long long>(sector));
    first = false;
  });
  std::fputs("]", stdout);
}

void PrintFindings(bool json, const Scan& scan, const Findings& f, const scan::BadSectorLog& badLog,
                   const std::string& reportFile, bool reportWritten) {
  std::map<std::string, long long> classCounts;
  std::map<scan::CellState, long long> byState;
  const std::size_t cells = UsedCells(f.Cells);
  for (std::size_t i = 0; i < cells; ++i) ++byState[f.Cells[i]];
  for (const auto& [cellState, n] : byState) classCounts[std::string(scan::NameOf(cellState))] += n;
  const std::int64_t sectorsRead = f.BytesScanned / scan::SectorBytes;
  const scan::BlockGeometry& g = scan.Geometry;
  const scan::ScanRequest& request = scan.Request;

  if (json) {
    nlohmann::json j;
    j["Drive"] = scan.DriveIndex;
    j["DevicePath"] = scan.Drive->DevicePath;
    j["Model"] = scan.Drive->Model;
    j["StartSector"] = request.StartSector;
    j["EndSector"] = request.EndSector;
    j["SectorCount"] = request.SectorCount;
    j["DiskLastSector"] = request.DiskLastSector;
    j["SectorsPerBlock"] = g.SectorsPerBlock;
    j["BlockCount"] = g.BlockCount;
    j["FirstBlockCell"] = g.FirstBlockCell;
    j["BlockSizeMB"] = g.BlockSizeMB;
    j["PreciseScan"] = scan.Precise && !scan.Fast;
    j["FastScan"] = scan.Fast;
    j["Ending"] = EndingName(f.Ending);
    j["Abandoned"] = f.Abandoned;
    if (!f.Notice.empty()) j["Notice"] = f.Notice;
    j["ScanStartText"] = f.ScanStartText;
    j["ScanEndText"] = f.ScanEndText;
    j["BytesScanned"] = f.BytesScanned;
    j["SectorsScanned"] = sectorsRead;
    j["BadCount"] = f.BadCount;
    j["ClassCounts"] = classCounts;
    nlohmann::json cellNames = nlohmann::json::array();
    for (std::size_t i = 0; i < cells; ++i) cellNames.push_back(scan::NameOf(f.Cells[i]));
    j["Cells"] = cellNames;
    j["Report"] = reportWritten ? nlohmann::json(reportFile) : nlohmann::json(nullptr);
    // The document without its last "}", then the bad sectors, then the "}".
    std::string text = j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.resize(text.rfind('}'));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::fputs(text.c_str(), stdout);
    std::fputs(",\n \"BadSectors\": ", stdout);
    PrintBadSectorArray(badLog);
    std::fputs("\n}\n", stdout);
  } else {
    std::printf("drive %lld: %s (%s)\n", scan.DriveIndex, cli::Printable(scan.Drive->Model).c_str(),
                cli::Printable(scan.Drive->DevicePath).c_str());
    std::printf("range: sectors %lld ~ %lld (%lld sectors), blocks of %d sectors (%.2f MB), %lld blocks\n",
                static_cast<long long>(request.StartSector), static_cast<long long>(request.EndSector),
                static_cast<long long>(request.SectorCount), g.SectorsPerBlock, static_cast<double>(g.BlockSizeMB),
                static_cast<long long>(g.BlockCount));
    std::printf("ended: %s%s\n", EndingText(f.Ending),
                f.Abandoned ? " (given up while the drive had not answered its current read)" : "");
    if (!f.Notice.empty()) std::printf("  %s\n", cli::Printable(f.Notice).c_str());
    std::printf("read: %lld sectors (%.1f MB), %s\n", static_cast<long long>(sectorsRead),
                static_cast<double>(sectorsRead) * 512.0 / 1048576.0, f.ElapsedLine.c_str());
    std::printf("blocks by latency:");
    for (const auto& info : scan::TimingClasses)
      std::printf(" [%s] %lld", std::string(info.LegendCaption).c_str(), byState[scan::CellStateOf(info.Class)]);
    std::printf("\n");
    std::printf("bad sectors: %d\n", f.BadCount);
    badLog.ForEach([](std::int64_t sector) { std::printf("  %s\n", scan::BadSectorLog::LineOf(sector).c_str()); });
    if (reportWritten) std::printf("report: %s\n", cli::Printable(reportFile).c_str());
  }
  std::fflush(stdout);
}

int RunScan(cli::Context& ctx) {
  cli::ArgReader args(ctx.args);
  const std::optional<long long> driveArg = args.OptionalInteger("--drive");
  const std::optional<long long> startArg = args.OptionalInteger("--start");
  const std::optional<long long> endArg = args.OptionalInteger("--end");
  const bool precise = !args.Flag("--no-precise");
  const bool fast = args.Flag("--fast");  // whole-block queued reads (README: when to use it)
  std::string reportFile;
  const bool wantReport = args.Value("--report", reportFile);
  args.RejectUnknown();
  if (!driveArg) throw cli::UsageError("scan needs --drive N (the drive's position in `drvprobe-cli list`)");
  const long long driveIndex = *driveArg;
  if (driveIndex < 0) throw cli::UsageError("--drive takes a drive's position, 0 or more");

  device::T_SystemDrives drives(ctx.machine);
  drives.Refresh();
  if (static_cast<unsigned long long>(driveIndex) >= drives.Drives.size()) {
    std::fprintf(stderr, "drvprobe-cli: there is no drive %lld (this machine has %zu)\n", driveIndex, drives.Drives.size());
    return 2;
  }
  Scan scan;
  scan.DriveIndex = driveIndex;
  scan.Drive = &drives.Drives[static_cast<std::size_t>(driveIndex)];
  scan.Precise = precise;
  scan.Fast = fast;

  // The range as the drive page sets it: the whole drive, from sector 0 to the first sector
  // after it (the end is not read), so every sector of the drive is read.
  scan::ScanRequest& request = scan.Request;
  request.DiskLastSector = device::T_SystemDrives::ScanLastSector(*scan.Drive);
  const std::int64_t driveEnd = device::T_SystemDrives::WholeDriveEnd(*scan.Drive);
  request.StartSector = startArg.value_or(0);
  request.EndSector = endArg.value_or(driveEnd);
  request.SelectedPath = scan.Drive->DevicePath;
  if (request.DiskLastSector <= 0) {
    std::fprintf(stderr, "drvprobe-cli: drive %lld reports no size; it cannot be scanned\n", driveIndex);
    return 2;
  }
  // Both ends inside the drive before they are subtracted, so no value can overflow.
  if (request.StartSector < 0 || request.EndSector < 0 || request.EndSector > driveEnd ||
      request.EndSector <= request.StartSector) {
    std::fprintf(stderr,
                 "drvprobe-cli: the range %lld ~ %lld is not inside drive %lld (sectors 0 ~ %lld, --end at most %lld) "
                 "or is empty\n",
                 static_cast<long long>(request.StartSector), static_cast<long long>(request.EndSector), driveIndex,
                 static_cast<long long>(request.DiskLastSector), static_cast<long long>(driveEnd));
    return 2;
  }
  request.SectorCount = request.EndSector - request.StartSector;
  scan.Geometry = scan::ComputeBlockGeometry(request.StartSector, request.SectorCount, request.DiskLastSector);
  if (wantReport) {
    // Refuse before a long scan rather than lose its report at the end: a device, FIFO or
    // folder is never written, and the report's character set must be at hand.
    const scan::ReportWriteResult check = scan::CheckReportWritable(reportFile);
    if (!check.Ok) {
      std::fprintf(stderr, "drvprobe-cli: %s\n", cli::Printable(check.Error).c_str());
      return 2;
    }
  }

  scan::ScanState state;
  state.PreciseScan = precise;
  state.FastScan = fast;
  state.ErrorAlert = false;
  CliObserver observer(isatty(STDERR_FILENO) == 1, state);
  observer.SetLabel(ScanLabel::Elapsed, "진행시간:");

  state.StopRequested = false;
  scan::BeginScan(state, observer);
  const std::string startText = scan::DateTimeText(std::chrono::system_clock::now());
  cli::InterruptWatch interrupts(state.StopRequested);
  std::packaged_task<ScanEnding()> task([&] { return scan::RunSurfaceScan(ctx.machine, request, state, observer); });
  std::future<ScanEnding> done = task.get_future();
  std::thread worker(std::move(task));
  bool acknowledged = false;
  bool abandoned = false;
  auto nextTick = std::chrono::steady_clock::now() + kTickEvery;
  while (done.wait_for(kPoll) != std::future_status::ready) {
    const int presses = interrupts.Presses();
    if (presses >= 2) {
      abandoned = true;
      break;
    }
    if (presses == 1 && !acknowledged) {
      observer.Say(kWaitingForRead);
      acknowledged = true;
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      nextTick += kTickEvery;
      scan::StatisticsTick(state, observer, std::chrono::system_clock::now());
      observer.ShowProgress();
    }
  }

  Findings f;
  if (abandoned) {
    // The worker is still inside a read that may never return: take only what is safe to
    // read beside it (atomics, the locked log, the observer's copies), and never wait for it.
    f.Ending = ScanEnding::StoppedByUser;
    f.Abandoned = true;
    f.ScanStartText = startText;
    f.BytesScanned = state.BytesScanned.load();
    f.BadCount = state.BadCount.load();
    observer.ClearProgress();
  } else {
    worker.join();
    f.Ending = done.get();
    f.ScanStartText = state.ScanStartText;
    f.BytesScanned = state.BytesScanned.load();
    f.BadCount = state.BadCount.load();
    if (state.Stopped() && f.Ending != ScanEnding::StoppedByUser) f.Notice = state.Notice.Message;
    scan::StatisticsTick(state, observer, std::chrono::system_clock::now());
    observer.ClearProgress();
  }
  f.ScanEndText = scan::DateTimeText(std::chrono::system_clock::now());
  if (!abandoned) {
    interrupts.Restore();
    scan::FinishScan(state, observer);
    f.ScanEndText = state.ScanEndText;
  }
  f.Cells = abandoned ? observer.Cells() : state.Cells;
  f.ElapsedLine = observer.Label(ScanLabel::Elapsed, "진행시간:");
  f.BadCountLine = observer.Label(ScanLabel::BadCount, "배드카운트:0");

  // The report, as the window would write it after "Yes". Whatever becomes of it, the
  // findings are printed.
  std::string reportError;
  bool reportWritten = false;
  if (wantReport && scan::ReportOffered(f.Ending)) {
    std::vector<std::string> reportLines;
    reportError = WriteReport(reportFile, scan, f, state.BadLog, abandoned ? reportLines : state.ReportLines);
    reportWritten = reportError.empty();
  }
  PrintFindings(ctx.json, scan, f, state.BadLog, reportFile, reportWritten);
  if (!reportError.empty()) std::fprintf(stderr, "drvprobe-cli: %s\n", cli::Printable(reportError).c_str());

  if (abandoned) {
    // The worker cannot be joined; end the process without unwinding what it still uses.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kExitAbandoned);
  }
  switch (f.Ending) {
    case ScanEnding::Refused:
    case ScanEnding::OpenFailed:
    case ScanEnding::DeviceGone:
    case ScanEnding::ReadError: return 2;
    default: break;
  }
  if (!reportError.empty()) return 2;
  return f.BadCount > 0 ? 1 : 0;
}

const cli::Registration kScan("scan",
                              "surface scan of a drive: --drive N [--start S] [--end E] [--no-precise] [--fast] [--report FILE]"
                              "; Ctrl-C stops, a second Ctrl-C quits at once (exit 130)",
                              RunScan);

}  // namespace
