// The scan window on a one-disk machine with a virtual clock: layout, preparation for the
// chosen drive, the map's colours and hover hints, the bad-block question mid-scan, the
// report file, the image export, the log and the "X".
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "scan/block_map.h"
#include "scan/scan_report.h"
#include "tests/scan/scan_fakes.h"
#include "ui/fonts.h"
#include "ui/unit2.h"
#include "ui/unit2_map.h"
#include "ui/widgets/bitmap_hint_window.h"
#include "ui/widgets/cgauge.h"
#include "ui/widgets/message_service.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

QColor TColor(std::uint32_t colour) {
  const scan::Rgb rgb = scan::RgbOf(colour);
  return {rgb.red, rgb.green, rgb.blue};
}

// The fake machine, with the editor requests recorded.
class Machine : public scan::fakes::FakeMachine {
 public:
  using FakeMachine::FakeMachine;
  std::vector<std::string> opened;
  bool ShellOpen(const std::string& file) override {
    opened.push_back(file);
    return true;
  }
  std::uint32_t GetDriveType(const std::string&) override { return platform::DRIVE_FIXED; }
};

// Answers every message box, remembers it, and runs a check on the bad-block question.
struct Messages {
  Messages() {
    ui::MessageService::SetResponder([this](const ui::MessageRequest& r) {
      requests.push_back(r);
      if (r.Kind == ui::MessageKind::OkCancel && onQuestion) onQuestion();
      if (r.Kind == ui::MessageKind::YesNo) return report ? ui::MessageAnswer::Yes : ui::MessageAnswer::No;
      if (r.Kind == ui::MessageKind::OkCancel) return goOn ? ui::MessageAnswer::Ok : ui::MessageAnswer::Cancel;
      return ui::MessageAnswer::Ok;
    });
  }
  ~Messages() { ui::MessageService::SetResponder({}); }
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;
  [[nodiscard]] std::vector<ui::MessageRequest> OfKind(ui::MessageKind kind) const {
    std::vector<ui::MessageRequest> found;
    for (const auto& r : requests)
      if (r.Kind == kind) found.push_back(r);
    return found;
  }
  std::vector<ui::MessageRequest> requests;
  std::function<void()> onQuestion;
  bool report = false;
  bool goOn = false;
};

device::_DRIVES_INFO Drive(const std::string& path) {
  device::_DRIVES_INFO d;
  d.DevicePath = path;
  d.BusType = "SATA";
  d.Vendor = "WDC";
  d.Model = "WDC WD2500JS-00NCB1   ";
  d.Revision = "10.02E01";
  d.SerialNumber = "WD-WCANK1234567";
  d.DriveLetters = "CD";
  return d;
}

ui::ScanRequest Request(const std::string& path, std::int64_t start, std::int64_t count, std::int64_t last,
                        char letter = 'C') {
  ui::ScanRequest r;
  r.SelectedDrive = 0;
  r.SelectedLetter = letter;
  r.IconLetter = 'C';
  r.StartSector = start;
  r.EndSector = start + count;
  r.SectorCount = count;
  r.DiskLastSector = last;
  r.SelectedPath = path;
  return r;
}

// Small disk: 8 sectors a block, one read per block; each map row of 150 blocks has its own
// latency, so the rows show the eight classes; one bad block.
constexpr std::int64_t kSmallLast = 10649 * 8;
constexpr std::array<std::uint32_t, 8> kRowLatency{0, 20, 60, 150, 220, 300, 400, 600};
constexpr int kSmallBadBlock = 1000;
scan::fakes::FakeDisk SmallDisk() {
  scan::fakes::FakeDisk disk;
  disk.sectors = kSmallLast;
  for (std::size_t row = 0; row < kRowLatency.size(); ++row)
    disk.latency.push_back({static_cast<std::int64_t>(row) * 150 * 8, static_cast<std::int64_t>(row + 1) * 150 * 8,
                            kRowLatency[row]});
  disk.bad = {kSmallBadBlock * 8 + 3};
  return disk;
}

