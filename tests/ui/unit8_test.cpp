// The activity monitor window on a simulated disk with scripted counters: start, ticks,
// stop, a restart within one showing, a failing query, a bad interval and a second showing.
#include <QComboBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "platform/sim/sim_machine.h"
#include "tests/ui/ui_fixture.h"
#include "ui/unit8.h"

using uitest::U;

namespace {

// Drives the monitor form against one simulated disk whose counter samples are handed out one per
// query, so the order of calls in a test decides the figures it sees. Starting takes a sample as
// the baseline, and each tick shows the difference from the sample before it. Tests call the
// button and timer handlers directly and run no event loop while counting samples, so no real
// timer tick uses one up. Five samples answer; the sixth query fails with error 1167. Each test
// gets a new machine and form, so the script starts over.
const char* const kMachine = R"json({
  "disks": [
    {"path": "\\\\?\\ide#diskwdc#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "geometry": {"cylinders": 1000, "heads": 255, "sectorsPerTrack": 63},
     "performance": [
       {"bytesRead": 1073741824, "bytesWritten": 536870912, "readCount": 100, "writeCount": 50},
       {"bytesRead": 1073807360, "bytesWritten": 536870912, "readCount": 101, "writeCount": 50, "queueDepth": 2},
       {"bytesRead": 1073807360, "bytesWritten": 536870912, "readCount": 101, "writeCount": 50},
       {"bytesRead": 1073807360, "bytesWritten": 536871936, "readCount": 101, "writeCount": 51},
       {"bytesRead": 1073811456, "bytesWritten": 536872960, "readCount": 102, "writeCount": 52}],
     "failures": [{"request": "IOCTL_DISK_PERFORMANCE", "error": 1167, "after": 5}]}
  ]
})json";

const QColor kWhite(Qt::white);

}  // namespace

