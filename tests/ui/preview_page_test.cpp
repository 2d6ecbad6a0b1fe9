// The file scan's preview page (JvWizardInteriorPage1): reached through the logical-drive
// page with the file scan as the task, the two schemes of RadioGroup3 drawn on the shared map
// engine, Back, and the Next handler with the file scan window's seam.
#include <QDir>
#include <QtTest>

#include "platform/sim/sim_machine.h"
#include "tests/ui/ui_fixture.h"
#include "ui/unit7_map_panel.h"
#include "ui/widgets/radio_group.h"

using uitest::U;

namespace {

// C: the first half of its clusters used; D: offers no bitmap.
const char* const kMachine = R"json({
  "volumes": [
    {"letter": "C", "fileSystem": "NTFS", "label": "SYSTEM", "totalClusters": 100000, "bitmap": {"used": [[0, 49999]]}},
    {"letter": "D", "fileSystem": "btrfs", "totalClusters": 1000,
     "failures": [{"request": "FSCTL_GET_VOLUME_BITMAP", "error": 1}]}
  ]
})json";

constexpr int kRunTimeoutMs = 30000;
constexpr QRgb kBlue = 0x0000FF;
constexpr QRgb kBlack = 0x000000;

QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

}  // namespace

class PreviewPageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::UseProgramFonts(); }

  void reachedThroughTheLogicalDrivePage() {
    uitest::Window w(kMachine);
    w.form.StartFileScanTask();
    QCOMPARE(w.Page(), 3);
    QCOMPARE(w.form.RadioGroup1->ItemIndex(), int(ui::kTaskScan));
    uitest::ClickNode(w.form.TreeView2, uitest::FindNode(w.form.TreeView2, "C:\\:SYSTEM"));
    w.form.JvWizard1->Next();
    QCOMPARE(w.Page(), 5);
    QCOMPARE(w.form.Panel9->text(), U("드라이브:C:\\"));
    QCOMPARE(w.form.JvWizardInteriorPage1->HeaderTitle(), U("사용/남은공간 배드검사"));
    QCOMPARE(w.form.RadioGroup3->ItemIndex(), -1);
    QVERIFY(!w.form.Timer2->isActive());
    QVERIFY(w.recorder.messages.empty());
  }

  void schemesSwitchTheColoursAndBackClearsThePage() {
    uitest::Window w(kMachine);
    w.form.StartFileScanTask('C');
    QCOMPARE(w.Page(), 5);
    QCOMPARE(w.form.Panel7->size(), QSize(405, 245));

    struct Step {
      int item;
      QRgb used;  // the top left: the first used clusters
      QRgb free;  // the last map row's end: free clusters
    };
    for (const Step s : {Step{0, kBlue, kBlack}, Step{1, kBlack, kBlue}, Step{0, kBlue, kBlack}}) {
      w.form.RadioGroup3->SetItemIndex(s.item);
      QVERIFY(w.form.Timer2->isActive());
      QCOMPARE(w.form.Timer2->interval(), 200);
      QTRY_VERIFY_WITH_TIMEOUT(w.form.Panel7->HasMap() && !w.form.VolumeMap().Running(), kRunTimeoutMs);
      const QImage shown = w.form.Panel7->grab().toImage();
      QCOMPARE(At(shown, 0, 0), s.used);
      QCOMPARE(At(shown, 404, 245 - 33), s.free);
    }
    const QString folder = QString(DRVPROBE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    w.form.grab().save(folder + "/page5-preview.png");

    w.form.JvWizard1->Back();
    QCOMPARE(w.Page(), 3);
    QVERIFY(!w.form.Timer2->isActive());
    QCOMPARE(w.form.RadioGroup3->ItemIndex(), -1);
    QVERIFY(!w.form.Panel7->HasMap());
    QCOMPARE(w.form.Panel7->Color(), QColor(Qt::black));
    QVERIFY(w.recorder.messages.empty());
  }

  void aVolumeWithoutABitmapSaysSo() {
    uitest::Window w(kMachine);
    w.form.StartFileScanTask('D');
    QCOMPARE(w.Page(), 5);
    w.form.RadioGroup3->SetItemIndex(1);
    QTRY_VERIFY_WITH_TIMEOUT(!w.form.VolumeMap().Running() && !w.form.Panel7->Caption().isEmpty(), kRunTimeoutMs);
    QCOMPARE(w.form.Panel7->Caption(), U("이 파일 시스템(btrfs)은 할당 정보를 제공하지 않습니다."));
    QVERIFY(!w.form.Panel7->HasMap());
  }

  void nextAsksForAnItemThenHandsTheFileScanOver() {
    uitest::Window w(kMachine);
    w.form.StartFileScanTask('C');
    w.form.JvWizard1->Next();
    QCOMPARE(w.recorder.Texts(), QStringList{U("\n검사할 항목을 선택해 주세요!")});
    QCOMPARE(w.Page(), 5);

    w.recorder.messages.clear();
    w.form.RadioGroup3->SetItemIndex(1);
    w.form.JvWizard1->Next();  // the free space: not offered, which Next says; the page stays
    QCOMPARE(w.recorder.messages.size(), std::size_t{1});
    QCOMPARE(w.recorder.messages[0].Kind, ui::MessageKind::Information);
    QVERIFY(w.recorder.messages[0].Text.contains(U("남은공간 검사는 제공되지 않습니다.")));
    QCOMPARE(w.Page(), 5);
    w.recorder.messages.clear();

    const QString question =
        U("\n드라이브내 가능한 모든파일의 검사는 'All' 버튼을..\n\n파일검색을통해 필터링된 파일의 검사는 'NoToAll' 버튼을\n\n눌러주세요..");
    w.form.RadioGroup3->SetItemIndex(0);
    w.form.JvWizard1->Next();  // no file scan window yet: the question, and the page stays
    QCOMPARE(w.recorder.messages.size(), std::size_t{1});
    QCOMPARE(w.recorder.messages[0].Kind, ui::MessageKind::AllNoToAll);
    QCOMPARE(w.recorder.messages[0].Text, question);
    QCOMPARE(w.Page(), 5);

    for (const auto answer : {ui::MessageAnswer::All, ui::MessageAnswer::NoToAll}) {
      if (w.Page() != 5) w.form.StartFileScanTask('C');
      w.form.RadioGroup3->SetItemIndex(0);
      std::optional<bool> opened;
      bool minimised = false;
      w.form.SetFileScanWindow([&](bool allFiles) {
        opened = allFiles;
        minimised = w.form.isMinimized();
      });
      w.recorder.answer = answer;
      w.form.JvWizard1->Next();
      QCOMPARE(opened, std::optional<bool>(answer == ui::MessageAnswer::All));
      QVERIFY(minimised);
      QCOMPARE(w.Page(), 0);  // back on the welcome page when the window has closed
      QVERIFY(!w.form.Timer2->isActive());
    }
  }

  void aLetterThatIsNotListedStaysOnTheLogicalDrivePage() {
    uitest::Window w(kMachine);
    w.form.StartFileScanTask('Q');
    QCOMPARE(w.Page(), 3);
    QCOMPARE(w.form.SelectedDrive, -1);
  }
};

QTEST_MAIN(PreviewPageTest)
#include "preview_page_test.moc"
