// The drive information window (TForm6) and the S.M.A.R.T. window (TForm5) on the demo
// machine: disk 0 is healthy, disk 1 has its reallocated-sector attribute at the threshold,
// disk 2 is a USB stick without ATA. Also the wizard's dispatch to them, and a drive that
// takes its time answering.
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QTreeWidget>
#include <condition_variable>
#include <mutex>

#include "device/identify_info.h"
#include "device/smart_evaluation.h"
#include "platform/sim/sim_machine.h"
#include "tests/ui/ui_fixture.h"
#include "ui/unit5.h"
#include "ui/unit6.h"

using uitest::U;

namespace {

// Each call parses the built-in text into a new machine owned by the caller, so tests that need
// their own machine don't share state with the fixture's.
std::unique_ptr<platform::sim::SimMachine> DemoMachine() {
  return platform::sim::SimMachine::FromJsonText(platform::sim::kDemoMachineText, "demo");
}

// The demo machine whose drives' device paths open only when the test lets them: a drive
// that does not answer yet.
class GatedMachine : public platform::Machine {
 public:
  // The gate starts closed around a demo machine of its own. Calls other than CreateFile are
  // forwarded at once, so drives can be listed while opening them still blocks.
  GatedMachine() : inner_(DemoMachine()) {}
  // Opens the gate for good. The flag changes under the mutex so that a reader between its check
  // and its wait can't miss the wake-up, and notify_all releases every waiting reader.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::optional<std::vector<platform::DeviceInterface>> EnumerateDeviceInterfaces(platform::InterfaceClass c) override {
    return inner_->EnumerateDeviceInterfaces(c);
  }
  platform::FileHandle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                                  std::uint32_t flags) override {
    if (path.rfind("\\\\?\\", 0) == 0) {
      std::unique_lock lock(mutex_);
      // The predicate covers a gate that is already open as well as spurious wake-ups. There is no
      // timeout, so a reader stays here until Open() is called.
      changed_.wait(lock, [this] { return open_; });
    }
    // The lock's scope has ended by now, so the inner machine is called without holding the mutex.
    return inner_->CreateFile(path, access, share, flags);
  }
  std::uint32_t GetLogicalDrives() override { return inner_->GetLogicalDrives(); }
  std::uint32_t GetDriveType(const std::string& root) override { return inner_->GetDriveType(root); }
  bool GetVolumeInformation(const std::string& root, platform::VolumeInformation& info) override {
    return inner_->GetVolumeInformation(root, info);
  }
  bool GetDiskFreeSpaceEx(const std::string& root, platform::DiskFreeSpace& space) override {
    return inner_->GetDiskFreeSpaceEx(root, space);
  }
  std::string GetWindowsDirectory() override { return inner_->GetWindowsDirectory(); }
  std::string GetSystemDirectory() override { return inner_->GetSystemDirectory(); }
  std::int32_t GetDriveIconIndex(const std::string& root) override { return inner_->GetDriveIconIndex(root); }
  std::optional<std::vector<platform::FindData>> ListDirectory(const std::string& d) override {
    return inner_->ListDirectory(d);
  }
  std::uint32_t GetTickCount() override { return inner_->GetTickCount(); }
  void Sleep(std::uint32_t ms) override { inner_->Sleep(ms); }
  void Beep(std::uint32_t f, std::uint32_t ms) override { inner_->Beep(f, ms); }
  bool ShellOpen(const std::string& file) override { return inner_->ShellOpen(file); }
  bool HasFacility(const std::string& name) override { return inner_->HasFacility(name); }
  platform::ConfigRet GetParent(std::uint32_t d, std::uint32_t& p) override { return inner_->GetParent(d, p); }
  platform::ConfigRet GetDevNodeStatus(std::uint32_t d, platform::DevNodeStatus& s) override {
    return inner_->GetDevNodeStatus(d, s);
  }
  platform::EjectResult RequestDeviceEject(std::uint32_t d) override { return inner_->RequestDeviceEject(d); }
  platform::EjectResult QueryAndRemoveSubTree(std::uint32_t d) override { return inner_->QueryAndRemoveSubTree(d); }
  void WatchDeviceChanges(std::function<void(const platform::DeviceChange&)> cb) override {
    inner_->WatchDeviceChanges(std::move(cb));
  }

 private:
  std::unique_ptr<platform::sim::SimMachine> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_; it goes from false to true once and is not reset.
  bool open_ = false;
};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Every cell of a list, row by row.
QStringList Cells(QTreeWidget* list) {
  // Flattens the texts row by row so that two showings can be compared in one step. Icons, fonts
  // and colours are not part of the result.
  QStringList cells;
  for (int r = 0; r < list->topLevelItemCount(); ++r)
    for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(r)->text(c);
  return cells;
}

