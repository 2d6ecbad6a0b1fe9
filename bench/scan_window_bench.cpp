// scan_window_bench: the surface scan run in the scan window against the same scan run the
// way drvprobe-cli scan runs it (the engine on a plain thread, labels kept, nothing drawn),
// on the same disk in the same run, interleaved round by round. Also the longest gap between
// two ticks of a 5 ms timer on the window's thread while the window scans: how long the
// user-interface thread was ever kept from its timers.
//
//   scan_window_bench [--rounds N] [--sim-mib M] [--image IMAGE] [--cli PATH]
//
// Always scans a simulated disk of M MiB (default 2048); with --image, also IMAGE attached
// read-only on a direct-I/O loop device (needs root; bench/run-scan-window-bench.sh makes
// one). With --cli, also times `drvprobe-cli scan` of the simulated disk as a process.
// Figures only: nothing here passes or fails. Run with QT_QPA_PLATFORM=offscreen.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/system_drives.h"
#include "platform/backend.h"
#include "platform/sim/sim_machine.h"
#include "scan/scan_statistics.h"
#include "scan/surface_scan.h"
#include "ui/fonts.h"
#include "ui/unit2.h"
#include "bench/ui_gap_probe.h"
#include "tests/support/quiet_scan_observer.h"
#include "tests/support/test_support.h"
#include "ui/widgets/message_service.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The terminal program's observer: labels kept under a lock, log lines to stderr, nothing drawn.
class CliLikeObserver : public testsupport::QuietScanObserver {
 public:
  void SetLabel(scan::ScanLabel label, const std::string& text) override {
    std::lock_guard lock(mutex_);
    labels_[label] = text;
  }
  void AppendLog(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }

 private:
  std::mutex mutex_;
  std::map<scan::ScanLabel, std::string> labels_;
};

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;
  std::int64_t bytes = 0;
  std::int64_t longestGapMs = 0;
  std::int64_t longestSliceMs = 0;
  [[nodiscard]] double MBps() const { return seconds > 0 ? static_cast<double>(bytes) / 1048576.0 / seconds : 0; }
};

// The scan as drvprobe-cli runs it: worker thread, statistics once a second on the caller.
Run CliLikeScan(platform::Machine& machine, const scan::ScanRequest& request) {
  scan::ScanState state;
  state.PreciseScan = true;
  CliLikeObserver observer;
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  scan::BeginScan(state, observer);
  std::thread worker([&] { (void)scan::RunSurfaceScan(machine, request, state, observer); });
  worker.join();
  scan::FinishScan(state, observer);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpuSeconds = CpuSeconds() - cpu0;
  run.bytes = state.BytesScanned.load();
  return run;
}

