// file_scan_window_bench: the file scan window under load. The longest gap between two ticks
// of a 5 ms timer on the window's thread while the window scans files: how long the
// user-interface thread was ever kept from repainting and from the stop button. Two loads on
// simulated machines: many files whose place cannot be known (each ends at once, listed and
// logged as not checked), and one file lying on many bad sectors.
//
//   file_scan_window_bench [--rounds N] [--unplaced FILES] [--bad SECTORS]
//
// Figures only: nothing here passes or fails. Run with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/ui_gap_probe.h"
#include "platform/sim/sim_machine.h"
#include "ui/fonts.h"
#include "ui/unit3.h"
#include "ui/widgets/message_service.h"

namespace {

constexpr const char* kDiskPath =
    R"(\\\\?\\scsi#disk&ven_bench&prod_sim&rev_1.0#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})";

// A disk with an NTFS partition at 2048, 8 sectors a cluster; `files` is the volume's list.
std::string Machine(const std::string& files, const std::string& badSectors, long long sizeSectors) {
  return std::string(R"({"disks": [{"path": ")") + kDiskPath + R"(", "sizeSectors": )" +
         std::to_string(sizeSectors) + R"(, "layout": {"partitions": [{"startSector": 2048, "sectors": )" +
         std::to_string(sizeSectors - 4096) + R"(}]}, "badSectors": [)" + badSectors +
         R"(]}], "volumes": [{"letter": "C", "disk": 0, "partition": 1, "fileSystem": "NTFS",
         "bytesPerCluster": 4096, "files": [)" + files + "]}]}";
}

std::string UnplacedFiles(int count) {
  std::string files;
  for (int i = 0; i < count; ++i) files += R"({"path": "\\d)" + std::to_string(i / 1000) + R"(\\u)" + std::to_string(i) + R"(.txt", "size": 10},)";
  files += R"({"path": "\\bad.bin", "size": 4096, "extents": [{"lcn": 100, "clusters": 1}]})";
  return Machine(files, "2850", 400000);
}

// One file of `bad` x 16 sectors on which every 16th sector is bad.
std::string ManyBadSectors(int bad) {
  const long long clusters = static_cast<long long>(bad) * 2;
  std::string sectors;
  for (int i = 0; i < bad; ++i) sectors += (i ? "," : "") + std::to_string(2048 + 8 * 100 + 16LL * i);
  const std::string files = R"({"path": "\\big.bin", "size": )" + std::to_string(clusters * 4096) +
                            R"(, "extents": [{"lcn": 100, "clusters": )" + std::to_string(clusters) + "}]}";
  return Machine(files, sectors, 2048 + 8 * (100 + clusters) + 8192);
}

struct Run {
  double seconds = 0;
  std::int64_t longestGapMs = 0;
  int rows = 0;
};

Run ScanInWindow(const std::string& description) {
  auto machine = platform::sim::SimMachine::FromJsonText(description, "bench machine");
  ui::TForm3 form(*machine);
  form.SetLetter('C');
  form.show();
  form.SpeedButton4Click();  // the search; its question is answered Yes
  while (form.Searching()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);

  Run run;
  bench::UiGapProbe probe;
  probe.Start();
  form.SpeedButton1Click();
  while (form.FileScanRunning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  run.seconds = probe.Seconds();
  probe.Stop();
  run.longestGapMs = probe.LongestGapMs();
  run.rows = form.ListView1->topLevelItemCount();
  return run;
}

void Measure(const char* title, int rounds, const std::string& description) {
  std::int64_t worst = 0;
  for (int r = 0; r < rounds; ++r) {
    const Run run = ScanInWindow(description);
    std::printf("%s round %d: %.2f s, %d result rows, longest UI gap %lld ms\n", title, r + 1, run.seconds, run.rows,
                static_cast<long long>(run.longestGapMs));
    worst = std::max(worst, run.longestGapMs);
  }
  std::printf("%s: longest UI gap over %d rounds %lld ms (target <= 50)\n", title, rounds,
              static_cast<long long>(worst));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  ui::InstallFontSubstitutes();
  ui::MessageService::SetResponder([](const ui::MessageRequest& r) {
    if (r.Kind == ui::MessageKind::YesNoCancel) return ui::MessageAnswer::Yes;
    std::fprintf(stderr, "message: %s\n", r.Text.toLocal8Bit().constData());
    return ui::MessageAnswer::Ok;
  });
  int rounds = 3, unplaced = 60000, bad = 10000;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--rounds") rounds = std::max(1, args[i + 1].toInt());
    else if (args[i] == "--unplaced") unplaced = std::max(1, args[i + 1].toInt());
    else if (args[i] == "--bad") bad = std::max(1, args[i + 1].toInt());
  }
  Measure("unplaced files", rounds, UnplacedFiles(unplaced));
  Measure("bad sectors", rounds, ManyBadSectors(bad));
  return 0;
}
