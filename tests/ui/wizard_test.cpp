// The wizard: page sequence, messages of the Next handlers, dispatch to task windows and the
// return to the welcome page, the refresh after a device arrives, the start-up check and the
// about box.
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "device/fsfastclone.h"
#include "platform/backend.h"
#include "tests/ui/ui_fixture.h"
#include "ui/unit9.h"
#include "ui/widgets/drive_views.h"

using uitest::FindNode;
using uitest::U;
using uitest::Window;

// Qt Test runs each private slot as a test and calls initTestCase once before them, so the fonts
// are set before the first window is measured. Tests that need the wizard build their own Window
// from a machine description, so pages, choices and recorded messages do not carry over from one
// test to the next.
class WizardTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { uitest::UseProgramFonts(); }
  void windowLooksAsDescribed();
  void nextWithoutTaskKeepsThePage();
  void taskFourShowsTheLogicalPage();
  void taskTwoShowsDrivesWithoutVolumes();
  void informationRefusedForUsbAndOpenedForSata();
  void missingTaskWindowIsSaidNotSilent();
  void monitorGetsTheVolumeOrModelLabel();
  void backOnEachPage();
  void taskWindowCloseReturnsToACleanWelcomePage();
  void deviceArrivalRebuildsTheTreeAfterTheDebounce();
  void deviceChangeWaitsWhileATaskWindowIsOpen();
  void noRightsIsExplained();
  void pumpMessagesForReturnsAtOnceForZeroAndWrap();
  void startupCheckWarnsOnlyWhenTheFacilityIsMissing();
  void aboutBoxOpensAndClosesRepeatedly();
};

void WizardTest::windowLooksAsDescribed() {
  Window w(uitest::kOfficeMachine);
  QCOMPARE(w.form.windowTitle(), QString("TARVEX DRVPROBE v2.0(p2)"));
  QCOMPARE(w.form.size(), QSize(620, 420));
  // Equal minimum and maximum sizes are what stop the user from resizing the window; the missing
  // maximise hint checked below closes the other way to a new size.
  QCOMPARE(w.form.minimumSize(), w.form.maximumSize());  // fixed border
  QVERIFY(w.form.windowFlags() & Qt::WindowMinimizeButtonHint);
  QVERIFY(!(w.form.windowFlags() & Qt::WindowMaximizeButtonHint));
  QCOMPARE(w.Page(), 0);
  QCOMPARE(w.form.JvWizard1->ButtonBar()->height(), 42);
  QCOMPARE(w.form.JvWizard1->BackButton()->text(), U("< &이전"));
  QCOMPARE(w.form.JvWizard1->NextButton()->text(), U("&다음 >"));
  // Only Back and Next are buttons of the bar besides the footer's "등록정보..".
  QStringList visibleButtons;
  for (auto* b : w.form.JvWizard1->ButtonBar()->findChildren<QPushButton*>())
    if (b->isVisible()) visibleButtons << b->text();
  // findChildren promises no display order, so the texts are sorted by code point before the
  // comparison: '&' (0x26), then '<' (0x3C), then the Hangul syllable. The expected list has to be
  // written in that order too.
  visibleButtons.sort();
  QCOMPARE(visibleButtons, QStringList({U("&다음 >"), U("< &이전"), U("등록정보..")}));
  QStringList footer;
  for (auto* l : w.form.JvWizard1->ButtonBar()->findChildren<QLabel*>())
    if (!l->text().isEmpty()) footer << l->text();
  QVERIFY(footer.contains(U("데이터복구 전문회사    ")));
  auto* brand = w.form.JvWizard1->ButtonBar()->findChild<QLabel*>("Label11");
  QCOMPARE(brand->text(), QString("TARVEX"));
  QVERIFY(brand->font().bold());
  QCOMPARE(w.form.wPage1->HeaderTitle(), U("[STEP1] :  메인 검사항목 선택"));
  QCOMPARE(w.form.wPage4->HeaderSubtitle(),
           U("\r\n 전체영역검사 / 검사영역 지정 두가지 중에서 현재 검사하고자\r\n\r\n 하는 방법을 선택후 '다음' 버튼을 눌러주세요! "));
  // Nothing is read from the drives before a task is confirmed.
  QVERIFY(w.machine->Requests().empty());
}

