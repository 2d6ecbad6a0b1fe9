// The storage status window (TForm7): the demo machine's map through the wizard and "X" back
// to the welcome page, the one-line reason of a volume that cannot be analysed, a close in
// the middle of a long run, and the defragmenter button with its output window.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <functional>

#include "platform/sim/sim_machine.h"
#include "tests/ui/ui_fixture.h"
#include "ui/unit7.h"
#include "ui/unit7_defrag_window.h"
#include "ui/unit7_map_panel.h"

using uitest::U;

namespace {

// C: a small NTFS volume with a known bitmap and a harmless "defragmenter"; D: a file system
// without a bitmap; E: not mounted; F: a damaged bitmap; G: a volume so large that its map
// takes long; H, I: defragmenters that fail and that redraw a progress line.
const char* const kMachine = R"json({
  "volumes": [
    {"letter": "C", "fileSystem": "NTFS", "label": "SYSTEM", "totalClusters": 100000,
     "bitmap": {"used": [[0, 49999]]},
     "ntfs": {"mftStartLcn": 1000, "mft2StartLcn": 60000, "mftZoneStart": 2000, "mftZoneEnd": 20000, "mftValidDataLength": 4096000},
     "defragmenter": ["/bin/echo", "defragmenting", "C:"]},
    {"letter": "D", "fileSystem": "btrfs", "totalClusters": 1000,
     "failures": [{"request": "FSCTL_GET_VOLUME_BITMAP", "error": 1}]},
    {"letter": "E", "fileSystem": "ext4", "totalClusters": 1000, "mounted": false},
    {"letter": "F", "fileSystem": "FAT32", "totalClusters": 1000,
     "failures": [{"request": "FSCTL_GET_VOLUME_BITMAP", "error": 1392}]},
    {"letter": "G", "fileSystem": "ext4", "totalClusters": 17592186044416, "bitmap": {"used": [[0, 0]]}},
    {"letter": "H", "fileSystem": "xfs", "totalClusters": 1000, "defragmenter": ["/bin/false"]},
    {"letter": "I", "fileSystem": "ext4", "totalClusters": 1000,
     "defragmenter": ["/usr/bin/printf", "1%%\r50%%\r100%%\r\nsecond line\n"]}
  ]
})json";

constexpr int kRunTimeoutMs = 30000;

// Whether any pixel of the map rows (the bottom 32 rows never show runs) is not black.
bool MapRowsShowSomething(const QImage& shown) {
  for (int y = 0; y < shown.height() - 32; ++y)
    for (int x = 0; x < shown.width(); ++x)
      if ((shown.pixel(x, y) & 0xFFFFFF) != 0) return true;
  return false;
}

// Runs `step` once the modal window that the next call opens is up; closes nothing itself.
void WhenModal(std::function<void()> step) {
  QTimer::singleShot(0, [step = std::move(step)] {
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() != nullptr, 10000);
    step();
  });
}

}  // namespace

