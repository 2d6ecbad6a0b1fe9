// The range page: full and partial modes, the sliders with the 200 ms keeper, typed sector
// numbers with the mouse-move correction, and the scan request that Next hands over.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include "tests/ui/ui_fixture.h"
#include "ui/widgets/jv_tracker.h"

using uitest::FindNode;
using uitest::U;
using uitest::Window;

namespace {

// The drive's last sector and the range's end differ by one because ranges are half-open: the end
// is the first sector not scanned, so a sector count is simply end minus start.
constexpr std::int64_t kLast250GB = 488392064;  // the drive's last sector
constexpr std::int64_t kEnd250GB = 488392065;   // the whole-drive range's end: the first sector after it
const QColor kSilver(192, 192, 192);

// The whole first disk (or the given node) chosen, then the range page.
void EnterRangePage(Window& w, QTreeWidgetItem* (*pick)(QTreeWidget*) = nullptr) {
  w.StartTask(ui::kTaskScan);
  // Without a pick function the tree's first top-level item is clicked. A test that needs a volume
  // passes a captureless lambda, which converts to the plain function pointer.
  uitest::ClickNode(w.form.TreeView1, pick ? pick(w.form.TreeView1) : w.form.TreeView1->topLevelItem(0));
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 4);
}

// Records the request the scan window would get.
struct ScanWindowStandIn {
  explicit ScanWindowStandIn(ui::TForm1& form) {
    form.SetScanWindow([this, &form](const ui::ScanRequest& r) {
      requests.push_back(r);
      minimised = form.isMinimized();
    });
  }
  std::vector<ui::ScanRequest> requests;
  bool minimised = false;
};

// Clears the field and enters the text key by key, so each character meets the field's own input
// check as a user's typing would. An empty text leaves the field empty, which the refused cases of
// unsoundRequestsKeepThePage rely on.
void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

// sendEvent delivers the move synchronously, so the typed numbers are already corrected when this
// returns and the tests can compare without waiting.
void MoveOverGroup(ui::TForm1& form) {
  QMouseEvent move(QEvent::MouseMove, QPointF(300, 12), form.GroupBox1->mapToGlobal(QPointF(300, 12)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(form.GroupBox1, &move);
}

// Item 1 is the partial mode, item 0 the full one. The sliders come up enabled here; ticking
// CheckBox1 afterwards hands control to the typed fields.
void Partial(Window& w) {
  w.form.RadioGroup2->SetItemIndex(1);
  QVERIFY(w.form.JvTracker1->isEnabled());
  QVERIFY(w.form.JvTracker2->isEnabled());
}

}  // namespace

// Each test builds its own Window on a simulated machine, so no page state passes from one to the
// next. The usual path is EnterRangePage, then Partial, then slider moves or typing, then Next,
// whose request lands in a ScanWindowStandIn. Slider moves reach the fields through Timer1, so
// those checks wait with QTRY macros; typed numbers are corrected by a mouse move or by Next, both
// checked at once.
class RangePageTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { uitest::UseProgramFonts(); }
  void fullModeHandsTheWholeDrive();
  void partialModeBySliders();
  void slidersKeepTheirOrder();
  void dragToTheEndCancelsThePartialRange();
  void typedEndIsCappedByMouseMoveOrOnNext();
  void backToFullModeForgetsTypedNumbers();
  void lettersAreRefusedBackspaceWorks();
  void volumeAtSector63();
  void driveAbove32BitSectorsInPartialMode();
  void unsoundRequestsKeepThePage();
};

