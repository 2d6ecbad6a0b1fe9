// Every label of every window shows its whole text: measured with the label's own font
// against its box, on every wizard page and on the scan window with the widest texts a
// 4 TB disk gives. Also the log's lines, the hover hint near the screen's corner, and Qt's
// own buttons in Korean. Pictures of the scan window go to <build>/screenshots.
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include "scan/scan_statistics.h"
#include "scan/text_format.h"
#include "tests/scan/scan_fakes.h"
#include "tests/support/setup_rule.h"
#include "tests/ui/ui_fixture.h"
#include "ui/translations.h"
#include "ui/unit2.h"
#include "ui/unit2_map.h"
#include "ui/unit2_observer.h"
#include "ui/unit9.h"
#include "ui/widgets/bitmap_hint_window.h"

using uitest::U;

namespace {

// The box a label draws its text in, as QLabel lays it out: the contents less the margin,
// and less the indent on the aligned sides when the label has a frame.
QRect TextBox(const QLabel& label) {
  const int margin = label.margin();
  QRect box = label.contentsRect().marginsRemoved(QMargins(margin, margin, margin, margin));
  int indent = label.indent();
  if (indent < 0 && label.frameWidth() > 0) indent = QFontMetrics(label.font()).horizontalAdvance(QLatin1Char('x')) / 2;
  if (indent > 0) {
    const Qt::Alignment a = label.alignment();
    if (a & Qt::AlignLeft) box.setLeft(box.left() + indent);
    if (a & Qt::AlignRight) box.setRight(box.right() - indent);
    if (a & Qt::AlignTop) box.setTop(box.top() + indent);
    if (a & Qt::AlignBottom) box.setBottom(box.bottom() - indent);
  }
  return box;
}

// "Label15 '진행:…' needs 154x14, has 151x14" for every shown label whose text is cut.
QStringList LabelsCutShort(const QWidget& window) {
  QStringList cut;
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&window) || label->text().isEmpty()) continue;
    const QFontMetrics metrics(label->font());
    const QRect box = TextBox(*label);
    const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed = metrics.boundingRect(QRect(box.topLeft(), QSize(box.width(), 100000)), flags, label->text());
    // One line takes the font's height; wrapped lines take their line spacing each.
    const bool oneLine = !label->wordWrap() && !label->text().contains('\n');
    const int height = oneLine ? metrics.height() : needed.height();
    if (needed.width() > box.width() || height > box.height())
      cut << QString("%1 '%2' needs %3x%4, has %5x%6")
                 .arg(label->objectName(), label->text())
                 .arg(needed.width())
                 .arg(height)
                 .arg(box.width())
                 .arg(box.height());
  }
  return cut;
}

// A 4 TB disk, scanned whole.
constexpr std::int64_t kSectors = 7814037168;

ui::ScanRequest WholeDisk(const std::string& path) {
  ui::ScanRequest r;
  r.SelectedDrive = 0;
  r.SelectedLetter = 'C';
  r.IconLetter = 'C';
  r.StartSector = 0;
  r.EndSector = kSectors;
  r.SectorCount = kSectors;
  r.DiskLastSector = kSectors;
  r.SelectedPath = path;
  return r;
}

device::_DRIVES_INFO BigDrive(const std::string& path) {
  device::_DRIVES_INFO d;
  d.DevicePath = path;
  d.BusType = "SATA";
  d.Vendor = "WDC";
  d.Model = "WDC WD40EFRX-68N32N0";
  d.Revision = "82.00A82";
  d.DriveLetters = "C";
  return d;
}

int WrappedLines(const QPlainTextEdit& log) {
  int extra = 0;
  for (QTextBlock b = log.document()->begin(); b.isValid(); b = b.next())
    if (b.layout()) extra += std::max(0, b.layout()->lineCount() - 1);
  return extra;
}

}  // namespace

class LayoutFitTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void wizardPagesAndAboutBox();
  void scanWindowWithTheWidestTexts();
  void hintNearTheCornerStaysBesideThePointer();
  void qtButtonsSpeakKorean();

 private:
  void Check(const QWidget& window, const char* where);
  QString folder_;
};

