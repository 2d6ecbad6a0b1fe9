// The safe-removal button on the physical-drive page: the question, the tree and button
// disabled while the worker runs, the page rebuilt without a removed stick and the removal
// confirmed, and a busy or vanished stick told in a message with the page usable again.
#include <QPushButton>

#include "device/usb_remove.h"
#include "tests/ui/ui_fixture.h"

using uitest::FindNode;
using uitest::U;
using uitest::Window;

namespace {

// A SATA system disk (C:) and a USB stick (E:) on its removable USB device 2001, whose
// removal requests get `answers`.
std::string StickMachine(const std::string& answers) {
  return R"json({
  "disks": [
    {"path": "\\\\?\\scsi#disk&ven_wdc&prod_wd2500js-00ncb1&rev_2e01#4&1a2b&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "parent": 500,
     "geometry": {"cylinders": 30401, "heads": 255, "sectorsPerTrack": 63},
     "layout": {"signature": "0x1A2B3C4D", "partitions": [{"number": 1, "type": 7, "startSector": 63, "sectors": 20000000}]}},
    {"path": "\\\\?\\usbstor#disk&ven_sandisk&prod_cruzer_blade&rev_1.00#0001234567&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "parent": {"devInst": 2001, "parent": 2000, "removable": true, "eject": )json" +
         answers + R"json(},
     "geometry": {"cylinders": 122, "heads": 255, "sectorsPerTrack": 63, "mediaType": "removable"},
     "layout": {"partitions": [{"number": 1, "type": 12, "startSector": 63, "sectors": 1972224}]}}
  ],
  "devices": [{"devInst": 500}, {"devInst": 2000}],
  "volumes": [
    {"letter": "C", "disk": 0, "partition": 1, "label": "SYSTEM", "fileSystem": "NTFS"},
    {"letter": "E", "disk": 1, "partition": 1, "driveType": "removable", "label": "STICK", "fileSystem": "FAT32"}
  ],
  "events": [{"kind": "removal", "disk": 1}]
})json";
}

void ChooseStick(Window& w) {
  w.StartTask(ui::kTaskScan);
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, "E:\\STICK"));
  QCOMPARE(w.form.SelectedDrive, 1);
  QVERIFY(w.form.SpeedButton3->isVisible());
  w.recorder.answer = ui::MessageAnswer::Yes;
}

}  // namespace

class SafeRemovalTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { uitest::UseProgramFonts(); }
  void removedStickLeavesTheRebuiltPage();
  void busyStickNamesItsHoldersAndStaysUsable();
  void vanishedStickIsToldAndThePageEnabledAgain();
};

void SafeRemovalTest::removedStickLeavesTheRebuiltPage() {
  const std::string text = StickMachine("[]");
  Window w(text.c_str());
  ChooseStick(w);
  w.recorder.answer = ui::MessageAnswer::No;
  w.form.SpeedButton3->click();  // "No": nothing happens
  QCOMPARE(w.recorder.messages.size(), std::size_t(1));
  QCOMPARE(w.recorder.messages[0].Text, U(device::kRemoveConfirm));
  QVERIFY(w.machine->Ejects().empty());

  w.recorder.answer = ui::MessageAnswer::Yes;
  w.form.SpeedButton3->click();
  QVERIFY(!w.form.TreeView1->isEnabled());  // the begin step, before the worker runs
  QVERIFY(!w.form.SpeedButton3->isEnabled());
  QTRY_COMPARE_WITH_TIMEOUT(w.form.TreeView1->topLevelItemCount(), 1, 5000);
  QTRY_VERIFY(w.form.TreeView1->isEnabled());
  QVERIFY(w.form.SpeedButton3->isEnabled());
  QVERIFY(!w.form.SpeedButton3->isVisible());
  QCOMPARE(w.form.SelectedDrive, -1);
  QCOMPARE(w.form.ListView1->topLevelItemCount(), 0);
  QCOMPARE(w.recorder.messages.size(), std::size_t(3));  // the questions, then the confirmation
  QCOMPARE(w.recorder.messages[2].Title, U(device::kRemovedTitle));
  QCOMPARE(w.recorder.messages[2].Text, U(device::kRemovedText));
  QCOMPARE(w.machine->Ejects().size(), std::size_t(1));
  QCOMPARE(w.machine->Ejects()[0].devInst, 2001u);
}

void SafeRemovalTest::busyStickNamesItsHoldersAndStaysUsable() {
  const std::string text = StickMachine(
      R"j([{"result": "CR_REMOVE_VETOED", "vetoType": 5, "vetoName": "/media/stick", "holders": ["bash (101)", "vim (102)"]}])j");
  Window w(text.c_str());
  ChooseStick(w);
  w.form.SpeedButton3->click();
  QTRY_COMPARE(w.recorder.messages.size(), std::size_t(2));
  const auto& told = w.recorder.messages[1];
  QCOMPARE(told.Title, U(device::kInUseTitle));
  QVERIFY(told.Text.startsWith(U(device::kInUseText)));
  QVERIFY(told.Text.contains("bash (101), vim (102)"));
  QTRY_VERIFY(w.form.TreeView1->isEnabled());
  QVERIFY(w.form.SpeedButton3->isEnabled());
  QCOMPARE(w.form.TreeView1->topLevelItemCount(), 2);
  QCOMPARE(w.form.SelectedDrive, 1);  // still chosen, to try again
  QCOMPARE(w.machine->Ejects().size(), std::size_t(device::kRemoveRequests));
}

void SafeRemovalTest::vanishedStickIsToldAndThePageEnabledAgain() {
  const std::string text = StickMachine("[]");
  Window w(text.c_str());
  ChooseStick(w);
  QVERIFY(w.machine->FireNextEvent());  // pulled out; the page has not caught up yet
  w.form.SpeedButton3->click();
  QTRY_COMPARE(w.recorder.messages.size(), std::size_t(2));
  QCOMPARE(w.recorder.messages[1].Title, U(device::kRefusalTitle));
  QCOMPARE(w.recorder.messages[1].Text, U(device::kNotFoundText));
  QTRY_VERIFY(w.form.TreeView1->isEnabled());
  QVERIFY(w.form.SpeedButton3->isEnabled());
  QVERIFY(w.machine->Ejects().empty());
}

QTEST_MAIN(SafeRemovalTest)
#include "safe_removal_test.moc"
