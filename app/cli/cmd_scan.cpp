// drvprobe-cli scan: the surface scan of one drive of the inventory, with a progress line
// on a terminal, Ctrl-C as the stop button, and the report on request.
#include <unistd.h>  // isatty

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/cli/command.h"
#include "device/system_drives.h"
#include "scan/scan_report.h"
#include "scan/scan_statistics.h"
#include "scan/surface_scan.h"
#include "scan/text_format.h"

namespace {

using scan::ScanEnding;
using scan::ScanLabel;

// The stop flag of the running scan, for the SIGINT handler (which does nothing else).
std::atomic<std::atomic<bool>*> g_stopFlag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
extern "C" void StopOnInterrupt(int) {
  if (std::atomic<bool>* stop = g_stopFlag.load()) stop->store(true);
}

// Keeps the labels for the progress line and prints log lines (bad sectors, why the scan
// stopped) on stderr as they come. The bad-block question is answered "continue".
class CliObserver : public scan::ScanObserver {
 public:
  explicit CliObserver(bool terminal) : terminal_(terminal) {}

  void SetLabel(ScanLabel label, const std::string& text) override {
    std::lock_guard lock(mutex_);
    labels_[label] = text;
  }
  void PaintCell(int, std::uint32_t) override {}
  void RefreshMap() override {}
  void SetGaugeMax(std::int64_t) override {}
  void StepGauge() override {}
  void AppendLog(const std::string& line) override {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  bool AskContinueAfterBad() override { return true; }
  void SetAlertOption(bool) override {}
  void SetButtonCaption(const std::string&) override {}
  void Notify(const scan::ScanNotice&) override {}  // its line went to the log already

  [[nodiscard]] std::string Label(ScanLabel label, const std::string& fallback) {
    std::lock_guard lock(mutex_);
    auto it = labels_.find(label);
    return it == labels_.end() ? fallback : it->second;
  }

  void ShowProgress(const scan::ScanState& state) {
    if (!terminal_) return;
    const std::int64_t total = state.TotalBytes.load();
    const double percent = total > 0 ? 100.0 * static_cast<double>(state.BytesScanned.load()) / static_cast<double>(total) : 0;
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
  std::mutex mutex_;
  std::map<ScanLabel, std::string> labels_;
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
std::size_t UsedCells(const scan::ScanState& state) {
  std::size_t used = scan::MapCells;
  for (std::size_t i = used; i < state.Cells.size(); ++i)
    if (state.Cells[i] != scan::CellState::Blank) used = i + 1;
  return std::min(used, state.Cells.size());
}

int RunScan(cli::Context& ctx) {
  cli::ArgReader args(ctx.args);
  const long long driveIndex = args.Integer("--drive", -1);
  constexpr long long kNotGiven = std::numeric_limits<long long>::min();
  const long long startArg = args.Integer("--start", 0);
  const long long endArg = args.Integer("--end", kNotGiven);
  const bool precise = !args.Flag("--no-precise");
  const bool fast = args.Flag("--fast");  // whole-block queued reads (README: when to use it)
  std::string reportFile;
  const bool wantReport = args.Value("--report", reportFile);
  args.RejectUnknown();
  if (driveIndex < 0) throw cli::UsageError("scan needs --drive N (the drive's position in `drvprobe-cli list`)");

  device::T_SystemDrives drives(ctx.machine);
  drives.Refresh();
  if (static_cast<std::size_t>(driveIndex) >= drives.Drives.size()) {
    std::fprintf(stderr, "drvprobe-cli: there is no drive %lld (this machine has %zu)\n", driveIndex, drives.Drives.size());
    return 2;
  }
  const device::_DRIVES_INFO& drive = drives.Drives[static_cast<std::size_t>(driveIndex)];

  // The range as the drive page sets it: the whole drive, from sector 0 to its last sector.
  scan::ScanRequest request;
  request.DiskLastSector = device::T_SystemDrives::ScanLastSector(drive);
  request.StartSector = startArg;
  request.EndSector = endArg == kNotGiven ? request.DiskLastSector : endArg;
  request.SectorCount = request.EndSector - request.StartSector;
  request.SelectedPath = drive.DevicePath;
  if (request.DiskLastSector <= 0) {
    std::fprintf(stderr, "drvprobe-cli: drive %lld reports no size; it cannot be scanned\n", driveIndex);
    return 2;
  }
  if (request.StartSector < 0 || request.EndSector > request.DiskLastSector || request.SectorCount <= 0) {
    std::fprintf(stderr,
                 "drvprobe-cli: the range %lld ~ %lld is not inside drive %lld (sectors 0 ~ %lld) or is empty\n",
                 static_cast<long long>(request.StartSector), static_cast<long long>(request.EndSector), driveIndex,
                 static_cast<long long>(request.DiskLastSector));
    return 2;
  }
  if (wantReport) {
    // Refuse before a long scan rather than lose its report at the end.
    const scan::ReportWriteResult check = scan::CheckReportWritable(reportFile);
    if (!check.Ok) {
      std::fprintf(stderr, "drvprobe-cli: %s\n", check.Error.c_str());
      return 2;
    }
  }

  scan::ScanState state;
  state.PreciseScan = precise;
  state.FastScan = fast;
  state.ErrorAlert = false;
  CliObserver observer(isatty(STDERR_FILENO) == 1);
  observer.SetLabel(ScanLabel::Elapsed, "진행시간:");

  state.StopRequested = false;
  scan::BeginScan(state, observer);
  g_stopFlag = &state.StopRequested;
  auto previous = std::signal(SIGINT, StopOnInterrupt);
  std::packaged_task<ScanEnding()> task([&] { return scan::RunSurfaceScan(ctx.machine, request, state, observer); });
  std::future<ScanEnding> done = task.get_future();
  std::thread worker(std::move(task));
  while (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    scan::StatisticsTick(state, observer, std::chrono::system_clock::now());
    observer.ShowProgress(state);
  }
  worker.join();
  std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
  g_stopFlag = nullptr;
  const ScanEnding ending = done.get();
  scan::StatisticsTick(state, observer, std::chrono::system_clock::now());
  observer.ClearProgress();
  scan::FinishScan(state, observer);

  // The report, as the window would write it after "Yes".
  std::string reportError;
  bool reportWritten = false;
  if (wantReport && scan::ReportOffered(ending)) {
    scan::ReportInputs in;
    in.ModelLine = drive.Model;
    in.BusTypeLine = "버스타입: " + drive.BusType;
    in.FirmwareLine = "펌웨어: " + drive.Revision;
    in.ElapsedLine = observer.Label(ScanLabel::Elapsed, "진행시간:");
    in.BadCountLine = observer.Label(ScanLabel::BadCount, "배드카운트:0");
    in.Vendor = drive.Vendor;
    in.SerialNumber = drive.SerialNumber;
    in.DriveLetters = drive.DriveLetters;
    in.ScanStartText = state.ScanStartText;
    in.ScanEndText = state.ScanEndText;
    in.StartSector = request.StartSector;
    in.EndSector = request.EndSector;
    in.SectorCount = request.SectorCount;
    in.BytesScanned = state.BytesScanned.load();
    in.BadLog = state.BadLog;
    in.Ending = ending;
    const scan::ReportWriteResult written = scan::WriteScanReport(reportFile, in, state.ReportLines);
    reportWritten = written.Ok;
    if (!written.Ok) reportError = written.Error;
  }

  std::map<scan::CellState, long long> classCounts;
  const std::size_t cells = UsedCells(state);
  for (std::size_t i = 0; i < cells; ++i) ++classCounts[state.Cells[i]];
  const std::int64_t sectorsRead = state.BytesScanned.load() / scan::SectorBytes;
  const scan::BlockGeometry& g = state.Geometry;

  if (ctx.json) {
    nlohmann::json j;
    j["Drive"] = driveIndex;
    j["DevicePath"] = drive.DevicePath;
    j["Model"] = drive.Model;
    j["StartSector"] = request.StartSector;
    j["EndSector"] = request.EndSector;
    j["SectorCount"] = request.SectorCount;
    j["DiskLastSector"] = request.DiskLastSector;
    j["SectorsPerBlock"] = g.SectorsPerBlock;
    j["BlockCount"] = g.BlockCount;
    j["FirstBlockCell"] = g.FirstBlockCell;
    j["BlockSizeMB"] = g.BlockSizeMB;
    j["PreciseScan"] = precise;
    j["FastScan"] = fast;
    j["Ending"] = EndingName(ending);
    if (state.Stopped() && ending != ScanEnding::StoppedByUser) j["Notice"] = state.Notice.Message;
    j["ScanStartText"] = state.ScanStartText;
    j["ScanEndText"] = state.ScanEndText;
    j["BytesScanned"] = state.BytesScanned.load();
    j["SectorsScanned"] = sectorsRead;
    j["BadCount"] = state.BadCount.load();
    j["BadSectors"] = state.BadSectors;
    j["BadLog"] = state.BadLog;
    nlohmann::json counts = nlohmann::json::object();
    for (const auto& [cellState, n] : classCounts) counts[std::string(scan::NameOf(cellState))] += n;
    j["ClassCounts"] = counts;
    nlohmann::json cellNames = nlohmann::json::array();
    for (std::size_t i = 0; i < cells; ++i) cellNames.push_back(scan::NameOf(state.Cells[i]));
    j["Cells"] = cellNames;
    j["Report"] = reportWritten ? nlohmann::json(reportFile) : nlohmann::json(nullptr);
    std::printf("%s\n", j.dump(1).c_str());
  } else {
    std::printf("drive %lld: %s (%s)\n", driveIndex, drive.Model.c_str(), drive.DevicePath.c_str());
    std::printf("range: sectors %lld ~ %lld (%lld sectors), blocks of %d sectors (%.2f MB), %lld blocks\n",
                static_cast<long long>(request.StartSector), static_cast<long long>(request.EndSector),
                static_cast<long long>(request.SectorCount), g.SectorsPerBlock, static_cast<double>(g.BlockSizeMB),
                static_cast<long long>(g.BlockCount));
    std::printf("ended: %s\n", EndingText(ending));
    if (state.Stopped() && ending != ScanEnding::StoppedByUser) std::printf("  %s\n", state.Notice.Message.c_str());
    std::printf("read: %lld sectors (%.1f MB), %s\n", static_cast<long long>(sectorsRead),
                static_cast<double>(sectorsRead) * 512.0 / 1048576.0,
                observer.Label(ScanLabel::Elapsed, "진행시간:").c_str());
    std::printf("blocks by latency:");
    for (const auto& info : scan::TimingClasses)
      std::printf(" [%s] %lld", std::string(info.LegendCaption).c_str(), classCounts[scan::CellStateOf(info.Class)]);
    std::printf("\n");
    std::printf("bad sectors: %d\n", state.BadCount.load());
    for (const auto& line : state.BadLog) std::printf("  %s\n", line.c_str());
    if (reportWritten) std::printf("report: %s\n", reportFile.c_str());
  }
  if (!reportError.empty()) std::fprintf(stderr, "drvprobe-cli: %s\n", reportError.c_str());

  switch (ending) {
    case ScanEnding::Refused:
    case ScanEnding::OpenFailed:
    case ScanEnding::DeviceGone:
    case ScanEnding::ReadError: return 2;
    default: break;
  }
  if (!reportError.empty()) return 2;
  return state.BadCount.load() > 0 ? 1 : 0;
}

const cli::Registration kScan("scan",
                              "surface scan of a drive: --drive N [--start S] [--end E] [--no-precise] [--fast] [--report FILE]",
                              RunScan);

}  // namespace