// The first Next leads from the welcome page 0 to the task page 1, where Back is disabled. The
// second is refused because no task is chosen. Comparing the whole list of texts also proves that
// the first Next said nothing.
void WizardTest::nextWithoutTaskKeepsThePage() {
  Window w(uitest::kOfficeMachine);
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 1);
  QVERIFY(!w.form.JvWizard1->BackButton()->isEnabled());
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 1);
  QCOMPARE(w.recorder.Texts(), QStringList{U("검사할 항목을 선택후 '다음'버튼을 눌러주세요!")});
  QCOMPARE(w.recorder.messages[0].Kind, ui::MessageKind::Warning);
}

void WizardTest::taskFourShowsTheLogicalPage() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskStorage);
  QCOMPARE(w.Page(), 3);
  QVERIFY(w.form.TreeView2->topLevelItemCount() > 0);
  // Each of the two pages has its own tree: the storage task fills TreeView2 on page 3 and leaves
  // TreeView1, the tree of page 2, empty.
  QCOMPARE(w.form.TreeView1->topLevelItemCount(), 0);
  // Next before a volume is chosen.
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 3);
  QCOMPARE(w.recorder.Texts(), QStringList{U("\n검사할 로컬드라이브를 선택해 주세요!")});
}

void WizardTest::taskTwoShowsDrivesWithoutVolumes() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskSmart);
  QCOMPARE(w.Page(), 2);
  QVERIFY(w.form.TreeView1->topLevelItemCount() >= 3);
  // Drives are top-level nodes and volumes their children, so a child count of 0 on each drive
  // means that no volume is offered for this task.
  for (int i = 0; i < w.form.TreeView1->topLevelItemCount(); ++i)
    QCOMPARE(w.form.TreeView1->topLevelItem(i)->childCount(), 0);
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 2);
  QCOMPARE(w.recorder.Texts(), QStringList{U("\n 드라이브를 선택해 주세요!")});
}

void WizardTest::informationRefusedForUsbAndOpenedForSata() {
  Window w(uitest::kOfficeMachine);
  bool minimisedWhileShown = false;
  int opened = 0;
  // The opener runs inside Next(), so it can look at the wizard while that is minimised.
  // SelectedDrive has to be read before ReturnFromTaskWindow(), which puts the choice back to -1.
  w.form.SetTaskWindow(ui::kTaskInfo, [&](const QString&) {
    ++opened;
    minimisedWhileShown = w.form.isMinimized();
    QCOMPARE(w.form.SelectedDrive, 0);  // the window reads the choice
    w.form.ReturnFromTaskWindow();      // its "X"
  });
  w.StartTask(ui::kTaskInfo);
  uitest::ClickNode(w.form.TreeView1, w.form.TreeView1->topLevelItem(2));
  // A valid choice is needed here: with -1 the page would complain about the missing drive, and
  // the USB refusal would not be reached.
  QVERIFY(w.form.SelectedDrive >= 0);
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 2);
  QCOMPARE(opened, 0);
  QCOMPARE(w.recorder.Texts(), QStringList{U("\nUSB/1394 외장케이스 연결시에는 본정보의 확인이 불가능합니다.")});

  // The refusal left the wizard on page 2 with its tree intact, so another drive can be picked
  // without starting the task again.
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, " WDC WD2500JS-00NCB1"));
  w.form.JvWizard1->Next();
  QCOMPARE(opened, 1);
  QVERIFY(minimisedWhileShown);
  QVERIFY(!w.form.isMinimized());
  QCOMPARE(w.Page(), 0);
}

// No opener is registered for the SMART task here. Next must then stay on the drive page, not
// minimise the wizard, and give exactly one message; a wizard minimised with no window to bring it
// back would be out of the user's reach.
void WizardTest::missingTaskWindowIsSaidNotSilent() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskSmart);
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, " WDC WD2500JS-00NCB1"));
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 2);
  QVERIFY(!w.form.isMinimized());
  QCOMPARE(w.recorder.messages.size(), std::size_t(1));
  QVERIFY(w.recorder.messages[0].Text.contains(U("아직 포함되어 있지 않습니다")));
}

void WizardTest::monitorGetsTheVolumeOrModelLabel() {
  Window w(uitest::kOfficeMachine);
  QStringList labels;
  // This opener only notes its label and never calls ReturnFromTaskWindow(), so the return to page
  // 0 has to come from the code that called it.
  w.form.SetTaskWindow(ui::kTaskMonitor, [&](const QString& label) { labels << label; });
  w.StartTask(ui::kTaskMonitor);
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, "D:\\"));
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 0);  // the opener brought the wizard back even though the window did not
  // The return cleared the task and the tree, so the second round starts from the task choice
  // again. It picks a drive node instead of a volume node, and the label changes from the volume's
  // root path to the drive's model.
  w.StartTask(ui::kTaskMonitor);
  uitest::ClickNode(w.form.TreeView1, w.form.TreeView1->topLevelItem(1));
  w.form.JvWizard1->Next();
  QCOMPARE(labels.size(), 2);
  QCOMPARE(labels[0], QString("D:\\"));
  QCOMPARE(labels[1], QString::fromStdString(w.form.Inventory().Drives[1].Model));  // "[P/M] Maxtor ..."
}