void RangePageTest::fullModeHandsTheWholeDrive() {
  Window w(uitest::kOfficeMachine);
  ScanWindowStandIn scan(w.form);
  EnterRangePage(w);
  // Sizes are sectors of 512 bytes in units of 1048576 bytes, so sector / 2048: 488392065 / 2048 =
  // 238472.69, shown as 238472.7.
  QCOMPARE(w.form.Panel4->text(), U("시작[0][0.0MB] ~ 종료[488392065][238472.7MB]"));
  QCOMPARE(w.form.RadioGroup2->ItemIndex(), 0);
  QVERIFY(!w.form.JvTracker1->isEnabled());
  QCOMPARE(w.form.JvTracker1->ThumbColor(), kSilver);
  QVERIFY(!w.form.CheckBox1->isEnabled());
  QVERIFY(!w.form.Edit2->isEnabled());
  QCOMPARE(w.form.Edit2->text(), QString("0"));
  QCOMPARE(w.form.Edit3->text(), QString("488392065"));
  QCOMPARE(w.form.JvTracker1->size(), QSize(379, ui::TJvTracker::kHeight));
  w.form.JvWizard1->Next();
  QCOMPARE(scan.requests.size(), std::size_t(1));
  const ui::ScanRequest& r = scan.requests[0];
  QCOMPARE(r.StartSector, std::int64_t(0));
  QCOMPARE(r.EndSector, kEnd250GB);
  QCOMPARE(r.SectorCount, kEnd250GB);
  // This stays the number of the last sector, one below EndSector, even when the whole drive is
  // chosen.
  QCOMPARE(r.DiskLastSector, kLast250GB);
  QCOMPARE(r.IconLetter, 'C');
  QCOMPARE(r.SelectedDrive, 0);
  QCOMPARE(r.SelectedPath, w.form.Inventory().Drives[0].DevicePath);
  QVERIFY(scan.minimised);
  QVERIFY(w.form.ScanPrepared);
  QCOMPARE(w.Page(), 0);
}

void RangePageTest::partialModeBySliders() {
  Window w(uitest::kOfficeMachine);
  ScanWindowStandIn scan(w.form);
  EnterRangePage(w);
  Partial(w);
  QVERIFY(w.form.JvTracker1->ThumbColor() != kSilver);
  QVERIFY(w.form.CheckBox1->isEnabled());
  QVERIFY(!w.form.CheckBox1->isChecked());
  // Entering partial mode does not start the keeper; the first user move of a slider does.
  QVERIFY(!w.form.Timer1->isActive());
  w.form.JvTracker1->UserMoveTo(1000000);
  QVERIFY(w.form.Timer1->isActive());
  w.form.JvTracker2->UserMoveTo(3000000);
  // The fields follow on the keeper's tick, not on the move itself. The end field still shows
  // 488392065 until then, so this wait cannot pass early.
  QTRY_COMPARE(w.form.Edit3->text(), QString("3000000"));
  QCOMPARE(w.form.Edit2->text(), QString("1000000"));
  QCOMPARE(w.form.Panel6->text(), U("범위변경:시작[1000000][488.3MB] ~ 종료[3000000][1464.8MB]"));
  w.form.JvWizard1->Next();
  QCOMPARE(scan.requests.size(), std::size_t(1));
  QCOMPARE(scan.requests[0].StartSector, std::int64_t(1000000));
  QCOMPARE(scan.requests[0].EndSector, std::int64_t(3000000));
  QCOMPARE(scan.requests[0].SectorCount, std::int64_t(2000000));
  QCOMPARE(scan.requests[0].DiskLastSector, kLast250GB);
  QVERIFY(!w.form.Timer1->isActive());  // leaving the page stops the keeper
}

void RangePageTest::slidersKeepTheirOrder() {
  Window w(uitest::kOfficeMachine);
  EnterRangePage(w);
  Partial(w);
  w.form.JvTracker2->UserMoveTo(2000000);
  w.form.JvTracker1->UserMoveTo(5000000);  // past the end slider
  // The slider being moved wins and pushes the other one ahead of it, keeping at least one sector
  // between them: 5000000 + 1. No wait is needed, since this happens during the move.
  QCOMPARE(w.form.JvTracker2->Value(), std::int64_t(5000001));
  QCOMPARE(w.form.Panel6->text(), U("변경 검사범위:시작[5000000][2441.4MB] ~ 종료[5000001][2441.4MB]"));
  w.form.JvTracker2->UserMoveTo(4000000);  // below the start slider
  // The same rule the other way round: the end at 4000000 pulls the start from 5000000 down to
  // 3999999.
  QCOMPARE(w.form.JvTracker1->Value(), std::int64_t(3999999));
}