// Shows a task window for a drive and waits for its read.
template <class Form>
void ShowFor(Form& form, const device::_DRIVES_INFO& drive) {
  // The inputs must be set before show(), because showing the window is what starts the read.
  form.SetInputs(drive, drive.DevicePath);
  form.show();
  // A failed check in this helper returns from the helper only; the calling test goes on to its
  // own checks.
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // The waiting macro keeps the event loop running, so the finished read can reach the window. A
  // plain sleep would hold up that delivery.
  QTRY_VERIFY_WITH_TIMEOUT(!form.Reading(), 10000);
  QCoreApplication::processEvents();
}

}  // namespace

// machine_ and drives_ are filled once in initTestCase and then shared as read-only input. Tests
// that need a different machine create their own.
class DriveWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void informationWindowShowsTheRecord();
  void informationBoxesAreReadOnly();
  void smartWindowOfAHealthyDrive();
  void smartWindowOfAFailingDrive();
  void smartWindowOfADriveWithoutAta();
  void aSlowDriveNeverFreezesTheWindow();
  void wizardOpensBothWindows();

 private:
  void Save(QWidget* widget, const QString& name);
  // Declared before drives_, so it is destroyed after the object that was built on it.
  std::unique_ptr<platform::sim::SimMachine> machine_;
  std::unique_ptr<device::T_SystemDrives> drives_;
};

void DriveWindowsTest::initTestCase() {
  uitest::UseProgramFonts();
  machine_ = DemoMachine();
  drives_ = std::make_unique<device::T_SystemDrives>(*machine_);
  drives_->Refresh();
  // Later tests index Drives[0] to Drives[2] without checking. A failure here makes Qt Test skip
  // them instead of letting them read past the end.
  QCOMPARE(drives_->Drives.size(), std::size_t{3});
  // mkpath also succeeds when the folder already exists, so repeated runs work.
  QVERIFY(QDir().mkpath(QString(DRVPROBE_BINARY_DIR) + "/screenshots"));
}

// Pending events are handled first so that the picture shows the current state. The image is kept
// for people to look at: the test checks that it could be written, not what it shows.
void DriveWindowsTest::Save(QWidget* widget, const QString& name) {
  QCoreApplication::processEvents();
  const QString path = QString(DRVPROBE_BINARY_DIR) + "/screenshots/" + name + ".png";
  QVERIFY2(widget->grab().save(path), qPrintable(path));
}