void WizardTest::backOnEachPage() {
  Window w(uitest::kOfficeMachine);
  // Logical page -> task page.
  w.StartTask(ui::kTaskStorage);
  uitest::ClickNode(w.form.TreeView2, FindNode(w.form.TreeView2, "C:\\:SYSTEM"));
  // A volume chosen on the logical page sets SelectedDrive to 999, not to an index into the drive
  // list. Code that indexes Inventory().Drives must not use it unchecked; Back turns it into -1.
  QCOMPARE(w.form.SelectedDrive, 999);
  w.form.JvWizard1->Back();
  QCOMPARE(w.Page(), 1);
  QCOMPARE(w.form.SelectedDrive, -1);
  // Physical page -> task page, trees and choice cleared.
  w.form.RadioGroup1->SetItemIndex(ui::kTaskScan);
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 2);
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, " WDC WD2500JS-00NCB1"));
  QCOMPARE(w.form.SelectedDrive, 0);
  w.form.JvWizard1->Back();
  QCOMPARE(w.Page(), 1);
  QCOMPARE(w.form.TreeView1->topLevelItemCount(), 0);
  QCOMPARE(w.form.ListView1->topLevelItemCount(), 0);
  QCOMPARE(w.form.SelectedDrive, -1);
  QCOMPARE(w.form.RadioGroup1->ItemIndex(), -1);
  // Range page -> physical page.
  w.form.RadioGroup1->SetItemIndex(ui::kTaskScan);
  w.form.JvWizard1->Next();
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, " WDC WD2500JS-00NCB1"));
  w.form.JvWizard1->Next();
  QCOMPARE(w.Page(), 4);
  w.form.JvWizard1->Back();
  QCOMPARE(w.Page(), 2);
  // Back from the range page differs from the two cases before: it keeps the drive, so the user
  // can go forward again without a new choice.
  QCOMPARE(w.form.SelectedDrive, 0);  // the drive page keeps its choice
}

void WizardTest::taskWindowCloseReturnsToACleanWelcomePage() {
  Window w(uitest::kOfficeMachine);
  ui::ScanRequest seen;
  // The request is copied into seen before the return, because the return sets the form's sector
  // fields to 0. The checks below can so compare what the window received with what is left in the
  // form.
  w.form.SetScanWindow([&](const ui::ScanRequest& r) {
    seen = r;
    w.form.ReturnFromTaskWindow();
  });
  w.StartTask(ui::kTaskScan);
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, "C:\\SYSTEM"));
  w.form.JvWizard1->Next();
  // Index 1 is chosen because the clean state is index 0; without this change the later check of
  // RadioGroup2 would pass even if nothing had been reset.
  w.form.RadioGroup2->SetItemIndex(1);
  w.form.JvWizard1->Next();
  // 63 shows that the scan window really was opened with the chosen volume's start. The form's own
  // StartSector is back at 0 by now.
  QCOMPARE(seen.StartSector, std::int64_t(63));
  QCOMPARE(w.Page(), 0);
  QVERIFY(!w.form.isMinimized());
  QCOMPARE(w.form.SelectedDrive, -1);
  QCOMPARE(w.form.SelectedLetter, '\0');
  QCOMPARE(w.form.SelectedPath, std::string());
  QCOMPARE(w.form.StartSector, std::int64_t(0));
  QCOMPARE(w.form.EndSector, std::int64_t(0));
  QCOMPARE(w.form.SectorCount, std::int64_t(0));
  QCOMPARE(w.form.RadioGroup1->ItemIndex(), -1);
  QCOMPARE(w.form.RadioGroup2->ItemIndex(), 0);
  QCOMPARE(w.form.TreeView1->topLevelItemCount(), 0);
  QVERIFY(!w.form.JvTracker1->isEnabled());
  QCOMPARE(w.form.Edit2->text(), QString("0"));
  QVERIFY(w.form.ScanPrepared);  // set once, never cleared
  QVERIFY(w.form.Inventory().Drives.size() >= 3);  // the inventory stays until the next refresh
}

