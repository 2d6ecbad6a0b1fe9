// The drive pages: tree contents and pictures, the detail rows, what a click chooses, the
// safe-removal button, the logical tree, and that only a mouse click chooses.
#include <QKeyEvent>
#include <QPushButton>

#include "tests/ui/ui_fixture.h"
#include "ui/artwork.h"
#include "ui/widgets/drive_views.h"

using uitest::Detail;
using uitest::FindNode;
using uitest::U;
using uitest::Window;

namespace {

// A negative image asks for the opposite check: that the column has no icon. Otherwise cache keys
// are compared. A copied QIcon keeps its key, so the node must carry the list's own entry, and a
// separately loaded icon with the same pixels would fail.
bool HasImage(QTreeWidgetItem* node, int image, int column = 0) {
  const QIcon icon = node->icon(column);
  if (image < 0) return icon.isNull();
  return !icon.isNull() && icon.cacheKey() == ui::ImageList2()[static_cast<std::size_t>(image)].cacheKey();
}

}  // namespace

// Each test slot builds its own Window, so a selection made in one test can't leak into the next.
class DrivePagesTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test calls this before the first test, so the fonts are in place before a window is built.
  void initTestCase() { uitest::UseProgramFonts(); }
  void physicalTreeWithVolumes();
  void smartTreeHasNoVolumes();
  void clickOnTheDiskShowsItsDetailsAndWholeRange();
  void clickOnAVolumeChoosesItsDiskAndPartition();
  void safeRemovalButtonRules();
  void logicalTreeSkipsEmptyRemovableDrives();
  void logicalClickChoosesTheVolume();
  void keysChooseNothingAndTypingSearchesNothing();
  void disksWithTheSameTextsDifferByKernelName();
};

// Top-level nodes are addressed by position here and in the later tests: 0 is the SATA disk, 1 the
// IDE disk, 2 the USB stick and 3 the card reader.
void DrivePagesTest::physicalTreeWithVolumes() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskScan);
  QTreeWidgetItem* disk = w.form.TreeView1->topLevelItem(0);
  // The leading space belongs to the node's text; volume nodes have none.
  QCOMPARE(disk->text(0), QString(" WDC WD2500JS-00NCB1"));
  QVERIFY(HasImage(disk, 1));  // SATA
  QCOMPARE(disk->childCount(), 2);
  QCOMPARE(disk->child(0)->text(0), QString("C:\\SYSTEM"));
  QVERIFY(HasImage(disk->child(0), 9));  // NTFS
  QCOMPARE(disk->child(1)->text(0), QString("D:\\"));
  QVERIFY(HasImage(disk->child(1), 8));  // FAT32
  QVERIFY(disk->isExpanded());
  QVERIFY(HasImage(w.form.TreeView1->topLevelItem(1), 0));  // IDE
  QVERIFY(HasImage(w.form.TreeView1->topLevelItem(2), 4));  // USB
  // Drives bold, volumes regular.
  QVERIFY(w.form.TreeView1->IsBoldNode(disk->text(0)));
  // IsBoldNode is asked by text rather than by node, so the texts passed to it must tell drives
  // and volumes apart.
  QVERIFY(!w.form.TreeView1->IsBoldNode(disk->child(0)->text(0)));
}

// Uses the same machine as the scan test, where disk 0 has two volume children. The missing
// children therefore come from the chosen task, not from the data.
void DrivePagesTest::smartTreeHasNoVolumes() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskSmart);
  QCOMPARE(w.form.TreeView1->topLevelItem(0)->text(0), QString(" WDC WD2500JS-00NCB1"));
  for (int i = 0; i < w.form.TreeView1->topLevelItemCount(); ++i)
    QCOMPARE(w.form.TreeView1->topLevelItem(i)->childCount(), 0);
}