// The scan in the window: start button to the end of the finish step (report declined).
Run WindowScan(platform::Machine& machine, const ui::ScanRequest& request, const device::_DRIVES_INFO& drive) {
  ui::TForm2 form(machine);
  form.SetInputs(request, drive);
  form.show();
  QApplication::processEvents();

  Run run;
  bench::UiGapProbe probe;
  const double cpu0 = CpuSeconds();
  probe.Start();
  form.SpeedButton3->click();
  // Sleeps until an event comes (the probe ticks every 5 ms), as an application's loop does.
  while (form.Scanning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  run.seconds = probe.Seconds();
  run.cpuSeconds = CpuSeconds() - cpu0;
  probe.Stop();
  run.longestGapMs = probe.LongestGapMs();
  run.bytes = form.State.BytesScanned.load();
  run.longestSliceMs = form.LongestDrainSliceMs();
  return run;
}

void Compare(const char* title, int rounds, platform::Machine& machine, const ui::ScanRequest& request,
             const device::_DRIVES_INFO& drive) {
  const scan::ScanRequest engineRequest{request.StartSector, request.EndSector, request.SectorCount,
                                        request.DiskLastSector, request.SelectedPath};
  std::vector<double> cli, window;
  std::int64_t gap = 0, slice = 0;
  for (int r = 0; r < rounds; ++r) {
    // Alternate which goes first, so that neither always reads after the other.
    Run a, b;
    if (r % 2 == 0) {
      a = CliLikeScan(machine, engineRequest);
      b = WindowScan(machine, request, drive);
    } else {
      b = WindowScan(machine, request, drive);
      a = CliLikeScan(machine, engineRequest);
    }
    std::printf("%s round %d: cli path %.1f MB/s (%.2f s, cpu %.2f s) | window %.1f MB/s (%.2f s, cpu %.2f s), "
                "longest UI gap %lld ms, longest drain slice %lld ms\n",
                title, r + 1, a.MBps(), a.seconds, a.cpuSeconds, b.MBps(), b.seconds, b.cpuSeconds,
                static_cast<long long>(b.longestGapMs), static_cast<long long>(b.longestSliceMs));
    if (a.bytes != b.bytes) std::printf("  (bytes differ: %lld vs %lld)\n", static_cast<long long>(a.bytes),
                                        static_cast<long long>(b.bytes));
    cli.push_back(a.MBps());
    window.push_back(b.MBps());
    gap = std::max(gap, b.longestGapMs);
    slice = std::max(slice, b.longestSliceMs);
  }
  std::printf("%s median: cli path %.1f MB/s, window %.1f MB/s, ratio %.3f (target >= 0.9); "
              "longest UI gap %lld ms (target <= 50)\n",
              title, Median(cli), Median(window), Median(window) / Median(cli), static_cast<long long>(gap));
  (void)slice;
}

ui::ScanRequest WholeDrive(const device::_DRIVES_INFO& drive) {
  ui::ScanRequest r;
  r.SelectedDrive = 0;
  r.DiskLastSector = device::T_SystemDrives::ScanLastSector(drive);
  r.StartSector = 0;
  r.EndSector = r.DiskLastSector;
  r.SectorCount = r.DiskLastSector;
  r.SelectedPath = drive.DevicePath;
  return r;
}

std::string SimDescription(long mib) {
  const long sectors = mib * 2048;
  return "{\"disks\": [{\"path\": \"\\\\\\\\?\\\\scsi#disk&ven_bench&prod_sim&rev_1.0#1#{53f56307-b6bf-11d0-94f2-"
         "00a0c91efb8b}\", \"sizeSectors\": " +
         std::to_string(sectors) +
         ", \"geometry\": {\"cylinders\": 1, \"heads\": 1, \"sectorsPerTrack\": " + std::to_string(sectors) +
         "}, \"inquiry\": {\"vendor\": \"BENCH\", \"product\": \"SIM\", \"revision\": \"1.0\"}}]}";
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come, also into a file
  QApplication app(argc, argv);
  ui::InstallFontSubstitutes();
  ui::MessageService::SetResponder([](const ui::MessageRequest& r) {
    if (r.Kind == ui::MessageKind::Error) std::fprintf(stderr, "message: %s\n", r.Text.toLocal8Bit().constData());
    return ui::MessageAnswer::No;
  });
  int rounds = 3;
  long simMib = 2048;
  std::string image, cli;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--rounds") rounds = std::max(1, args[i + 1].toInt());
    else if (args[i] == "--sim-mib") simMib = std::max(1L, args[i + 1].toLong());
    else if (args[i] == "--image") image = args[i + 1].toStdString();
    else if (args[i] == "--cli") cli = args[i + 1].toStdString();
  }

  {  // The simulated disk.
    const std::string description = SimDescription(simMib);
    auto machine = platform::sim::SimMachine::FromJsonText(description, "bench machine");
    device::T_SystemDrives drives(*machine);
    drives.Refresh();
    if (drives.Drives.empty()) {
      std::fprintf(stderr, "scan_window_bench: the simulated disk is not in the inventory\n");
      return 2;
    }
    const device::_DRIVES_INFO drive = drives.Drives.front();
    std::printf("simulated disk: %ld MiB, %lld sectors\n", simMib,
                static_cast<long long>(device::T_SystemDrives::ScanLastSector(drive)));
    Compare("sim", rounds, *machine, WholeDrive(drive), drive);
    if (!cli.empty()) {
      QTemporaryDir dir;
      const QString file = dir.filePath("machine.json");
      QFile out(file);
      if (out.open(QIODevice::WriteOnly)) out.write(description.c_str());
      out.close();
      for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const int status = testsupport::Shell(cli + " --machine " + file.toStdString() + " scan --drive 0").Status;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("sim drvprobe-cli scan process round %d: %.1f MB/s (%.2f s, exit %d, start-up included)\n", r + 1,
                    static_cast<double>(simMib) / s, s, status);
      }
    }
  }

  if (!image.empty()) {  // The loop device.
    auto machine = platform::MakeLinuxMachine();
    if (!machine) {
      std::fprintf(stderr, "scan_window_bench: the Linux backend is not available\n");
      return 2;
    }
    device::T_SystemDrives drives(*machine);
    drives.Refresh();
    std::vector<std::string> before;
    for (const auto& d : drives.Drives) before.push_back(d.DevicePath);
    const testsupport::LoopDevice loop(image, {.AddPartitions = false, .DirectIo = true, .ReadOnly = true});
    const std::string& node = loop.Node();
    if (node.empty()) {
      std::fprintf(stderr, "scan_window_bench: losetup failed: %s\n", loop.Error().c_str());
      return 2;
    }
    drives.Clear();
    drives.Refresh();
    const device::_DRIVES_INFO* drive = nullptr;
    for (const auto& d : drives.Drives)
      if (std::find(before.begin(), before.end(), d.DevicePath) == before.end()) drive = &d;
    if (!drive) {
      std::fprintf(stderr, "scan_window_bench: %s is not in the inventory\n", node.c_str());
    } else {
      std::printf("loop device %s: %lld sectors\n", node.c_str(),
                  static_cast<long long>(device::T_SystemDrives::ScanLastSector(*drive)));
      Compare("loop", rounds, *machine, WholeDrive(*drive), *drive);
    }
  }
  ui::MessageService::SetResponder({});
  return 0;
}
