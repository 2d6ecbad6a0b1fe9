// The whole surface scan as a user does it, on a small simulated machine: welcome page,
// task, drive, range, the scan window with its scan, the report question and the report
// file, "X", and back on the welcome page with nothing chosen.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <optional>

#include "platform/sim/sim_machine.h"
#include "scan/block_map.h"
#include "scan/scan_report.h"
#include "ui/fonts.h"
#include "ui/unit1.h"
#include "ui/unit2.h"
#include "ui/unit2_map.h"
#include "ui/widgets/drive_views.h"
#include "ui/widgets/jv_wizard.h"
#include "ui/widgets/message_service.h"
#include "ui/widgets/radio_group.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// One SATA disk of 80325 sectors (blocks of 8 sectors): each map row of 150 blocks has its
// own latency, sector 8003 is bad; C: is its first partition.
const char* const kMachine = R"json({
  "disks": [
    {"path": "\\\\?\\scsi#disk&ven_wdc&prod_wd2500js-00ncb1&rev_10.0#4&2a3c1d5e&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "geometry": {"cylinders": 5, "heads": 255, "sectorsPerTrack": 63},
     "layout": {"signature": "1A2B3C4D", "partitions": [{"number": 1, "type": "0x07", "startSector": 63, "sectors": 80262}]},
     "inquiry": {"vendor": "WDC", "product": "WD2500JS-00NCB1", "revision": "10.0"},
     "ata": {"identify": {"model": "WDC WD2500JS-00NCB1", "serial": "WD-WCANK1234567", "firmware": "10.02E01"}},
     "badSectors": [8003],
     "latency": {"defaultMs": 0, "ranges": [
       {"first": 1200, "count": 1200, "ms": 20}, {"first": 2400, "count": 1200, "ms": 60},
       {"first": 3600, "count": 1200, "ms": 150}, {"first": 4800, "count": 1200, "ms": 220},
       {"first": 6000, "count": 1200, "ms": 300}, {"first": 7200, "count": 1200, "ms": 400},
       {"first": 8400, "count": 1200, "ms": 600}]}}
  ],
  "volumes": [
    {"letter": "C", "disk": 0, "partition": 1, "label": "SYSTEM", "fileSystem": "NTFS", "serial": "1234-ABCD"}
  ]
})json";

}  // namespace