void WizardTest::deviceArrivalRebuildsTheTreeAfterTheDebounce() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskScan);
  // The count is taken before the event, so the test can tell the old tree from the rebuilt one,
  // which has exactly one drive more.
  const int before = w.form.TreeView1->topLevelItemCount();
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, " WDC WD2500JS-00NCB1"));
  QCOMPARE(w.form.SelectedDrive, 0);
  QVERIFY(w.machine->FireNextEvent());
  // QTRY_VERIFY keeps the event loop running until the condition holds, which lets the arrival
  // reach the form. The choice is dropped at once, while the tree waits for Timer3.
  QTRY_VERIFY(w.form.Timer3->isActive());
  QCOMPARE(w.form.SelectedDrive, -1);
  QCOMPARE(w.form.TreeView1->topLevelItemCount(), before);  // not yet: the letters may still change
  QElapsedTimer clock;
  // The clock starts when the timer is already running, so the measured time can be a little
  // shorter than the timer's interval. 1400 ms is therefore a lower bound, and the 10 second limit
  // leaves room for a slow computer.
  clock.start();
  QTRY_VERIFY_WITH_TIMEOUT(w.form.TreeView1->topLevelItemCount() == before + 1, 10000);
  QVERIFY(clock.elapsed() >= 1400);
  // The new drive is appended: with before drives at indexes 0 to before - 1, it sits at index
  // before.
  QVERIFY(w.form.TreeView1->topLevelItem(before)->text(0).contains("KINGSTON"));
  QVERIFY(FindNode(w.form.TreeView1, "H:\\KINGSTON") != nullptr);  // with volume nodes, as the scan task had
  QVERIFY(!w.form.Timer3->isActive());
  QCOMPARE(w.form.SelectedDrive, -1);
  QCOMPARE(w.form.ListView1->topLevelItemCount(), 0);
  QVERIFY(!w.form.SpeedButton3->isVisible());
  QCOMPARE(w.Page(), 2);
}

void WizardTest::deviceChangeWaitsWhileATaskWindowIsOpen() {
  Window w(uitest::kOfficeMachine);
  std::size_t drivesDuring = 0;
  std::string pathDuring;
  w.form.SetTaskWindow(ui::kTaskMonitor, [&](const QString&) {
    QVERIFY(w.machine->FireNextEvent());
    // The wait is more than twice the 1400 ms that the debounce test measures as a minimum, so a
    // refresh that was not held back would have replaced the inventory before the next two lines
    // read it.
    QTest::qWait(3300);  // the window's own event loop runs meanwhile
    drivesDuring = w.form.Inventory().Drives.size();
    pathDuring = w.form.SelectedPath;
  });
  w.StartTask(ui::kTaskMonitor);
  // Both values are copied before Next, since the return from the task window clears SelectedPath
  // and the later refresh rebuilds the drive list.
  const std::size_t before = w.form.Inventory().Drives.size();
  const std::string chosen = w.form.Inventory().Drives[0].DevicePath;
  uitest::ClickNode(w.form.TreeView1, w.form.TreeView1->topLevelItem(0));
  w.form.JvWizard1->Next();
  QCOMPARE(drivesDuring, before);  // the records the window reads stayed in place
  QCOMPARE(pathDuring, chosen);
  QCOMPARE(w.Page(), 0);
  // The arrival is postponed, not lost: Timer3 runs once the opener has returned, and the
  // additional drive appears when it fires.
  QVERIFY(w.form.Timer3->isActive());  // handled once the window closed
  QTRY_VERIFY_WITH_TIMEOUT(w.form.Inventory().Drives.size() == before + 1, 10000);
}

void WizardTest::noRightsIsExplained() {
  // In a raw string the backslashes reach the JSON parser unchanged, and the parser halves them:
  // four become two. The path under "failures" must equal the disk's path, or the open would
  // succeed and no message would appear.
  const char* locked = R"json({
    "disks": [{"path": "\\\\?\\scsi#disk&ven_wdc&prod_x&rev_1#4&1&0&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
               "geometry": {"cylinders": 100, "heads": 255, "sectorsPerTrack": 63}}],
    "failures": [{"request": "CreateFile", "path": "\\\\?\\scsi#disk&ven_wdc&prod_x&rev_1#4&1&0&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
                  "error": "ERROR_ACCESS_DENIED"}]
  })json";
  Window w(locked);
  w.StartTask(ui::kTaskScan);
  // With no drive that can be opened, the wizard stays on the task page instead of showing an
  // empty drive page.
  QCOMPARE(w.Page(), 1);
  QCOMPARE(w.recorder.messages.size(), std::size_t(1));
  QVERIFY(w.recorder.messages[0].Text.contains(U("권한")));
  QVERIFY(w.recorder.messages[0].Text.contains("--demo"));
  // The way to the drives is the authorisation at start, never a window program run as root.
  QVERIFY(!w.recorder.messages[0].Text.contains("sudo"));
  QVERIFY(!w.recorder.messages[0].Text.contains("root"));
}