// A click on a disk node selects the whole drive. The letter stays '\0', and the path is the
// inventory's device path rather than a volume root.
void DrivePagesTest::clickOnTheDiskShowsItsDetailsAndWholeRange() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskScan);
  uitest::ClickNode(w.form.TreeView1, w.form.TreeView1->topLevelItem(0));
  QCOMPARE(w.form.SelectedDrive, 0);
  QCOMPARE(w.form.SelectedLetter, '\0');
  QCOMPARE(w.form.SelectedPath, w.form.Inventory().Drives[0].DevicePath);
  QCOMPARE(Detail(w.form.ListView1, U("전송버스")), QString("SATA"));
  QVERIFY(HasImage(w.form.ListView1->topLevelItem(0), 1));
  // The letters are joined by commas and followed by one space, which the exact comparison
  // includes.
  QCOMPARE(Detail(w.form.ListView1, U("로컬")), QString("C,D "));
  // Every sector of the drive: 30401 x 255 x 63 of them, the range ending after the last.
  QCOMPARE(Detail(w.form.ListView1, U("전체섹터")), QString("488392065"));
  // 488392065 sectors of 512 bytes divided by 2048 give 238472.7M, and that divided by 1024 gives
  // 232.9G.
  QCOMPARE(Detail(w.form.ListView1, U("전체크기")), QString("238472.7M/232.9G"));
  QCOMPARE(w.form.StartSector, std::int64_t(0));
  QCOMPARE(w.form.EndSector, std::int64_t(488392065));
  QCOMPARE(w.form.SectorCount, std::int64_t(488392065));
  // SelectionLastSector equals EndSector, one past the final sector: the drive's highest sector
  // number is 488392064.
  QCOMPARE(w.form.SelectionLastSector, std::int64_t(488392065));
  QCOMPARE(w.form.ListView1->columnWidth(0), 100);
  QCOMPARE(w.form.ListView1->columnWidth(1), 110);
  QVERIFY(w.form.ListView1->isHeaderHidden());
}

// A volume click keeps the disk's index and device path and narrows the sector range to the
// partition. Sector numbers stay relative to the disk, not to the volume.
void DrivePagesTest::clickOnAVolumeChoosesItsDiskAndPartition() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskScan);
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, "D:\\"));
  QCOMPARE(w.form.SelectedDrive, 0);
  QCOMPARE(w.form.SelectedLetter, 'D');
  QCOMPARE(w.form.SelectedPath, w.form.Inventory().Drives[0].DevicePath);
  QCOMPARE(w.form.StartSector, std::int64_t(20000133));
  QCOMPARE(w.form.EndSector, std::int64_t(120000133));  // the first sector after the volume
  // Start plus count gives the exclusive end: 20000133 + 100000000 = 120000133.
  QCOMPARE(w.form.SectorCount, std::int64_t(100000000));
  QCOMPARE(w.form.SelectionLastSector, std::int64_t(120000133));
  QCOMPARE(Detail(w.form.ListView1, U("볼륨명")), QString(""));
  QCOMPARE(Detail(w.form.ListView1, U("파일시스템")), QString("FAT32"));
  // The serial is shown as eight lowercase hex digits, padded with zeros on the left.
  QCOMPARE(Detail(w.form.ListView1, U("볼륨시리얼")), QString("0000beef"));
  QCOMPARE(Detail(w.form.ListView1, U("전체섹터")), QString("100000000"));
  QCOMPARE(Detail(w.form.ListView1, U("전체용량")), QString("48828.1M/47.7G"));

  // The second click in the same window shows that letter, range and detail rows are replaced,
  // with nothing left over from D:.
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, "C:\\SYSTEM"));
  QCOMPARE(w.form.SelectedLetter, 'C');
  QCOMPARE(w.form.StartSector, std::int64_t(63));
  QCOMPARE(w.form.EndSector, std::int64_t(20000063));
  QCOMPARE(Detail(w.form.ListView1, U("볼륨명")), QString("SYSTEM"));
  QCOMPARE(Detail(w.form.ListView1, U("볼륨시리얼")), QString("1234abcd"));
  // Used and free space add up to the file system's size, 5722.0 + 3814.7 = 9536.7M. The partition
  // is larger: 20000000 sectors are 9765.6M.
  QCOMPARE(Detail(w.form.ListView1, U("사용용량")), QString("5722.0M/5.6G"));
  QCOMPARE(Detail(w.form.ListView1, U("남은용량")), QString("3814.7M/3.7G"));
  QVERIFY(HasImage(w.form.ListView1->topLevelItem(2), 9));
}