class Unit7Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::UseProgramFonts(); }

  void init() {
    machine_ = uitest::Machine(kMachine);
    map_ = std::make_unique<ui::TVolumeMap>(*machine_);
    form_ = std::make_unique<ui::TForm7>(*machine_, *map_);
  }
  void cleanup() {
    form_.reset();
    map_.reset();
    machine_.reset();
  }

  void demoMapThroughTheWizardAndXBackToWelcome() {
    auto machine = platform::sim::SimMachine::FromJsonText(platform::sim::kDemoMachineText, "demo");
    uitest::MessageRecorder recorder;
    ui::TForm1 form1(*machine);
    ui::TForm7 form7(*machine, form1.VolumeMap(), &form1);
    form1.SetTaskWindow(ui::kTaskStorage, [&form7](const QString& label) { form7.ShowModalFor(label); });
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    form1.JvWizard1->Next();
    form1.RadioGroup1->SetItemIndex(ui::kTaskStorage);
    form1.JvWizard1->Next();
    QCOMPARE(form1.JvWizard1->ActivePageIndex(), 3);
    uitest::ClickNode(form1.TreeView2, form1.TreeView2->topLevelItem(0));
    QCOMPARE(form1.SelectedLetter, 'C');

    bool seen = false;
    WhenModal([&] {
      const auto close = qScopeGuard([&] {
        if (form7.isVisible()) form7.SpeedButton3Click();
      });
      QCOMPARE(form7.size(), QSize(641, 481));
      QCOMPARE(form7.Label1->text(), QString("C:\\"));
      QVERIFY(form1.isMinimized());
      QTRY_VERIFY_WITH_TIMEOUT(!form7.Analysing(), kRunTimeoutMs);
      QVERIFY(form7.Panel1->HasMap());
      const QImage shown = form7.Panel1->grab().toImage();
      QCOMPARE(shown.size(), QSize(605, 338));
      QVERIFY(MapRowsShowSomething(shown));
      const QString folder = QString(DRVPROBE_BINARY_DIR) + "/screenshots";
      QDir().mkpath(folder);
      form7.grab().save(folder + "/form7-demo.png");
      QTest::mouseClick(form7.SpeedButton3, Qt::LeftButton);
      seen = true;
    });
    form1.JvWizard1->Next();  // opens the window modally; returns once "X" closed it
    QVERIFY(seen);
    QVERIFY(!form7.isVisible());
    QVERIFY(!form1.isMinimized());
    QCOMPARE(form1.JvWizard1->ActivePageIndex(), 0);
    QCOMPARE(form1.SelectedDrive, -1);
    QVERIFY(recorder.messages.empty());
  }

  void mapOfAKnownBitmapInTheStatusColours() {
    // The preview page shares the engine and leaves its own scheme (1) set; the window still
    // draws in the scheme its legend shows.
    bool previewDone = false;
    map_->Start({'C', 1, 605, 338}, [&](const ui::MapRunEnd&) { previewDone = true; });
    QTRY_VERIFY_WITH_TIMEOUT(previewDone, kRunTimeoutMs);
    form_->SetLetter('C');
    form_->show();
    QVERIFY(form_->Timer2->isActive());  // the analysis starts after the window is up
    QCOMPARE(form_->Panel1->Caption(), U("잠시만 기다려 주세요.."));
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Analysing(), kRunTimeoutMs);
    QVERIFY(form_->Timer1->isActive());
    const QImage map = form_->Panel1->Picture();
    // Half used (dark blue, scheme 0) from the top left, then free (black); the bottom rows
    // keep the background.
    QCOMPARE(map.pixel(0, 0) & 0xFFFFFF, QColor(0, 0, 0xA0).rgb() & 0xFFFFFF);
    QCOMPARE(map.pixel(604, 305) & 0xFFFFFF, 0u);
    QCOMPARE(map.pixel(300, 320) & 0xFFFFFF, 0u);
  }

  void volumesThatCannotBeAnalysedSayWhy() {
    struct Case {
      char letter;
      const char* reason;
    };
    const Case cases[] = {
        {'D', "이 파일 시스템(btrfs)은 할당 정보를 제공하지 않습니다."},
        {'E', "드라이브가 마운트되어 있지 않아 분석할 수 없습니다."},
        {'F', "할당 정보를 읽지 못했습니다. 파일 시스템 손상 또는 읽기 오류입니다. (오류 1392)"},
        {'Q', "드라이브를 열 수 없어 분석하지 못했습니다. (오류 2)"},
    };
    for (const Case& c : cases) {
      form_->SetLetter(c.letter);
      form_->show();
      QTRY_VERIFY_WITH_TIMEOUT(!form_->Analysing(), kRunTimeoutMs);
      QTest::qWait(ui::TForm7::kRepaintMs + 100);  // a repaint tick does not cover the reason
      QCOMPARE(form_->Panel1->Caption(), U(c.reason));
      QVERIFY(!form_->Panel1->HasMap());
      form_->SpeedButton3Click();
    }
  }

  void closingInTheMiddleOfALongRunStopsIt() {
    form_->SetLetter('G');
    form_->show();
    QTRY_VERIFY_WITH_TIMEOUT(map_->Running(), 5000);
    QElapsedTimer clock;
    clock.start();
    form_->SpeedButton3Click();
    QVERIFY(clock.elapsed() < 500);  // the window does not wait for the worker
    QVERIFY(!form_->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!map_->Running(), 10000);  // the engine stopped at its next page
    // A new showing draws again once the old run has gone.
    form_->SetLetter('C');
    form_->show();
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Analysing(), kRunTimeoutMs);
    QVERIFY(form_->Panel1->HasMap());
  }

  void defragmenterOutputAndEnd_data() {
    QTest::addColumn<char>("letter");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("status");
    QTest::newRow("finishes") << 'C' << QString("defragmenting C:\n") << U("조각모음이 끝났습니다.");
    QTest::newRow("fails") << 'H' << QString() << U("조각모음이 오류로 끝났습니다. (종료 코드 1)");
    QTest::newRow("progress line redrawn") << 'I' << QString("100%\nsecond line\n") << U("조각모음이 끝났습니다.");
  }
  void defragmenterOutputAndEnd() {
    QFETCH(char, letter);
    QFETCH(QString, output);
    QFETCH(QString, status);
    uitest::MessageRecorder recorder;
    form_->SetLetter(letter);
    form_->show();
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Analysing(), kRunTimeoutMs);
    bool seen = false;
    WhenModal([&] {
      auto* window = qobject_cast<ui::TDefragWindow*>(QApplication::activeModalWidget());
      QVERIFY(window);
      const auto close = qScopeGuard([&] {
        QTRY_VERIFY_WITH_TIMEOUT(!window->Running(), 10000);
        window->accept();
      });
      QTRY_VERIFY_WITH_TIMEOUT(!window->Running(), 10000);
      QCOMPARE(window->Output(), output);
      QCOMPARE(window->Status(), status);
      QVERIFY(window->CloseButton->isEnabled());
      seen = true;
    });
    form_->SpeedButton1Click();
    QVERIFY(seen);
    QVERIFY(recorder.messages.empty());
    QVERIFY(form_->Timer2->isActive());  // back from the defragmenter, the map is drawn anew
  }

  void noDefragmenterForTheFileSystem() {
    uitest::MessageRecorder recorder;
    form_->SetLetter('D');
    form_->SpeedButton1Click();
    QCOMPARE(recorder.Texts(), QStringList{U("\n이 파일 시스템(btrfs)에는 조각모음 프로그램이 없습니다.")});
    QCOMPARE(recorder.messages[0].Kind, ui::MessageKind::Information);
  }

  void defragmenterWindowStaysWhileTheToolRuns() {
    ui::TDefragWindow window({"/bin/sleep", "1"}, "C:\\");
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.Running(), 5000);
    QVERIFY(!window.CloseButton->isEnabled());
    window.reject();  // Escape
    window.close();   // the window system's close
    QVERIFY(window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), 10000);
    QVERIFY(window.CloseButton->isEnabled());
    window.close();
    QVERIFY(!window.isVisible());
  }

  void defragmenterThatCannotStart() {
    ui::TDefragWindow window({"/nonexistent/defrag", "/mnt"}, "C:\\");
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.CloseButton->isEnabled(), 5000);
    QVERIFY(window.Status().startsWith(U("조각모음 프로그램을 시작하지 못했습니다.")));
  }

 private:
  std::unique_ptr<platform::sim::SimMachine> machine_;
  std::unique_ptr<ui::TVolumeMap> map_;
  std::unique_ptr<ui::TForm7> form_;
};

QTEST_MAIN(Unit7Test)
#include "unit7_test.moc"