class Unit2FlowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    ui::InstallFontSubstitutes();
    QFont font(U("굴림"));
    font.setPixelSize(12);
    QApplication::setFont(font);
  }

  void wizardToScanToReportAndBack() {
    auto machine = platform::sim::SimMachine::FromJsonText(kMachine, "flow machine");
    QVERIFY(machine);
    ui::TForm1 form1(*machine);
    ui::TForm2 form2(*machine, &form1);
    form1.SetScanWindow([&form2](const ui::ScanRequest& request) { form2.ShowModalFor(request); });
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));

    std::vector<ui::MessageRequest> messages;
    ui::MessageService::SetResponder([&](const ui::MessageRequest& r) {
      messages.push_back(r);
      return r.Kind == ui::MessageKind::YesNo ? ui::MessageAnswer::Yes : ui::MessageAnswer::Ok;
    });
    QTemporaryDir dir;
    const QString reportPath = dir.filePath("report.txt");
    form2.SaveDialog1.Respond = [&](const ui::TSaveDialog&) { return std::optional<QString>(reportPath); };

    // Welcome -> task page -> the surface scan -> drive page.
    QTest::mouseClick(form1.JvWizard1->NextButton(), Qt::LeftButton);
    QCOMPARE(form1.JvWizard1->ActivePageIndex(), 1);
    QRadioButton* scanTask = form1.RadioGroup1->Button(ui::kTaskScan);
    QTest::mouseClick(scanTask, Qt::LeftButton, {}, QPoint(7, scanTask->height() / 2));
    QCOMPARE(form1.RadioGroup1->ItemIndex(), 0);
    QTest::mouseClick(form1.JvWizard1->NextButton(), Qt::LeftButton);
    QCOMPARE(form1.JvWizard1->ActivePageIndex(), 2);

    // The drive itself (its top node), then the range page with the whole drive.
    QTreeWidgetItem* drive = form1.TreeView1->topLevelItem(0);
    QVERIFY(drive);
    form1.TreeView1->scrollToItem(drive);
    QTest::mouseClick(form1.TreeView1->viewport(), Qt::LeftButton, {}, form1.TreeView1->visualItemRect(drive).center());
    QCOMPARE(form1.SelectedDrive, 0);
    QTest::mouseClick(form1.JvWizard1->NextButton(), Qt::LeftButton);
    QCOMPARE(form1.JvWizard1->ActivePageIndex(), 4);

    // Next opens the scan window modally; the user scans, saves the report and closes it.
    bool scanned = false;
    QTimer::singleShot(0, &form2, [&] {
      // Whatever fails below, the window is closed so that the modal showing ends.
      struct Closer {
        ui::TForm2& form;
        ~Closer() {
          form.State.StopRequested = true;
          QTRY_VERIFY_WITH_TIMEOUT(!form.Scanning(), 60000);
          QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
        }
      } closer{form2};
      QTRY_VERIFY(form2.isVisible());
      QVERIFY(form1.isMinimized());
      const device::_DRIVES_INFO& record = form1.Inventory().Drives.at(0);
      QCOMPARE(form2.Label6->text(), QString::fromStdString(record.Model));
      QCOMPARE(form2.Label8->text(), U("검사섹터: [80325] "));
      QTest::mouseClick(form2.SpeedButton3, Qt::LeftButton);
      QVERIFY(form2.Scanning());
      QTRY_VERIFY_WITH_TIMEOUT(!form2.Scanning(), 60000);

      QCOMPARE(form2.Label4->text(), U("배드카운트:1"));
      const QImage map = form2.Panel2->grab().toImage();
      const scan::CellOrigin bad = scan::CellOriginOf(1000);
      QCOMPARE(map.pixelColor(bad.x + 1, bad.y + 1), QColor(255, 0, 0));
      const scan::CellOrigin slow = scan::CellOriginOf(7 * 150 + 3);  // 600 ms: class 8
      QCOMPARE(map.pixelColor(slow.x + 1, slow.y + 1), QColor(255, 128, 0));
      // Places after the drive's 10041 blocks stay black.
      const scan::CellOrigin after = scan::CellOriginOf(10100);
      QCOMPARE(map.pixelColor(after.x + 1, after.y + 1), QColor(Qt::black));
      form2.Panel2MouseMove(after.x + 1, after.y + 1, QPoint());
      QVERIFY(form2.Panel2Hint().endsWith(U(":[--]")));

      // The report, byte for byte the engine's report of the same scan.
      QVERIFY(QFile::exists(reportPath));
      QCOMPARE(machine->ShellOpens(), std::vector<std::string>{reportPath.toStdString()});
      scan::ReportInputs in;
      in.ModelLine = record.Model;
      in.BusTypeLine = "버스타입: " + record.BusType;
      in.FirmwareLine = "펌웨어: " + record.Revision;
      in.ElapsedLine = form2.Label17->text().toStdString();
      in.BadCountLine = "배드카운트:1";
      in.Vendor = record.Vendor;
      in.SerialNumber = record.SerialNumber;
      in.DriveLetters = record.DriveLetters;
      in.ScanStartText = form2.State.ScanStartText;
      in.ScanEndText = form2.State.ScanEndText;
      in.StartSector = 0;
      in.EndSector = 80325;  // every sector of the drive
      in.SectorCount = 80325;
      in.BytesScanned = form2.State.BytesScanned.load();
      in.BadLog = form2.State.BadLog;
      in.Ending = scan::ScanEnding::Completed;
      std::vector<std::string> lines;
      const QString expected = dir.filePath("expected.txt");
      QVERIFY(scan::WriteScanReport(expected.toStdString(), in, lines).Ok);
      QFile mine(reportPath), theirs(expected);
      QVERIFY(mine.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly));
      const QByteArray bytes = mine.readAll();
      QCOMPARE(bytes, theirs.readAll());
      QVERIFY(bytes.contains(QByteArray("8003")));

      scanned = true;
    });
    QTest::mouseClick(form1.JvWizard1->NextButton(), Qt::LeftButton);
    QVERIFY(scanned);
    QVERIFY(!form2.isVisible());

    // Back on the welcome page, restored, with nothing chosen.
    QCOMPARE(form1.JvWizard1->ActivePageIndex(), 0);
    QVERIFY(!form1.isMinimized());
    QCOMPARE(form1.SelectedDrive, -1);
    QCOMPARE(form1.RadioGroup1->ItemIndex(), -1);
    const auto questions = std::count_if(messages.begin(), messages.end(),
                                         [](const ui::MessageRequest& r) { return r.Kind == ui::MessageKind::YesNo; });
    QCOMPARE(questions, 1);
    ui::MessageService::SetResponder({});
  }
};

QTEST_MAIN(Unit2FlowTest)
#include "unit2_flow_test.moc"