void DriveWindowsTest::informationWindowShowsTheRecord() {
  const device::_DRIVES_INFO& drive = drives_->Drives[0];
  // The expected record is built from the same drive and machine as the window's. The test
  // therefore checks that the window shows the record faithfully, not that the record's values are
  // right.
  const device::DriveInformation expected = device::BuildDriveInformation(
      drive, *machine_, [this](char l, platform::PartitionInformation& i) { drives_->QueryVolumePartition(l, i); });
  ui::TForm6 form(*machine_);
  QCOMPARE(form.size(), QSize(640, 480));
  QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);

  QStringList first;
  // The same form is shown twice, which would reveal rows added to the old ones or values left
  // from the first read.
  for (int showing = 0; showing < 2; ++showing) {
    ShowFor(form, drive);
    QCOMPARE(form.Label1->text(), Q(drive.Model));
    // The boxes, kFeatureFlags and expected.Checked run in parallel: index i must mean the same
    // feature in all three, so their order has to change together.
    for (std::size_t i = 0; i < form.cbinfo.size(); ++i) {
      QCOMPARE(form.cbinfo[i]->objectName(), U(device::kFeatureFlags[i].Box.data()));
      QCOMPARE(form.cbinfo[i]->text(), U(device::kFeatureFlags[i].Caption.data()));
      QCOMPARE(form.cbinfo[i]->isChecked(), expected.Checked[i]);
    }
    for (std::size_t i = 0; i < form.lbinfo.size(); ++i) QCOMPARE(form.lbinfo[i]->text(), Q(expected.Values[i]));
    QCOMPARE(form.Label16->text(), QString("UltraDMA Set Value :"));
    QVERIFY(!form.LabelReading->isVisible());

    QCOMPARE(form.ListView1->topLevelItemCount(), static_cast<int>(expected.Volumes.size()));
    // Without this, two empty lists would match and the row checks below would pass without
    // testing anything.
    QVERIFY(!expected.Volumes.empty());
    for (int r = 0; r < form.ListView1->topLevelItemCount(); ++r) {
      const auto* item = form.ListView1->topLevelItem(r);
      const auto& row = expected.Volumes[static_cast<std::size_t>(r)];
      for (int c = 0; c < 7; ++c) QCOMPARE(item->text(c), Q(row.Cell(c)));
      // The "(*)" in the first cell marks the boot row, whose second column must be blue; other
      // rows must be black there.
      const bool boot = item->text(0).contains("(*)");
      QCOMPARE(item->foreground(1).color(), boot ? QColor(0, 128, 255) : QColor(Qt::black));
    }
    QCOMPARE(form.ListView1->topLevelItem(0)->text(1), QString("C:\\[OS]"));
    if (showing == 0) {
      first = Cells(form.ListView1);
      Save(&form, "form6-information");
      // Closing only hides the form, so the object can be shown again in the second round.
      form.SpeedButton2Click();
      QVERIFY(!form.isVisible());
    } else {
      QCOMPARE(Cells(form.ListView1), first);  // a second showing gives the same content
    }
  }
  // The volume list takes no keys and no edits.
  QTest::keyClick(form.ListView1, Qt::Key_Down);
  QVERIFY(form.ListView1->editTriggers() == QAbstractItemView::NoEditTriggers);
  QVERIFY(!form.ListView1->header()->sectionsClickable());
}

// One checked and one clear box are tried, so a change in either direction would be noticed.
void DriveWindowsTest::informationBoxesAreReadOnly() {
  ui::TForm6 form(*machine_);
  ShowFor(form, drives_->Drives[0]);
  // One checked box (S.M.A.R.T) and one clear box (Removable Media) on this drive.
  QVERIFY(form.cbinfo[0]->isChecked());
  QVERIFY(!form.cbinfo[2]->isChecked());
  for (QCheckBox* box : {static_cast<QCheckBox*>(form.cbinfo[0]), static_cast<QCheckBox*>(form.cbinfo[2])}) {
    const bool before = box->isChecked();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    QCOMPARE(box->isChecked(), before);
    // Aims near the left edge, where the box itself is drawn. The default point is the widget's
    // centre, which can lie beyond a short caption, where a check box ignores clicks.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    QCOMPARE(box->isChecked(), before);
    QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    QCOMPARE(box->isChecked(), before);
  }
}