// Large disk: 256 sectors a block (two chunks), a range of 300 blocks from cell 5000, a bad
// sector in the first chunk of the range's block 100, which asks the bad-block question.
constexpr std::int64_t kLargeLast = 10649LL * 256;
constexpr std::int64_t kLargeStart = 5000LL * 256;
constexpr std::int64_t kLargeCount = 300LL * 256;
constexpr int kLargeBadCell = 5100;
scan::fakes::FakeDisk LargeDisk() {
  scan::fakes::FakeDisk disk;
  disk.sectors = kLargeLast;
  disk.bad = {kLargeStart + 100 * 256 + 5};
  return disk;
}

QColor CellColour(ui::TForm2& form, int cell) {
  const scan::CellOrigin at = scan::CellOriginOf(cell);
  return form.Panel2->grab().toImage().pixelColor(at.x + 1, at.y + 1);
}

QString OutputPath(const char* name) { return QDir(DRVPROBE_BINARY_DIR).filePath(name); }

}  // namespace

class Unit2Test : public QObject {
  Q_OBJECT

 private:
  // Clicks the start button and waits until the scan and its report question are over.
  static void RunScan(ui::TForm2& form) {
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Scanning(), 60000);
  }

  static void Show(ui::TForm2& form) {
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
  }

 private slots:
  void initTestCase() {
    ui::InstallFontSubstitutes();
    QFont font(U("굴림"));
    font.setPixelSize(12);
    QApplication::setFont(font);
  }

  void layoutOfTheWindow() {
    Machine machine(SmallDisk());
    ui::TForm2 form(machine);
    QCOMPARE(form.size(), QSize(640, 480));
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(form.Panel2->geometry(), QRect(20, 165, 600, 284));
    QCOMPARE(form.Panel2->cursor().shape(), Qt::CrossCursor);
    QCOMPARE(form.Panel1->geometry(), QRect(119, 6, 517, 19));
    QCOMPARE(form.SpeedButton2->text(), QString("X"));
    QCOMPARE(form.SpeedButton3->text(), U("검사"));
    QCOMPARE(form.CGauge1->geometry(), QRect(162, 458, 461, 15));
    QVERIFY(form.CheckBox2->isHidden());
    QVERIFY(form.Label10->isHidden());
    QCOMPARE(form.RichEdit1->focusPolicy(), Qt::NoFocus);
    // The legend: nine panels at y 144 from x 271 in steps of 39, in the map's colours.
    const std::array<QLabel*, 9> legend{form.ps[0], form.ps[1], form.ps[2], form.ps[3], form.ps[4],
                                        form.ps[5], form.ps[6], form.ps[7], form.Panel3};
    for (std::size_t i = 0; i < legend.size(); ++i) {
      const scan::TimingClassInfo& info = scan::TimingClasses[i];
      QCOMPARE(legend[i]->geometry(), QRect(271 + 39 * static_cast<int>(i), 144, 38, 12));
      QCOMPARE(legend[i]->text(), QString::fromStdString(std::string(info.LegendCaption)));
      QCOMPARE(legend[i]->palette().color(QPalette::Window), TColor(info.Colour));
    }
    QCOMPARE(form.Panel3->text(), QString("BAD"));
  }

  // Every showing prepares the window for the chosen drive and range, with the options reset.
  void showingPreparesTheWindow() {
    Machine machine(SmallDisk());
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, 0, 2000000, kSmallLast), Drive(machine.disk.path));
    Show(form);
    QCOMPARE(form.Label6->text(), U("WDC WD2500JS-00NCB1 [C:]"));
    QCOMPARE(form.Label5->text(), U("버스타입: SATA"));
    QCOMPARE(form.Label7->text(), U("펌웨어: 10.02E01"));
    QCOMPARE(form.Label8->text(), U("검사섹터: [2000000] "));
    QCOMPARE(form.Label9->text(), U("검사크기: [976.56MB] / [1.0GB]"));
    QCOMPARE(form.Label4->text(), U("배드카운트:"));
    QCOMPARE(form.Label19->text(), U("남은시간:"));
    QVERIFY(!form.CheckBox1->isChecked());
    QVERIFY(form.CheckBox2->isChecked());
    QVERIFY(!form.Image1->pixmap().isNull());

    // Options changed by the user, and the label toggles the alert.
    QTest::mouseClick(form.Label11, Qt::LeftButton);
    QVERIFY(form.CheckBox1->isChecked());
    QVERIFY(form.State.ErrorAlert.load());
    form.Label10Click();
    QVERIFY(!form.CheckBox2->isChecked());
    QVERIFY(!form.State.PreciseScan.load());
    // Activation by a dialog closing over the window changes nothing.
    form.FormActivate();
    QVERIFY(form.CheckBox1->isChecked());

    // The next showing, without a letter: the model as the drive gives it.
    form.SpeedButton2Click();
    QVERIFY(!form.isVisible());
    form.SetInputs(Request(machine.disk.path, 0, 1000, kSmallLast, 0), Drive(machine.disk.path));
    Show(form);
    QCOMPARE(form.Label6->text(), U("WDC WD2500JS-00NCB1   "));
    QVERIFY(!form.CheckBox1->isChecked());
    QVERIFY(form.CheckBox2->isChecked());
    QVERIFY(form.State.PreciseScan.load());
    QVERIFY(!form.State.ErrorAlert.load());
  }

  // A whole small drive: every class in its row's colour, the bad block red, hover texts.
  void mapColoursAndHoverTexts() {
    Machine machine(SmallDisk());
    Messages messages;
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, 0, kSmallLast, kSmallLast), Drive(machine.disk.path));
    Show(form);
    RunScan(form);

    for (std::size_t row = 0; row < kRowLatency.size(); ++row) {
      const scan::TimingClass cls = scan::ClassifyBlock(kRowLatency[row], false);
      QCOMPARE(CellColour(form, static_cast<int>(row) * 150 + 7), TColor(scan::ColourOf(cls)));
    }
    QCOMPARE(CellColour(form, kSmallBadBlock), TColor(255));
    QCOMPARE(CellColour(form, 10648), TColor(scan::ColourOf(scan::TimingClass::Class1)));
    // The one-pixel gaps stay black.
    const QImage shown = form.Panel2->grab().toImage();
    QCOMPARE(shown.pixelColor(3, 1), QColor(Qt::black));
    QCOMPARE(shown.pixelColor(1, 3), QColor(Qt::black));

    QCOMPARE(form.Label1->text(), U("블럭크기:0.00 MB"));
    QCOMPARE(form.Label4->text(), U("배드카운트:1"));
    QCOMPARE(form.Label3->text(), U("진행:85192섹터"));
    QCOMPARE(form.CGauge1->Progress(), 10649);
    QCOMPARE(form.RichEdit1->toPlainText(), U("8003섹터,3MB"));
    QCOMPARE(form.SpeedButton3->text(), U("검사"));
    QCOMPARE(form.Label19->text(), U("남은시간:00:00:00"));  // a completed scan has nothing left
    QCOMPARE(messages.OfKind(ui::MessageKind::YesNo).size(), std::size_t{1});
    QCOMPARE(messages.OfKind(ui::MessageKind::YesNo)[0].Text, U("\n 검사가 모두끝났습니다! 검사레포트를 저장하시겠습니까?"));

    struct Hover {
      QPoint at;
      const char* text;
    };
    const Hover hovers[] = {
        {{0, 0}, "▶[0.00MB , 0.00GB]:[블럭평균 측정값:0 msec]"},
        {{8, 4}, "▶[0.59MB , 0.00GB]:[블럭평균 측정값:20 msec]"},
        {{4 * 100 + 2, 4 * 6 + 1}, "▶[3.91MB , 0.00GB]:[이블럭은 배드블럭 입니다!]"},
        {{599, 283}, "▶[41.60MB , 0.04GB]:[--]"},
    };
    for (const Hover& h : hovers) {
      form.Panel2MouseMove(h.at.x(), h.at.y(), form.Panel2->mapToGlobal(h.at));
      QCOMPARE(form.Panel2Hint(), U(h.text));
    }
  }

  // A range inside a large drive, with the error alert on: the question comes mid-scan;
  // meanwhile the map shows outside and pending cells, hints are off and "X" does nothing.
  // Cancel stops the scan; the report is saved and matches the engine's own report.
  void badBlockQuestionMidScanThenReport() {
    Machine machine(LargeDisk());
    Messages messages;
    QTemporaryDir dir;
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, kLargeStart, kLargeCount, kLargeLast), Drive(machine.disk.path));
    Show(form);
    form.CheckBox1->setChecked(true);

    bool asked = false;
    messages.onQuestion = [&] {
      asked = true;
      QVERIFY(form.Scanning());
      QCOMPARE(CellColour(form, 10), TColor(scan::OutsideColour));
      QCOMPARE(CellColour(form, 10648), TColor(scan::OutsideColour));
      QCOMPARE(CellColour(form, 5000), TColor(scan::ColourOf(scan::TimingClass::Class1)));
      QCOMPARE(CellColour(form, kLargeBadCell), TColor(scan::PendingColour));
      QCOMPARE(CellColour(form, 5299), TColor(scan::PendingColour));
      QCOMPARE(form.SpeedButton3->text(), U("정지"));
      QCOMPARE(form.Label4->text(), U("배드카운트:1"));
      // No hints during a scan.
      form.Panel2MouseMove(40, 4, form.Panel2->mapToGlobal(QPoint(40, 4)));
      QVERIFY(form.Panel2Hint().isEmpty());
      QVERIFY(!form.HintWindow->isVisible());
      // "X" leaves the scan running and the window open.
      form.SpeedButton2Click();
      QVERIFY(form.isVisible());
      QVERIFY(form.Scanning());
      form.grab().save(OutputPath("scan-window-midscan.png"));
    };
    messages.report = true;
    const QString reportPath = dir.filePath(U("검사레포트"));
    form.SaveDialog1.Respond = [&](const ui::TSaveDialog& d) -> std::optional<QString> {
      if (d.DefaultExt != "txt" || d.Filter != U("Text file(*.txt)|*.txt|All files(*.*)|*.*")) return std::nullopt;
      return reportPath;
    };
    RunScan(form);
    QVERIFY(asked);
    const auto questions = messages.OfKind(ui::MessageKind::OkCancel);
    QCOMPARE(questions.size(), std::size_t{1});
    QCOMPARE(questions[0].Title, U("[주의:배드섹터]"));
    QCOMPARE(questions[0].Text, U("배드블럭 발견! 오류블럭을 무시하고 검사를 계속진행하시겠습니까?"));
    QCOMPARE(messages.OfKind(ui::MessageKind::YesNo)[0].Text,
             U("\n 사용자요청으로 검사가 끝났습니다! 검사레포트를 저장하시겠습니까?"));
    QCOMPARE(machine.beeps, (std::vector<std::uint32_t>{698, 587, 523, 587, 698}));
    QCOMPARE(CellColour(form, kLargeBadCell), TColor(255));
    QCOMPARE(CellColour(form, kLargeBadCell + 1), TColor(scan::PendingColour));
    form.grab().save(OutputPath("scan-window-after.png"));

    // The report: written with the default extension, then handed to the text editor.
    const QString written = reportPath + ".txt";
    QVERIFY(QFile::exists(written));
    QCOMPARE(machine.opened, std::vector<std::string>{written.toStdString()});
    scan::ReportInputs in;
    in.ModelLine = "WDC WD2500JS-00NCB1 [C:]";
    in.BusTypeLine = "버스타입: SATA";
    in.FirmwareLine = "펌웨어: 10.02E01";
    in.ElapsedLine = form.Label17->text().toStdString();
    in.BadCountLine = "배드카운트:1";
    in.Vendor = "WDC";
    in.SerialNumber = "WD-WCANK1234567";
    in.DriveLetters = "CD";
    in.ScanStartText = form.State.ScanStartText;
    in.ScanEndText = form.State.ScanEndText;
    in.StartSector = kLargeStart;
    in.EndSector = kLargeStart + kLargeCount;
    in.SectorCount = kLargeCount;
    in.BytesScanned = form.State.BytesScanned.load();
    in.BadLog = form.State.BadLog;
    in.Ending = scan::ScanEnding::StoppedByUser;
    std::vector<std::string> lines;
    const std::string expectedPath = dir.filePath("expected.txt").toStdString();
    QVERIFY(scan::WriteScanReport(expectedPath, in, lines).Ok);
    QFile mine(written), theirs(QString::fromStdString(expectedPath));
    QVERIFY(mine.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), theirs.readAll());
    QCOMPARE(form.State.ReportLines, lines);

    // After the scan: hints by kind of cell, each with its icon and text colour.
    struct Kind {
      int cell;
      int icon;
      std::uint32_t colour;
      const char* word;
    };
    const Kind kinds[] = {
        {kLargeBadCell, 1, 255, "배드블럭"},
        {10, 2, 8421504, "검사범위"},
        {5200, 0, 12632256, "측정안된"},
        {5050, 0, 65280, "측정값"},
        {10649, 0, 65280, "[--]"},
    };
    for (const Kind& k : kinds) {
      const scan::CellOrigin at = scan::CellOriginOf(k.cell);
      QTest::mouseMove(form.Panel2, QPoint(at.x + 1, at.y + 1));
      QTRY_VERIFY_WITH_TIMEOUT(form.HintWindow->isVisible() && form.HintWindow->Caption().contains(U(k.word)), 3000);
      QCOMPARE(form.HintWindow->IconIndex(), k.icon);
      QCOMPARE(form.HintWindow->TextColour(), TColor(k.colour));
    }
    const QImage hint = form.HintWindow->grab().toImage();
    QCOMPARE(hint.pixelColor(0, hint.height() / 2), TColor(8421504));  // the grey frame
    // A new scan's start hides the hint; "X" after the scan clears the hints.
    form.SpeedButton2Click();
    QVERIFY(!form.isVisible());
    QVERIFY(form.State.BlockHints.empty());
    form.Panel2MouseMove(40, 4, QPoint(0, 0));
    QVERIFY(form.Panel2Hint().isEmpty());
    QCOMPARE(CellColour(form, kLargeBadCell), QColor(Qt::black));
  }

  // The hint stays on the screen at its right and bottom edges.
  void hintStaysOnTheScreen() {
    Machine machine(SmallDisk());
    Messages messages;
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, 0, kSmallLast, kSmallLast), Drive(machine.disk.path));
    Show(form);
    RunScan(form);
    const QRect screen = form.screen()->geometry();
    form.move(screen.right() - form.width() + 1, screen.bottom() - form.height() + 1);
    QTRY_COMPARE(form.pos(), QPoint(screen.right() - form.width() + 1, screen.bottom() - form.height() + 1));
    // The pointer rests on the map, as a user's does (a window system reports the window's
    // move as the pointer leaving the map otherwise).
    QCursor::setPos(form.Panel2->mapToGlobal(QPoint(599, 283)));
    form.Panel2MouseMove(599, 283, form.Panel2->mapToGlobal(QPoint(599, 283)));
    QTRY_VERIFY_WITH_TIMEOUT(form.HintWindow->isVisible(), 3000);
    QVERIFY2(screen.contains(form.HintWindow->geometry()),
             qPrintable(QString("hint %1,%2 %3x%4").arg(form.HintWindow->x()).arg(form.HintWindow->y())
                            .arg(form.HintWindow->width()).arg(form.HintWindow->height())));
    // Hidden after three seconds on the same place.
    QTRY_VERIFY_WITH_TIMEOUT(!form.HintWindow->isVisible(), 5000);
  }

  // Keys and clicks leave the log as it is, and the focus off it.
  void logTakesNoKeysNorFocus() {
    Machine machine(SmallDisk());
    Messages messages;
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, 0, kSmallLast, kSmallLast), Drive(machine.disk.path));
    Show(form);
    RunScan(form);
    const QString before = form.RichEdit1->toPlainText();
    QVERIFY(!before.isEmpty());
    QTest::mouseClick(form.RichEdit1->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QTest::mouseDClick(form.RichEdit1->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QTest::keyClicks(form.RichEdit1, "abc");
    QTest::keyClick(form.RichEdit1, Qt::Key_Backspace);
    QTest::keyClick(form.RichEdit1, Qt::Key_Delete);
    QTest::keyClick(form.RichEdit1, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form.RichEdit1->toPlainText(), before);
    QVERIFY(!form.RichEdit1->hasFocus());
    QVERIFY(form.RichEdit1->textCursor().selectedText().isEmpty());
  }

  // JPEG and BMP of the whole window; a cancelled dialog still waits and writes nothing.
  void windowImages() {
    Machine machine(SmallDisk());
    Messages messages;
    QTemporaryDir dir;
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, 0, kSmallLast, kSmallLast), Drive(machine.disk.path));
    Show(form);
    RunScan(form);

    struct Case {
      const char* kind;
      const char* name;
      const char* format;
      const char* ext;
    };
    for (const Case& c : {Case{"JPEG", "map", "jpeg", "jpg"}, Case{"BMP", "map", "bmp", "bmp"}}) {
      form.SaveDialog1.FileName = "stale";
      form.SaveDialog1.Respond = [&](const ui::TSaveDialog& d) -> std::optional<QString> {
        if (!d.FileName.isEmpty() || d.DefaultExt != c.ext) return std::nullopt;
        return dir.filePath(c.name);
      };
      QVERIFY(form.ExportWindowImage(c.kind));
      QImageReader reader(dir.filePath(QString("%1.%2").arg(c.name, c.ext)));
      QCOMPARE(reader.format(), QByteArray(c.format));
      const QImage picture = reader.read();
      QCOMPARE(picture.size(), QSize(640, 480));
    }
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    form.SaveDialog1.Respond = [](const ui::TSaveDialog&) { return std::optional<QString>(); };
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!form.ExportWindowImage("JPEG"));
    QVERIFY(waited.elapsed() >= 1000);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);

    // A folder that cannot take the file: an error, and nothing claimed.
    form.SaveDialog1.Respond = [](const ui::TSaveDialog&) { return std::optional<QString>("/nonexistent/dir/map.bmp"); };
    QVERIFY(!form.ExportWindowImage("BMP"));
    QCOMPARE(messages.OfKind(ui::MessageKind::Error).size(), std::size_t{1});

    // A FIFO (and a link to it) is refused, not replaced by a picture; a link to a picture
    // is written through and stays a link.
    const QString fifo = dir.filePath("pipe.bmp");
    QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
    QVERIFY(QFile::link(fifo, dir.filePath("to-pipe.bmp")));
    for (const char* name : {"pipe.bmp", "to-pipe.bmp"}) {
      form.SaveDialog1.Respond = [&](const ui::TSaveDialog&) { return std::optional<QString>(dir.filePath(name)); };
      QVERIFY(!form.ExportWindowImage("BMP"));
      QVERIFY(messages.OfKind(ui::MessageKind::Error).back().Text.contains(U("FIFO")));
      struct stat st {};
      QVERIFY(::lstat(fifo.toLocal8Bit().constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
    QVERIFY(QFile::link(dir.filePath("map.bmp"), dir.filePath("to-map.bmp")));
    form.SaveDialog1.Respond = [&](const ui::TSaveDialog&) { return std::optional<QString>(dir.filePath("to-map.bmp")); };
    QVERIFY(form.ExportWindowImage("BMP"));
    QVERIFY(QFileInfo(dir.filePath("to-map.bmp")).isSymLink());
    QCOMPARE(QImageReader(dir.filePath("map.bmp")).format(), QByteArray("bmp"));
  }

  // A report that cannot be written shows an error and opens nothing; No saves nothing.
  void reportFailures() {
    Machine machine(SmallDisk());
    Messages messages;
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, 0, 8000, kSmallLast), Drive(machine.disk.path));
    Show(form);
    int dialogs = 0;
    form.SaveDialog1.Respond = [&](const ui::TSaveDialog&) -> std::optional<QString> {
      ++dialogs;
      return QString("/nonexistent/dir/report.txt");
    };
    RunScan(form);  // answered No
    QCOMPARE(dialogs, 0);
    messages.report = true;
    RunScan(form);
    QCOMPARE(dialogs, 1);
    QCOMPARE(messages.OfKind(ui::MessageKind::Error).size(), std::size_t{1});
    QVERIFY(machine.opened.empty());
  }

  // During a scan the window answers: live figures every second, the options, dragging by
  // the title panel, and the stop button, after which the report question says so.
  void responsiveDuringScanAndStop() {
    scan::fakes::FakeDisk disk = SmallDisk();
    // Each chunk waits a millisecond in real time for the disk to be idle: a scan of seconds.
    disk.onPerformanceQuery = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    Machine machine(disk);
    Messages messages;
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, 0, kSmallLast, kSmallLast), Drive(machine.disk.path));
    Show(form);
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    QVERIFY(form.Scanning());
    QTRY_VERIFY_WITH_TIMEOUT(form.Label17->text().startsWith(U("진행시간:00:00:0")), 3000);
    QVERIFY(form.Label18->text().startsWith(U("초당검사속도:")));
    QVERIFY(QRegularExpression(U("^남은시간:\\d\\d:\\d\\d:\\d\\d$")).match(form.Label19->text()).hasMatch());
    QVERIFY(form.CGauge1->Progress() > 0);

    QTest::mouseClick(form.Label11, Qt::LeftButton);
    QVERIFY(form.CheckBox1->isChecked());
    const QPoint before = form.pos();
    QTest::mousePress(form.Panel1, Qt::LeftButton, {}, QPoint(40, 8));
    QTest::mouseMove(form.Panel1, QPoint(70, 28));
    QTest::mouseRelease(form.Panel1, Qt::LeftButton, {}, QPoint(70, 28));
    QTRY_COMPARE(form.pos(), before + QPoint(30, 20));
    QVERIFY(form.Scanning());

    QCOMPARE(form.SpeedButton3->text(), U("정지"));
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Scanning(), 10000);
    QCOMPARE(form.State.Ending, scan::ScanEnding::StoppedByUser);
    QVERIFY(form.CGauge1->Progress() < form.CGauge1->MaxValue());
    QCOMPARE(messages.OfKind(ui::MessageKind::YesNo).at(0).Text,
             U("\n 사용자요청으로 검사가 끝났습니다! 검사레포트를 저장하시겠습니까?"));
    QCOMPARE(form.SpeedButton3->text(), U("검사"));

    // The next scan does not show this one's figures before its own first tick.
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    QVERIFY(form.Scanning());
    QCOMPARE(form.Label17->text(), U("진행시간:"));
    QCOMPARE(form.Label18->text(), U("초당진행속도:"));
    QCOMPARE(form.Label19->text(), U("남은시간:"));
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Scanning(), 10000);
  }

  // 정지 while the drive does not answer: the log says at once that the scan waits for the
  // drive, and the scan ends when the drive answers.
  void stopDuringAHungRequestIsAcknowledged() {
    scan::fakes::FakeDisk disk = SmallDisk();
    std::atomic<bool> hung{false};
    std::atomic<bool> release{false};
    disk.onPerformanceQuery = [&](int n) {
      if (n != 50) return;
      hung = true;
      for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    Machine machine(disk);
    Messages messages;
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, 0, kSmallLast, kSmallLast), Drive(machine.disk.path));
    Show(form);
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(hung.load(), 5000);
    QElapsedTimer pressed;
    pressed.start();
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
    const QString waiting = U("현재 읽기에 대한 드라이브 응답을 기다리는 중…");
    QTRY_VERIFY_WITH_TIMEOUT(form.RichEdit1->toPlainText().contains(waiting), 2000);
    QVERIFY(pressed.elapsed() < 2000);
    QVERIFY(form.Scanning());
    QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);  // pressed again: said once
    QTest::qWait(400);
    QCOMPARE(form.RichEdit1->toPlainText().count(waiting), 1);
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!form.Scanning(), 10000);
    QCOMPARE(form.State.Ending, scan::ScanEnding::StoppedByUser);
  }

  // A device that cannot be opened: the engine's notice in a message box, then the question.
  void openFailureIsShown() {
    scan::fakes::FakeDisk disk = SmallDisk();
    disk.openError = platform::ERROR_ACCESS_DENIED;
    Machine machine(disk);
    Messages messages;
    ui::TForm2 form(machine);
    form.SetInputs(Request(machine.disk.path, 0, 8000, kSmallLast), Drive(machine.disk.path));
    Show(form);
    RunScan(form);
    const auto errors = messages.OfKind(ui::MessageKind::Error);
    QCOMPARE(errors.size(), std::size_t{1});
    QVERIFY(errors[0].Text.startsWith(U("장치를 열 수 없습니다")));
    QCOMPARE(messages.OfKind(ui::MessageKind::YesNo).size(), std::size_t{1});
    QCOMPARE(form.SpeedButton3->text(), U("검사"));
  }
};

QTEST_MAIN(Unit2Test)
#include "unit2_test.moc"