void LayoutFitTest::initTestCase() {
  if (!QFontDatabase::families().contains("NanumGothic"))
    DRVPROBE_QT_SETUP_FAILED("fonts-nanum is not installed: the Korean texts cannot be measured");
  uitest::UseProgramFonts();
  folder_ = QString(DRVPROBE_BINARY_DIR) + "/screenshots";
  QVERIFY(QDir().mkpath(folder_));
}

void LayoutFitTest::Check(const QWidget& window, const char* where) {
  QCoreApplication::processEvents();
  const QStringList cut = LabelsCutShort(window);
  QVERIFY2(cut.isEmpty(), qPrintable(QString(where) + ": " + cut.join("; ")));
}

void LayoutFitTest::wizardPagesAndAboutBox() {
  for (const char* description : {uitest::kOfficeMachine, uitest::kLargeDiskMachine}) {
    uitest::Window w(description);
    Check(w.form, "welcome page");
    w.form.JvWizard1->Next();
    w.form.RadioGroup1->SetItemIndex(ui::kTaskScan);
    Check(w.form, "task page");
    w.form.JvWizard1->Next();
    uitest::ClickNode(w.form.TreeView1, w.form.TreeView1->topLevelItem(0));
    Check(w.form, "physical-drive page");
    w.form.JvWizard1->Next();
    Check(w.form, "range page");
    w.form.RadioGroup2->SetItemIndex(1);
    Check(w.form, "range page, part of the disk");
    w.form.JvWizard1->Back();
    w.form.JvWizard1->Back();
    w.form.RadioGroup1->SetItemIndex(ui::kTaskStorage);
    w.form.JvWizard1->Next();
    if (w.form.TreeView2->topLevelItemCount() > 0)
      uitest::ClickNode(w.form.TreeView2, w.form.TreeView2->topLevelItem(0));
    Check(w.form, "logical-drive page");

    ui::TForm9 about(&w.form);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    Check(about, "about box");
    about.close();
  }
}

void LayoutFitTest::scanWindowWithTheWidestTexts() {
  scan::fakes::FakeDisk disk;
  disk.sectors = kSectors;
  scan::fakes::FakeMachine machine(disk);
  ui::TForm2 form(machine);
  form.SetInputs(WholeDisk(machine.disk.path), BigDrive(machine.disk.path));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  Check(form, "scan window, opened");

  // The engine's own texts at their widest: the end of the disk, a day's scan, a slow read.
  const double bytes = static_cast<double>(kSectors) * 512.0;
  ui::ScanDisplay& display = form.Display();
  display.ShowLabel(scan::ScanLabel::PositionBytes,
                    U(scan::Format("진행:%.1fMB/%.1fGB", bytes / 1048576.0, bytes / 1073741824.0).c_str()));
  display.ShowLabel(scan::ScanLabel::PositionSectors,
                    U(scan::Format("진행:%lld섹터", static_cast<long long>(kSectors)).c_str()));
  display.ShowLabel(scan::ScanLabel::BadCount, U("배드카운트:2147483647"));
  display.ShowLabel(scan::ScanLabel::BlockSize, U(scan::Format("블럭크기:%.2f MB", 358.29).c_str()));
  const scan::StatisticsTexts slow = scan::ComputeStatisticsTick(
      std::int64_t{1} << 30, (std::int64_t{1} << 30) - 1048576, static_cast<std::int64_t>(bytes),
      std::chrono::hours(23) + std::chrono::minutes(59) + std::chrono::seconds(59));
  const scan::StatisticsTexts fast = scan::ComputeStatisticsTick(
      std::int64_t{3} << 40, (std::int64_t{3} << 40) - (std::int64_t{3} << 30), static_cast<std::int64_t>(bytes),
      std::chrono::hours(1));
  for (const auto* texts : {&slow, &fast}) {
    display.ShowLabel(scan::ScanLabel::Elapsed, QString::fromStdString(texts->Elapsed));
    display.ShowLabel(scan::ScanLabel::Speed, QString::fromStdString(texts->Speed));
    display.ShowLabel(scan::ScanLabel::Remaining, QString::fromStdString(texts->Remaining));
    Check(form, "scan window, figures");
  }

  // Bad sectors near the end: one line each, none wrapped beside the scroll bar.
  for (std::int64_t i = 0; i < 12; ++i) {
    const std::int64_t sector = kSectors - 1 - i;
    display.AppendLogLine(U(scan::Format("%lld섹터,%lldMB", static_cast<long long>(sector),
                                         static_cast<long long>(sector * 512 / 1048576))
                                .c_str()));
  }
  QCoreApplication::processEvents();
  QCOMPARE(WrappedLines(*form.RichEdit1), 0);
  QVERIFY(form.RichEdit1->verticalScrollBar()->isVisible());
  // The bar is the log's own blue, not the desktop's light grey.
  const QImage log = form.RichEdit1->grab().toImage();
  const QColor bar = log.pixelColor(log.width() - 2, log.height() - 3);
  QVERIFY2(bar.lightness() < 128, qPrintable(bar.name()));
  QVERIFY(form.grab().save(folder_ + "/form2-scan-4tb.png"));
}