void RangePageTest::dragToTheEndCancelsThePartialRange() {
  Window w(uitest::kOfficeMachine);
  EnterRangePage(w);
  Partial(w);
  // A real drag of the start thumb past the right end of its track.
  ui::TJvTracker* start = w.form.JvTracker1;
  const int y = start->height() / 2;
  QTest::mousePress(start, Qt::LeftButton, {}, QPoint(5, y));
  // The move is built by hand because it has to report the left button as held and lie 100 pixels
  // outside the widget. A move event names no changed button, hence NoButton before LeftButton.
  QMouseEvent beyond(QEvent::MouseMove, QPointF(start->width() + 100, y), start->mapToGlobal(QPointF(0, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(start, &beyond);
  QTest::mouseRelease(start, Qt::LeftButton, {}, QPoint(start->width() - 1, y));
  // Checked before the event loop is given time: the keeper's next tick puts the slider back to 0.
  // The track is at most 379 pixels wide for 488392065 sectors, so one pixel is worth over a
  // million of them.
  QVERIFY(start->Value() > kEnd250GB);  // about a pixel beyond the end
  // Waits for the keeper to fall back to full mode; everything below must have been reset in that
  // same step.
  QTRY_COMPARE(w.form.RadioGroup2->ItemIndex(), 0);
  QCOMPARE(w.form.JvTracker1->Value(), std::int64_t(0));
  QCOMPARE(w.form.JvTracker2->Value(), kEnd250GB);
  QVERIFY(!w.form.JvTracker1->isEnabled());
  QCOMPARE(w.form.JvTracker1->ThumbColor(), kSilver);
  QVERIFY(!w.form.Timer1->isActive());
  QCOMPARE(w.form.Edit2->text(), QString("0"));
  QCOMPARE(w.form.Edit3->text(), QString::number(kEnd250GB));
}

void RangePageTest::typedEndIsCappedByMouseMoveOrOnNext() {
  Window w(uitest::kOfficeMachine);
  ScanWindowStandIn scan(w.form);
  EnterRangePage(w);
  Partial(w);
  // Typed mode: the fields open, the sliders go grey and the keeper stops, so no tick can write
  // slider values over what is being typed.
  w.form.CheckBox1->click();
  QVERIFY(w.form.CheckBox1->isChecked());
  QVERIFY(w.form.Edit2->isEnabled());
  QVERIFY(!w.form.JvTracker1->isEnabled());
  QCOMPARE(w.form.JvTracker2->ThumbColor(), kSilver);
  QVERIFY(!w.form.Timer1->isActive());
  Type(w.form.Edit3, "600000000");
  // The excess number stands as typed until something corrects it.
  QCOMPARE(w.form.Edit3->text(), QString("600000000"));
  MoveOverGroup(w.form);
  QCOMPARE(w.form.Edit3->text(), QString::number(kEnd250GB));
  QCOMPARE(w.form.JvTracker2->Value(), kEnd250GB);
  // Without a move, Next caps it.
  Type(w.form.Edit2, "1000");
  Type(w.form.Edit3, "600000000");
  w.form.JvWizard1->Next();
  QCOMPARE(scan.requests.size(), std::size_t(1));
  QCOMPARE(scan.requests[0].StartSector, std::int64_t(1000));
  QCOMPARE(scan.requests[0].EndSector, kEnd250GB);
  // The cap is applied before the count is taken: 488392065 - 1000 = 488391065, not a count based
  // on 600000000.
  QCOMPARE(scan.requests[0].SectorCount, kEnd250GB - 1000);
}

void RangePageTest::backToFullModeForgetsTypedNumbers() {
  Window w(uitest::kOfficeMachine);
  ScanWindowStandIn scan(w.form);
  EnterRangePage(w);
  Partial(w);
  w.form.CheckBox1->click();
  Type(w.form.Edit2, "1000");
  Type(w.form.Edit3, "2000");
  // Leaving partial mode also unticks CheckBox1 and restores the entry range, so the later Next
  // must not see 1000 or 2000.
  w.form.RadioGroup2->SetItemIndex(0);
  QVERIFY(!w.form.Edit2->isEnabled());
  QVERIFY(!w.form.CheckBox1->isChecked());
  QCOMPARE(w.form.Edit2->text(), QString("0"));
  QCOMPARE(w.form.Edit3->text(), QString::number(kEnd250GB));
  w.form.JvWizard1->Next();
  QCOMPARE(scan.requests.size(), std::size_t(1));
  QCOMPARE(scan.requests[0].StartSector, std::int64_t(0));
  QCOMPARE(scan.requests[0].EndSector, kEnd250GB);
}

void RangePageTest::lettersAreRefusedBackspaceWorks() {
  Window w(uitest::kOfficeMachine);
  EnterRangePage(w);
  Partial(w);
  w.form.CheckBox1->click();
  Type(w.form.Edit2, "12ab3");
  QCOMPARE(w.form.Edit2->text(), QString("123"));
  QTest::keyClick(w.form.Edit2, Qt::Key_Backspace);
  QCOMPARE(w.form.Edit2->text(), QString("12"));
  w.form.Edit2->insert("x9");  // pasted text passes the same check
  // The insertion is refused as a whole; dropping only the letter would have given 129.
  QCOMPARE(w.form.Edit2->text(), QString("12"));
  QTest::keyClicks(w.form.Edit2, "-+ .");
  QCOMPARE(w.form.Edit2->text(), QString("12"));
}

void RangePageTest::volumeAtSector63() {
  Window w(uitest::kOfficeMachine);
  ScanWindowStandIn scan(w.form);
  EnterRangePage(w, [](QTreeWidget* tree) { return FindNode(tree, "C:\\SYSTEM"); });
  QCOMPARE(w.form.Panel4->text(), U("시작[63][0.0MB] ~ 종료[20000063][9765.7MB]"));
  // The sliders are bounded by the volume, not the disk, so their lowest value is 63 rather than
  // 0.
  QCOMPARE(w.form.JvTracker1->Minimum(), std::int64_t(63));
  QCOMPARE(w.form.JvTracker2->Maximum(), std::int64_t(20000063));
  Partial(w);
  w.form.CheckBox1->click();
  Type(w.form.Edit2, "10");
  Type(w.form.Edit3, "30000000");
  MoveOverGroup(w.form);
  // Both ends are clamped to the volume: 10 rises to 63 and 30000000 falls to 20000063.
  QCOMPARE(w.form.Edit2->text(), QString("63"));
  QCOMPARE(w.form.Edit3->text(), QString("20000063"));
  Type(w.form.Edit3, "50");  // below the start of the volume
  MoveOverGroup(w.form);
  // The end has to lie past the start field, so 50 becomes 63 + 1.
  QCOMPARE(w.form.Edit3->text(), QString("64"));
  Type(w.form.Edit2, "5000");
  Type(w.form.Edit3, "4000");  // below the start field
  MoveOverGroup(w.form);
  QCOMPARE(w.form.Edit3->text(), QString("5001"));
  QCOMPARE(w.form.Panel6->text(), U("변경 검사범위:시작[5000][2.4MB] ~ 종료[5001][2.4MB]"));
  Type(w.form.Edit2, "63");
  Type(w.form.Edit3, "20000063");
  w.form.JvWizard1->Next();
  QCOMPARE(scan.requests.size(), std::size_t(1));
  QCOMPARE(scan.requests[0].StartSector, std::int64_t(63));
  QCOMPARE(scan.requests[0].EndSector, std::int64_t(20000063));
  QCOMPARE(scan.requests[0].SectorCount, std::int64_t(20000000));
  QCOMPARE(scan.requests[0].SelectedLetter, 'C');
  // The volume narrows the range only; the disk's own last sector is still handed over.
  QCOMPARE(scan.requests[0].DiskLastSector, kLast250GB);
}

void RangePageTest::driveAbove32BitSectorsInPartialMode() {
  Window w(uitest::kLargeDiskMachine);
  ScanWindowStandIn scan(w.form);
  EnterRangePage(w);
  const std::int64_t last = 7814032064LL, end = last + 1;  // the range ends after the last sector
  QCOMPARE(w.form.EndSector, end);
  QCOMPARE(w.form.JvTracker2->Maximum(), end);
  QCOMPARE(w.form.JvTracker2->Value(), end);
  Partial(w);
  // Drag the start thumb to the middle of its track with the mouse.
  ui::TJvTracker* start = w.form.JvTracker1;
  const int y = start->height() / 2;
  QTest::mousePress(start, Qt::LeftButton, {}, QPoint(5, y));
  QMouseEvent middle(QEvent::MouseMove, QPointF(5 + start->TrackLength() / 2, y), start->mapToGlobal(QPointF(0, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(start, &middle);
  QTest::mouseRelease(start, Qt::LeftButton, {}, QPoint(5 + start->TrackLength() / 2, y));
  const std::int64_t chosen = start->Value();
  // Half the track is about 3907016032, which no longer fits a signed 32-bit number. The bounds
  // are loose because one pixel is worth some 20 million sectors.
  QVERIFY(chosen > (std::int64_t(1) << 31));
  QVERIFY(chosen < last);
  QTRY_COMPARE(w.form.Edit2->text(), QString::number(chosen));
  QCOMPARE(w.form.RadioGroup2->ItemIndex(), 1);
  // Typed numbers stay exact.
  w.form.CheckBox1->click();
  // Both numbers exceed 2^32, and their odd last digits would be lost if they were rounded to a
  // slider pixel.
  Type(w.form.Edit2, "5000000001");
  Type(w.form.Edit3, "7000000003");
  MoveOverGroup(w.form);
  QCOMPARE(w.form.Edit2->text(), QString("5000000001"));
  QCOMPARE(w.form.JvTracker1->Value(), std::int64_t(5000000001));
  w.form.JvWizard1->Next();
  QCOMPARE(scan.requests.size(), std::size_t(1));
  QCOMPARE(scan.requests[0].StartSector, std::int64_t(5000000001));
  QCOMPARE(scan.requests[0].EndSector, std::int64_t(7000000003));
  QCOMPARE(scan.requests[0].SectorCount, std::int64_t(2000000002));
  QCOMPARE(scan.requests[0].DiskLastSector, last);
}

void RangePageTest::unsoundRequestsKeepThePage() {
  Window w(uitest::kOfficeMachine);
  EnterRangePage(w);
  // No scan window in this build: said, and the page stays.
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 4);
  QVERIFY(!w.form.isMinimized());
  QCOMPARE(w.recorder.messages.size(), std::size_t(1));
  QCOMPARE(w.recorder.messages[0].Kind, ui::MessageKind::Information);
  QCOMPARE(w.form.EndSector, kEnd250GB);

  // Installed only now, since the Next above has to find no scan window set.
  ScanWindowStandIn scan(w.form);
  Partial(w);
  w.form.CheckBox1->click();
  struct Case {
    const char* start;
    const char* end;
    const char* says;
  };
  // In order: start past the end, an empty start, an empty end, and equal ends, which leave 2000 -
  // 2000 = 0 sectors.
  const Case cases[] = {
      {"3000", "2000", "시작섹터가 종료섹터보다 큽니다"},
      {"", "2000", "숫자로 입력해"},
      {"2000", "", "숫자로 입력해"},
      {"2000", "2000", "검사할 섹터가 없습니다"},
  };
  for (const Case& c : cases) {
    w.recorder.messages.clear();
    Type(w.form.Edit2, U(c.start));
    Type(w.form.Edit3, U(c.end));
    // No mouse move comes before Next, as it would correct the end first: 3000 with 2000 would
    // become 3000 with 3001 and be accepted.
    w.form.JvWizard1->Next();
    QCOMPARE(w.Page(), 4);
    QCOMPARE(w.recorder.messages.size(), std::size_t(1));
    QCOMPARE(w.recorder.messages[0].Kind, ui::MessageKind::Warning);
    QVERIFY2(w.recorder.messages[0].Text.contains(U(c.says)), qPrintable(w.recorder.messages[0].Text));
  }
  QVERIFY(scan.requests.empty());
  QCOMPARE(w.form.StartSector, std::int64_t(0));  // the entry range is kept
  QCOMPARE(w.form.EndSector, kEnd250GB);
}

// Runs the private slots as tests, initTestCase first. The class is declared in a .cpp file, so
// its moc output has to be included after it.
QTEST_MAIN(RangePageTest)
#include "range_page_test.moc"
