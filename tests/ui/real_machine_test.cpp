// The wizard on this computer's own drives (the Linux backend), as root. Skips where it
// cannot run: without root, or on a machine with no block device the backend can open.
#include <QDir>
#include <unistd.h>

#include "platform/backend.h"
#include "tests/ui/ui_fixture.h"

class RealMachineTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { uitest::UseProgramFonts(); }
  void listsTheRealDisks();
};

void RealMachineTest::listsTheRealDisks() {
  if (::geteuid() != 0) QSKIP("needs root to open this computer's drives");
  auto machine = platform::MakeLinuxMachine();
  QVERIFY(machine);
  device::T_SystemDrives expected(*machine);
  expected.Refresh();
  if (expected.Drives.empty()) QSKIP("this computer has no drive the backend can open");

  uitest::MessageRecorder recorder;
  ui::TForm1 form(*machine);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.JvWizard1->Next();
  form.RadioGroup1->SetItemIndex(ui::kTaskScan);
  form.JvWizard1->Next();
  QCOMPARE(form.JvWizard1->ActivePageIndex(), 2);
  QVERIFY(recorder.messages.empty());
  QCOMPARE(form.TreeView1->topLevelItemCount(), int(form.Inventory().Drives.size()));
  QVERIFY(form.TreeView1->topLevelItemCount() >= 1);
  const QString folder = QString(DRVPROBE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(folder);
  form.grab().save(folder + "/page2-this-computer.png");
}

QTEST_MAIN(RealMachineTest)
#include "real_machine_test.moc"