// The clicks share one window, so each step also checks that the button changes from the state the
// previous click left.
void DrivePagesTest::safeRemovalButtonRules() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskScan);
  QVERIFY(!w.form.SpeedButton3->isVisible());
  // A USB stick with a volume: shown, and its click asks before removing anything.
  uitest::ClickNode(w.form.TreeView1, w.form.TreeView1->topLevelItem(2));
  QVERIFY(w.form.SpeedButton3->isVisible());
  w.form.SpeedButton3->click();
  // A count of exactly one also proves that starting the task and choosing the stick raised no
  // message of their own.
  QCOMPARE(w.recorder.messages.size(), std::size_t(1));
  QVERIFY(w.recorder.messages[0].Text.contains(U("안전제거")));
  // The IDE disk never shows it, even with a volume.
  uitest::ClickNode(w.form.TreeView1, w.form.TreeView1->topLevelItem(1));
  QVERIFY(!w.form.SpeedButton3->isVisible());
  QCOMPARE(w.form.SelectedDrive, 1);
  // The SATA disk with volumes shows it.
  uitest::ClickNode(w.form.TreeView1, FindNode(w.form.TreeView1, "C:\\SYSTEM"));
  QVERIFY(w.form.SpeedButton3->isVisible());
  // The card reader without a medium: no letters and no capacity, so nothing is chosen.
  QTreeWidgetItem* reader = w.form.TreeView1->topLevelItem(3);
  QCOMPARE(reader->childCount(), 0);
  uitest::ClickNode(w.form.TreeView1, reader);
  QVERIFY(!w.form.SpeedButton3->isVisible());
  // C: was chosen just before, so -1, the empty path and the empty list show that clicking an
  // unusable drive clears the old selection instead of keeping it.
  QCOMPARE(w.form.SelectedDrive, -1);
  QCOMPARE(w.form.SelectedPath, std::string());
  QCOMPARE(w.form.ListView1->topLevelItemCount(), 0);
}

// A root's text is the volume's root path, a colon and the label. D: has no label, so its text
// ends at the colon.
void DrivePagesTest::logicalTreeSkipsEmptyRemovableDrives() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskStorage);
  QStringList roots;
  for (int i = 0; i < w.form.TreeView2->topLevelItemCount(); ++i) roots << w.form.TreeView2->topLevelItem(i)->text(0);
  QCOMPARE(roots, QStringList({"C:\\:SYSTEM", "D:\\:", "E:\\:DATA", "F:\\:STICK"}));  // no G: (no medium)
  QTreeWidgetItem* c = w.form.TreeView2->topLevelItem(0);
  QVERIFY(HasImage(c, 5));
  QCOMPARE(c->childCount(), 5);
  QCOMPARE(c->child(0)->text(0), U("볼륨명 : SYSTEM"));
  QCOMPARE(c->child(1)->text(0), U("파일시스템 : NTFS"));
  QCOMPARE(c->child(2)->text(0), U("볼륨시리얼 : 1234abcd"));
  QCOMPARE(c->child(3)->text(0), U("크기 : 9536.74MB"));
  // Both size rows have the same caption and differ by unit: 9536.74MB / 1024 = 9.31GB.
  QCOMPARE(c->child(4)->text(0), U("크기 : 9.31GB"));
  QVERIFY(HasImage(c->child(0), 9));
  QVERIFY(HasImage(w.form.TreeView2->topLevelItem(1)->child(0), 8));
  // Roots bold, properties regular.
  QVERIFY(w.form.TreeView2->IsBoldNode(c->text(0)));
  QVERIFY(!w.form.TreeView2->IsBoldNode(c->child(0)->text(0)));
  // The empty card reader must be left out silently, without a message about the missing medium.
  QVERIFY(w.recorder.messages.empty());
}

// Clicking a property row chooses the volume it belongs to, so a click need not hit the root node.
void DrivePagesTest::logicalClickChoosesTheVolume() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskStorage);
  uitest::ClickNode(w.form.TreeView2, FindNode(w.form.TreeView2, U("파일시스템 : FAT32")));
  QCOMPARE(w.form.SelectedLetter, 'D');
  // In the logical tree SelectedDrive is 999, not an inventory index. Code that indexes Drives
  // must not use it; the volume is known by its letter and root path.
  QCOMPARE(w.form.SelectedDrive, 999);
  QCOMPARE(w.form.SelectedPath, std::string("D:\\"));
  QCOMPARE(w.form.Panel8->text(), U("선택된 드라이브:D:\\"));
  uitest::ClickNode(w.form.TreeView2, w.form.TreeView2->topLevelItem(3));
  QCOMPARE(w.form.SelectedLetter, 'F');
  QStringList labels;
  // The callback stands in for the task window and records the label it is given. Next() calls it
  // before returning, so the labels can be compared straight away.
  w.form.SetTaskWindow(ui::kTaskStorage, [&](const QString& label) { labels << label; });
  w.form.JvWizard1->Next();
  QCOMPARE(labels, QStringList{"F:\\"});
  // Once the task callback has returned, the wizard is back on its first page.
  QCOMPARE(w.Page(), 0);
}