void LayoutFitTest::hintNearTheCornerStaysBesideThePointer() {
  scan::fakes::FakeDisk disk;
  disk.sectors = 10649 * 8;
  scan::fakes::FakeMachine machine(disk);
  uitest::MessageRecorder recorder;
  ui::TForm2 form(machine);
  ui::ScanRequest request = WholeDisk(machine.disk.path);
  request.EndSector = request.SectorCount = request.DiskLastSector = disk.sectors;
  form.SetInputs(request, BigDrive(machine.disk.path));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTest::mouseClick(form.SpeedButton3, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!form.Scanning(), 60000);

  const QRect screen = form.screen()->geometry();
  form.move(screen.right() - form.width() + 1, screen.bottom() - form.height() + 1);
  QTRY_COMPARE(form.pos(), QPoint(screen.right() - form.width() + 1, screen.bottom() - form.height() + 1));
  const QPoint inside(599, 283);
  const QPoint pointer = form.Panel2->mapToGlobal(inside);
  QCursor::setPos(pointer);
  form.Panel2MouseMove(inside.x(), inside.y(), pointer);
  QTRY_VERIFY_WITH_TIMEOUT(form.HintWindow->isVisible(), 3000);
  const QRect hint = form.HintWindow->geometry();
  QVERIFY2(screen.contains(hint), qPrintable(QString("hint %1,%2 %3x%4").arg(hint.x()).arg(hint.y()).arg(hint.width()).arg(hint.height())));
  QVERIFY2(!hint.contains(pointer), "the hint came up under the pointer");
  QVERIFY(hint.right() < pointer.x() && hint.bottom() < pointer.y());  // flipped to the left and above
  // The window system reports a leave when a window comes up over the panel; the pointer is
  // still on the map, and the hint stays.
  form.Panel2->OnMouseLeave();
  QVERIFY(form.HintWindow->isVisible());
  QCursor::setPos(screen.topLeft());
  form.Panel2->OnMouseLeave();
  QVERIFY(!form.HintWindow->isVisible());
}

void LayoutFitTest::qtButtonsSpeakKorean() {
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ko.qm"))
    DRVPROBE_QT_SETUP_FAILED("Qt's Korean translations (qt6-translations-l10n) are not installed");
  QVERIFY(ui::InstallQtTranslations());
  QVERIFY(ui::InstallQtTranslations());  // once is enough; again changes nothing
  QMessageBox box(QMessageBox::Question, "", "", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  for (const auto button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
    const QString text = box.button(button)->text();
    // "예(&Y)": Korean, with the key of its mnemonic.
    QVERIFY2(text.contains(QRegularExpression(QString::fromUtf8("[가-힣]"))), qPrintable(text));
  }
}

QTEST_MAIN(LayoutFitTest)
#include "layout_fit_test.moc"