class Unit8Test : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    machine_ = uitest::Machine(kMachine);
    form_ = std::make_unique<ui::TForm8>(*machine_);
    // The path must equal the disk's path in the script. The raw literal leaves its backslashes to
    // the JSON parser, which halves them just as the compiler does here, so both end up as
    // \\?\ide#...
    form_->SetTarget({"\\\\?\\ide#diskwdc#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", "WDC TEST"});
    form_->show();
  }
  void cleanup() {
    // The form was built on the machine, so it goes first.
    form_.reset();
    machine_.reset();
  }

  void layout() {
    QCOMPARE(form_->size(), QSize(640, 240));
    QCOMPARE(form_->ListView1->columnCount(), 13);
    QCOMPARE(form_->ListView1->topLevelItemCount(), 2);
    QCOMPARE(form_->Label1->text(), QString("WDC TEST"));
    QCOMPARE(form_->SpeedButton2->text(), U("모니터링"));
    QCOMPARE(form_->ComboBox1->currentText(), QString("100"));
    QVERIFY(!form_->Monitoring());
  }

  void startTicksStopRestartAndFailingQuery() {
    uitest::MessageRecorder recorder;
    form_->SpeedButton2Click();  // the baseline takes the first sample
    QCOMPARE(form_->SpeedButton2->text(), U("정지"));
    QVERIFY(form_->Monitoring());
    QCOMPARE(form_->JvTTimer1->interval(), 100);
    QCOMPARE(form_->rsh->BrushColor(), kWhite);

    form_->JvTTimer1Timer();  // reads only
    // Fetched once and used again after the restart below, so a restart has to refill the same row
    // items instead of creating new ones.
    QTreeWidgetItem* row = form_->ListView1->topLevelItem(0);
    QCOMPARE(row->text(0), QString("ON"));
    // Second sample minus baseline: 1073807360 - 1073741824 = 65536 bytes, shown as 64.00KB. The
    // read count goes from 100 to 101, hence the 1 in column 6, while the 2 in column 8 is the
    // sample's queue depth as it stands, not a difference.
    QCOMPARE(row->text(1), QString("64.00KB"));
    QCOMPARE(row->text(2), QString("0"));
    QCOMPARE(row->text(6), QString("1"));
    QCOMPARE(row->text(8), QString("2"));
    QCOMPARE(row->text(12), QString("PartMgr"));
    QCOMPARE(form_->rsh->BrushColor(), QColor(0, 255, 0));
    QCOMPARE(form_->wsh->BrushColor(), kWhite);

    form_->JvTTimer1Timer();  // nothing changed
    QCOMPARE(row->text(1), QString("0"));
    QCOMPARE(form_->rsh->BrushColor(), kWhite);
    QCOMPARE(form_->wsh->BrushColor(), kWhite);

    form_->SpeedButton2Click();  // stop
    QCOMPARE(form_->SpeedButton2->text(), U("모니터링"));
    QVERIFY(!form_->Monitoring());

    form_->SpeedButton2Click();  // restart: a fresh baseline (the writes-only sample)
    form_->JvTTimer1Timer();    // reads and writes since the restart
    QCOMPARE(row->text(1), QString("4.00KB"));
    // The fourth sample is the new baseline: 536872960 - 536871936 = 1024 bytes. Had the restart
    // kept the third sample as its baseline, this would read 2.00KB.
    QCOMPARE(row->text(2), QString("1.00KB"));
    QCOMPARE(form_->rsh->BrushColor(), QColor(0, 255, 0));
    QCOMPARE(form_->wsh->BrushColor(), QColor(255, 0, 0));
    QCOMPARE(form_->ListView1->topLevelItemCount(), 2);
    QVERIFY(recorder.messages.empty());

    form_->JvTTimer1Timer();  // the device is gone: one message, back to idle
    QCOMPARE(recorder.Texts(), QStringList{U("본 디바이스는 검사되지 않습니다.")});
    QCOMPARE(form_->SpeedButton2->text(), U("모니터링"));
    QVERIFY(!form_->Monitoring());
    // Stopping does not recall a tick that is already queued, so the handler must do nothing while
    // idle, or the user would see the message twice.
    form_->JvTTimer1Timer();  // a tick already due does nothing more
    QCOMPARE(recorder.messages.size(), std::size_t{1});

    form_->SpeedButton2Click();  // pressing again starts, finds the device gone, says so
    QCOMPARE(form_->SpeedButton2->text(), U("모니터링"));
    QCOMPARE(recorder.messages.size(), std::size_t{2});
  }

  void intervalMustBeAWholeNumberInRange() {
    for (const char* text : {"abc", "49", "60001", "1.5", ""}) {
      // A new recorder for each text, so that the count of one message holds for each refusal by
      // itself. 49 and 60001 lie just outside the accepted range, and 1.5 is a number but not a
      // whole one.
      uitest::MessageRecorder recorder;
      form_->ComboBox1->setCurrentText(text);
      form_->SpeedButton2Click();
      QCOMPARE(recorder.messages.size(), std::size_t{1});
      QVERIFY(recorder.messages[0].Text.contains("50"));
      QVERIFY(!form_->Monitoring());
      QCOMPARE(form_->SpeedButton2->text(), U("모니터링"));
    }
    uitest::MessageRecorder recorder;
    form_->ComboBox1->setCurrentText("500");
    form_->SpeedButton2Click();
    QCOMPARE(form_->JvTTimer1->interval(), 500);
    QVERIFY(recorder.messages.empty());
  }

  void targetThatCannotBeOpened() {
    uitest::MessageRecorder recorder;
    // The script holds no such device, so the start fails before any monitoring begins.
    form_->SetTarget({"\\\\.\\Q:", "Q:\\"});
    form_->SpeedButton2Click();
    QCOMPARE(recorder.Texts(), QStringList{U("\n모니터링 대상에 문제가 있어 본 기능이 실행되지 않습니다!")});
    QVERIFY(!form_->Monitoring());
  }

  void secondShowingHasTwoRowsAndStopsMonitoring() {
    form_->SpeedButton2Click();
    form_->JvTTimer1Timer();
    form_->SpeedButton3Click();  // "X"
    QVERIFY(!form_->isVisible());
    QVERIFY(!form_->Monitoring());
    form_->show();
    QCOMPARE(form_->ListView1->topLevelItemCount(), 2);
    // The tick before closing had put 64.00KB here; a new showing starts with blank cells and does
    // not append a second pair of rows.
    QCOMPARE(form_->ListView1->topLevelItem(0)->text(1), QString());
    QCOMPARE(form_->SpeedButton2->text(), U("모니터링"));
  }

 private:
  std::unique_ptr<platform::sim::SimMachine> machine_;
  std::unique_ptr<ui::TForm8> form_;
};

QTEST_MAIN(Unit8Test)
#include "unit8_test.moc"