void DrivePagesTest::keysChooseNothingAndTypingSearchesNothing() {
  Window w(uitest::kOfficeMachine);
  w.StartTask(ui::kTaskScan);
  ui::TTreeView* tree = w.form.TreeView1;
  tree->setFocus();
  // Moving the current item from code must not choose a drive either; SelectedDrive is still -1
  // after this and the key press.
  tree->setCurrentItem(tree->topLevelItem(0));
  QTest::keyClick(tree, Qt::Key_Down);
  QCOMPARE(tree->currentItem(), tree->topLevelItem(0)->child(0));  // the highlight moves...
  QCOMPARE(w.form.SelectedDrive, -1);                                // ...but nothing is chosen
  QTest::keyClicks(tree, "S");  // would jump to the SanDisk stick with a typing search
  QCOMPARE(tree->currentItem(), tree->topLevelItem(0)->child(0));
  // F2 is Qt's usual edit key on many platforms, so the checks below make sure that it opens no
  // editor on the node.
  QTest::keyClick(tree, Qt::Key_F2);
  QVERIFY(tree->editTriggers() == QAbstractItemView::NoEditTriggers);
  QVERIFY(!tree->isPersistentEditorOpen(tree->currentItem()));
}


// Two loop devices of this computer read the same; the detail list names the kernel's device.
void DrivePagesTest::disksWithTheSameTextsDifferByKernelName() {
  // Interface paths as the Linux backend builds them: no serial, then "loop3" or "loop4".
  const char* loops = R"json({
    "disks": [
      {"path": "\\\\?\\scsi#disk&ven_linux&prod_loop&rev_#00006F6C706F0033#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       "geometry": {"cylinders": 13, "heads": 255, "sectorsPerTrack": 63},
       "inquiry": {"vendor": "LINUX", "product": "LOOP", "revision": ""}},
      {"path": "\\\\?\\scsi#disk&ven_linux&prod_loop&rev_#00006F6C706F0034#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       "geometry": {"cylinders": 13, "heads": 255, "sectorsPerTrack": 63},
       "inquiry": {"vendor": "LINUX", "product": "LOOP", "revision": ""}}
    ]
  })json";
  Window w(loops);
  w.StartTask(ui::kTaskScan);
  QCOMPARE(w.form.TreeView1->topLevelItemCount(), 2);
  // With equal texts a search by text can't tell the disks apart, so the loop below clicks them by
  // position.
  QCOMPARE(w.form.TreeView1->topLevelItem(0)->text(0), w.form.TreeView1->topLevelItem(1)->text(0));
  QStringList shown;
  for (int i = 0; i < 2; ++i) {
    uitest::ClickNode(w.form.TreeView1, w.form.TreeView1->topLevelItem(i));
    // A filled size row proves that the click produced details before the device row is read.
    QVERIFY(!Detail(w.form.ListView1, U("전체크기")).isEmpty());
    shown << Detail(w.form.ListView1, U("장치"));
  }
  QCOMPARE(shown, QStringList({"/dev/loop3", "/dev/loop4"}));

  // A simulated machine's disks carry no kernel name: no such row.
  Window office(uitest::kOfficeMachine);
  office.StartTask(ui::kTaskScan);
  uitest::ClickNode(office.form.TreeView1, office.form.TreeView1->topLevelItem(0));
  // Looks for the row itself, because an empty value could also come from a row that is present
  // but blank.
  QVERIFY(office.form.ListView1->findItems(U("장치"), Qt::MatchExactly).isEmpty());
}

// QTEST_MAIN supplies main() with a QApplication. The .moc include must follow because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(DrivePagesTest)
#include "drive_pages_test.moc"