void WizardTest::pumpMessagesForReturnsAtOnceForZeroAndWrap() {
  Window w(uitest::kOfficeMachine);
  int ticks = 0;
  bool ran = false;
  // A zero timer fires only when events are processed, so ran shows whether PumpMessagesFor
  // entered its loop.
  QTimer::singleShot(0, [&] { ran = true; });
  // The clock stands still at 0xFFFFFF00. Adding 0x200 gives 0x100000100, which is 0x100 in 32
  // bits and lies before the start. Two reads for two calls mean that each call read the clock
  // once and returned; a loop on this clock would never end.
  w.form.TickCount = [&] {
    ++ticks;
    return std::uint32_t(0xFFFFFF00u);
  };
  w.form.PumpMessagesFor(0);
  w.form.PumpMessagesFor(0x200);  // the end would wrap past 2^32
  QCOMPARE(ticks, 2);
  QVERIFY(!ran);
  std::uint32_t now = 1000;
  // Each read moves the clock on by 5, so a wait of 50 takes about ten reads and hardly any real
  // time.
  w.form.TickCount = [&] { return now += 5; };
  w.form.PumpMessagesFor(50);
  QVERIFY(ran);  // pending work ran during the wait
}

void WizardTest::startupCheckWarnsOnlyWhenTheFacilityIsMissing() {
  for (const bool missing : {false, true}) {
    const std::string text = missing ? R"({"missingFacilities": ["NtFsControlFile"]})" : "{}";
    // "{}" describes a machine that lacks nothing. The check keeps quiet there and gives exactly
    // one message when NtFsControlFile is missing; Present() and the message must agree in both
    // rounds.
    auto machine = platform::sim::SimMachine::FromJsonText(text, "check");
    std::vector<std::string> told;
    const device::TFsFastClone check(*machine, [&](const std::string& m) { told.push_back(m); });
    QCOMPARE(check.Present(), !missing);
    QCOMPARE(told, missing ? std::vector<std::string>{"Module-Error [LOAD - FsFC Eng]"} : std::vector<std::string>{});
  }
  // This computer offers the file-system control call (ioctl): a normal start says nothing.
  const auto linuxMachine = platform::MakeLinuxMachine();
  if (!linuxMachine) QSKIP("the Linux backend is not built");
  std::vector<std::string> told;
  const device::TFsFastClone check(*linuxMachine, [&](const std::string& m) { told.push_back(m); });
  QVERIFY(check.Present());
  QVERIFY(told.empty());
}

void WizardTest::aboutBoxOpensAndClosesRepeatedly() {
  Window w(uitest::kOfficeMachine);
  // Declared after w, the box is destroyed before the form. In the opposite order a Qt parent
  // would delete its child, which here is an object on the stack.
  ui::TForm9 about(&w.form);
  w.form.SetAboutBox(&about);
  QCOMPARE(about.size(), QSize(380, 280));
  QVERIFY(about.windowFlags() & Qt::FramelessWindowHint);
  // Three rounds show that closing only hides the box and that the same object can be opened
  // again.
  for (int i = 0; i < 3; ++i) {
    bool shown = false;
    QPoint centre;
    // The timer has to be queued before the click, because the click does not return until the box
    // closes. It fires in the box's own event loop, notes what is visible and presses SpeedButton1
    // to end that loop.
    QTimer::singleShot(0, [&] {
      shown = about.isVisible();
      centre = about.geometry().center();
      about.SpeedButton1->click();
    });
    w.form.Button1->click();
    QVERIFY(shown);
    QVERIFY(!about.isVisible());
    // Centres are whole pixels, and halving odd sizes rounds, so a total of two pixels in x and y
    // together is allowed.
    QVERIFY((centre - w.form.geometry().center()).manhattanLength() <= 2);
  }
  QCOMPARE(about.SpeedButton1->geometry(), QRect(356, 8, 18, 18));
  QCOMPARE(about.SpeedButton1->text(), QString("X"));
  QCOMPARE(about.Label1->text(), QString("[Patch1]"));
  QCOMPARE(about.Label1->geometry(), QRect(314, 94, 34, 11));
  QVERIFY(QFontMetrics(about.Label1->font()).horizontalAdvance("[Patch1]") <= 34);  // not cut off
  QCOMPARE(w.Page(), 0);
  QVERIFY(w.recorder.messages.empty());
}

QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