// The expected figures come from a direct ShowSmartData call on the same path, so the test
// compares the window with the evaluation code. GOOD, its colour and the highlight colours are
// fixed values.
void DriveWindowsTest::smartWindowOfAHealthyDrive() {
  const auto expected = device::ShowSmartData(*machine_, device::TATA_CMD{}, drives_->Drives[0].DevicePath);
  ui::TForm5 form(*machine_);
  QCOMPARE(form.size(), QSize(640, 480));
  QStringList first;
  for (int showing = 0; showing < 2; ++showing) {
    ShowFor(form, drives_->Drives[0]);
    QCOMPARE(form.Label3->text(), Q(drives_->Drives[0].Model));
    QCOMPARE(form.Label4->text(), QString("GOOD"));
    QCOMPARE(form.Label4->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    QCOMPARE(form.Label1->text(), QString::number(expected.Temperature));
    QCOMPARE(form.Label2->text(), QString::number(expected.PowerOnHours));
    QCOMPARE(form.ListView1->topLevelItemCount(), static_cast<int>(expected.Rows.size()));
    for (int r = 0; r < form.ListView1->topLevelItemCount(); ++r)
      for (int c = 0; c < 8; ++c)
        QCOMPARE(form.ListView1->topLevelItem(r)->text(c), Q(expected.Rows[static_cast<std::size_t>(r)].Cell(c)));
    QVERIFY(!form.LabelState->isVisible());
    if (showing == 0) {
      first = Cells(form.ListView1);
      Save(&form, "form5-smart-good");
      form.SpeedButton2Click();
    } else {
      QCOMPARE(Cells(form.ListView1), first);
    }
  }
  // The hours and temperature rows in their highlight colours.
  for (int r = 0; r < form.ListView1->topLevelItemCount(); ++r) {
    // Rows are recognised by their text, because their position depends on which attributes the
    // drive reports.
    const auto* item = form.ListView1->topLevelItem(r);
    if (item->text(0) == "[09]-Power-on hours count") {
      QCOMPARE(item->foreground(0).color(), QColor(0, 128, 255));
      QVERIFY(item->font(device::ColRaw).bold());
    }
    if (item->text(0) == "[C2]-HDA temperature") QCOMPARE(item->foreground(1).color(), QColor(255, 128, 0));
  }
}

// One attribute at its threshold is enough to turn the whole verdict to BAD.
void DriveWindowsTest::smartWindowOfAFailingDrive() {
  ui::TForm5 form(*machine_);
  ShowFor(form, drives_->Drives[1]);
  QCOMPARE(form.Label4->text(), QString("BAD"));
  QCOMPARE(form.Label4->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  const QTreeWidgetItem* failing = nullptr;
  for (int r = 0; r < form.ListView1->topLevelItemCount(); ++r)
    if (form.ListView1->topLevelItem(r)->text(0) == "[05]-Reallocated sector count") failing = form.ListView1->topLevelItem(r);
  // Stops the test here when the row is missing; the lines below would otherwise use a null
  // pointer.
  QVERIFY(failing);
  QCOMPARE(failing->text(device::ColStatus), QString("FAIL"));
  // Compares pixels at 16 by 16, since the list entry and the node's icon are different kinds of
  // object.
  QCOMPARE(failing->icon(0).pixmap(16, 16).toImage(), form.ImageList1[1].toImage());
  // The FAIL cell is bold dark green on white; red is the colour of the verdict in Label4.
  QCOMPARE(failing->foreground(device::ColStatus).color(), QColor(0, 128, 0));
  QVERIFY(failing->font(device::ColStatus).bold());
  QCOMPARE(failing->background(device::ColStatus).color(), QColor(Qt::white));
  QCOMPARE(failing->foreground(device::ColThreshold).color(), QColor(128, 128, 128));
  QCOMPARE(failing->foreground(device::ColCurrent).color(), QColor(Qt::black));
  for (int r = 0; r < form.ListView1->topLevelItemCount(); ++r)
    QVERIFY(!form.ListView1->topLevelItem(r)->text(0).startsWith("[BE]"));
  Save(&form, "form5-smart-bad");
}

// A drive without ATA still finishes its read: ShowFor waits for that as usual, and the outcome is
// an explanation instead of rows.
void DriveWindowsTest::smartWindowOfADriveWithoutAta() {
  ui::TForm5 form(*machine_);
  ShowFor(form, drives_->Drives[2]);
  QCOMPARE(form.Label4->text(), QString("NONE"));
  QCOMPARE(form.ListView1->topLevelItemCount(), 0);
  QVERIFY(form.LabelState->isVisible());
  QVERIFY2(form.LabelState->text().contains(U("ATA 명령을 전달하지 않습니다")), qPrintable(form.LabelState->text()));
  // A dash means that there is no figure, so it can't be mistaken for a reading of zero.
  QCOMPARE(form.Label1->text(), QString("-"));
  QCOMPARE(form.Label2->text(), QString("-"));
  Save(&form, "form5-smart-none");
}

void DriveWindowsTest::aSlowDriveNeverFreezesTheWindow() {
  GatedMachine machine;
  ui::TForm5 form(machine);
  // The drive record comes from the fixture's machine. Its path also fits the gated one because
  // both are built from the same demo text.
  form.SetInputs(drives_->Drives[0], drives_->Drives[0].DevicePath);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Waiting for the window has already run the event loop, so a read that is still going proves
  // that the gate holds it and not the window.
  QVERIFY(form.Reading());
  QCOMPARE(form.Label4->text(), QString("..."));
  QVERIFY(form.LabelState->isVisible());
  Save(&form, "form5-smart-reading");
  // The window keeps working while the drive is silent: timers fire, the "X" closes it.
  bool ticked = false;
  // The timer can fire only if the window's thread is free to run its event loop, which a blocking
  // read on that thread would prevent.
  QTimer::singleShot(20, [&] { ticked = true; });
  QTRY_VERIFY_WITH_TIMEOUT(ticked, 2000);
  // Closing must not wait for the read, which is still stuck at the gate.
  form.SpeedButton2Click();
  QVERIFY(!form.isVisible());
  // Shown again while the first read still waits: the new read waits for it, and the
  // figures come once the drive answers.
  form.show();
  QVERIFY(form.Reading());
  // Frees the first read, after which the second can run. GOOD then shows that the window took
  // over a real result.
  machine.Open();
  QTRY_VERIFY_WITH_TIMEOUT(!form.Reading(), 10000);
  QTRY_COMPARE(form.Label4->text(), QString("GOOD"));
}

void DriveWindowsTest::wizardOpensBothWindows() {
  auto machine = DemoMachine();
  ui::TForm1 form1(*machine);
  form1.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form1));
  uitest::MessageRecorder recorder;
  ui::TForm5 form5(*machine, &form1);
  ui::TForm6 form6(*machine, &form1);
  // The callbacks open the windows modally, so Next() doesn't return until the window is closed.
  form1.SetTaskWindow(ui::kTaskSmart, [&](const QString&) { form5.ShowModalFor(); });
  form1.SetTaskWindow(ui::kTaskInfo, [&](const QString&) { form6.ShowModalFor(); });

  // Both tasks run through one wizard, so the second pass also proves that the first left it ready
  // for use.
  for (const int task : {ui::kTaskInfo, ui::kTaskSmart}) {
    form1.JvWizard1->Next();
    form1.RadioGroup1->SetItemIndex(task);
    form1.JvWizard1->Next();
    QCOMPARE(form1.JvWizard1->ActivePageIndex(), 2);
    uitest::ClickNode(form1.TreeView1, form1.TreeView1->topLevelItem(1));
    QCOMPARE(form1.SelectedDrive, 1);
    ui::TDriveTaskWindow* expected = task == ui::kTaskInfo ? static_cast<ui::TDriveTaskWindow*>(&form6)
                                                           : static_cast<ui::TDriveTaskWindow*>(&form5);
    bool seen = false;
    bool minimised = false;
    QString model;
    // Next() blocks below while the modal window is open, so the checks must run from a timer
    // inside that window's event loop. It has to be started before Next().
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, [&] {
      // Ticks are ignored until the right window is modal and its read has ended; before that the
      // labels may not hold the drive's data.
      if (QApplication::activeModalWidget() != expected || expected->Reading()) return;
      seen = true;
      // Recorded while the task window is open, because the wizard is restored once it closes.
      minimised = form1.isMinimized();
      model = task == ui::kTaskInfo ? form6.Label1->text() : form5.Label3->text();
      // Stopped before the click, so no further tick can handle the window twice while it closes.
      poll.stop();
      QTest::mouseClick(expected->findChild<QToolButton*>("SpeedButton2"), Qt::LeftButton);
    });
    poll.start();
    form1.JvWizard1->Next();  // returns when the window has closed
    // Without this flag a window that never opened would show up only indirectly, through the
    // values left at their defaults.
    QVERIFY(seen);
    QVERIFY(minimised);
    QCOMPARE(model, Q(form1.Inventory().Drives[1].Model));
    QVERIFY(!form1.isMinimized());
    QCOMPARE(form1.JvWizard1->ActivePageIndex(), 0);
    // Returning to the first page also drops the chosen drive, so the next pass has to click one
    // again.
    QCOMPARE(form1.SelectedDrive, -1);
    QVERIFY(recorder.messages.empty());
  }
}

QTEST_MAIN(DriveWindowsTest)
#include "drive_windows_test.moc"
