// The toolkit stand-ins: slider rules and drag notifications, wizard page changes, the
// one-thread-at-a-time worker and the answerable message service.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/jv_thread.h"
#include "ui/widgets/jv_tracker.h"
#include "ui/widgets/jv_wizard.h"
#include "ui/widgets/message_service.h"
#include "ui/widgets/radio_group.h"
#include "ui/widgets/save_dialog.h"

using ui::TJvTracker;
using ui::TJvWizard;
using ui::TJvWizardPage;

// Exercises the widgets one by one, without the program's forms. Most tests build a local object,
// hook its callbacks to record into local variables, drive it by calls or synthetic input, and
// then compare the record with what was expected. The slider tests rely on program changes being
// silent while user drags notify, and the worker tests on which thread runs each step and on when
// the event loop turns. The message service is the exception to local state: its responder is
// static, so the test that sets it also takes it away.
class WidgetsTest : public QObject {
  Q_OBJECT
 private slots:
  void trackerValueRules_data();
  void trackerValueRules();
  void trackerDragNotifiesAndOvershootsByAboutAPixel();
  void trackerCoversRangesBeyond32Bits();
  void wizardNextBackStopAndNoPage();
  void radioGroupClickRunsOnChangeOnly();
  void threadRunsOneAtATimeWithStepsOnTheUiThread();
  void threadDestructionReleasesAWaitingWorker();
  void messageServiceAnswersThroughTheResponder();
  void fileDialogNamesKindsInKoreanAndShowsWholeDates();
};

// Each row: minimum, maximum and value set by the program in that order, then what the
// slider holds. A fresh slider has the bounds 0 and 100 and the value 0.
void WidgetsTest::trackerValueRules_data() {
  // The column names and types must match the QFETCH calls in trackerValueRules, which runs once
  // for each row.
  QTest::addColumn<qint64>("minimum");
  QTest::addColumn<qint64>("maximum");
  QTest::addColumn<qint64>("value");
  QTest::addColumn<qint64>("expectMin");
  QTest::addColumn<qint64>("expectMax");
  QTest::addColumn<qint64>("expectValue");
  QTest::newRow("inside") << 10LL << 50LL << 30LL << 10LL << 50LL << 30LL;
  // The value ends at 10 rather than 0 because raising the minimum to 10 had already pulled the
  // fresh value 0 up; the 5 is then refused, not clamped.
  QTest::newRow("value below minimum ignored") << 10LL << 50LL << 5LL << 10LL << 50LL << 10LL;
  QTest::newRow("value above maximum ignored") << 10LL << 50LL << 51LL << 10LL << 50LL << 10LL;
  // 200 is compared with the maximum of that moment, still 100, and is refused, so the minimum
  // stays 0. The later maximum of 300 does not bring it back.
  QTest::newRow("minimum not below maximum ignored") << 200LL << 300LL << 250LL << 0LL << 300LL << 250LL;
  QTest::newRow("maximum not above minimum ignored") << 10LL << 10LL << 10LL << 10LL << 100LL << 10LL;
}

void WidgetsTest::trackerValueRules() {
  QFETCH(qint64, minimum);
  QFETCH(qint64, maximum);
  QFETCH(qint64, value);
  QFETCH(qint64, expectMin);
  QFETCH(qint64, expectMax);
  QFETCH(qint64, expectValue);
  TJvTracker tracker(nullptr);
  int notified = 0;
  tracker.OnChangedValue = [&](std::int64_t) { ++notified; };
  tracker.SetMinimum(minimum);
  tracker.SetMaximum(maximum);
  tracker.SetValue(value);
  QCOMPARE(tracker.Minimum(), expectMin);
  QCOMPARE(tracker.Maximum(), expectMax);
  QCOMPARE(tracker.Value(), expectValue);
  QCOMPARE(notified, 0);  // the program's changes are silent

  // An accepted bound pulls the value inside.
  tracker.SetMaximum(expectMin + 1);
  // In the first row the value 30 meets a new maximum of 11 and has to come down. SetValue would
  // refuse such a value, but a moved bound adjusts it.
  QVERIFY(tracker.Value() <= tracker.Maximum());
}

void WidgetsTest::trackerDragNotifiesAndOvershootsByAboutAPixel() {
  TJvTracker tracker(nullptr);
  // The maximum has to come first: against the fresh maximum of 100, a minimum of 1000 would be
  // ignored.
  tracker.SetMaximum(100000);
  tracker.SetMinimum(1000);
  tracker.SetValue(1000);
  tracker.show();
  std::vector<std::int64_t> seen;
  tracker.OnChangedValue = [&](std::int64_t v) { seen.push_back(v); };
  const int y = tracker.height() / 2;
  // How much the value changes when the thumb moves one pixel; it serves as the tolerance for the
  // checks below.
  const double pixel = double(tracker.Maximum() - tracker.Minimum()) / tracker.TrackLength();

  // A press beside the thumb takes nothing.
  QTest::mousePress(&tracker, Qt::LeftButton, {}, QPoint(tracker.width() - 5, y));
  QTest::mouseRelease(&tracker, Qt::LeftButton, {}, QPoint(tracker.width() - 5, y));
  QVERIFY(seen.empty());

  // Press on the thumb: notified with the value as it is.
  QTest::mousePress(&tracker, Qt::LeftButton, {}, QPoint(10, y));
  QCOMPARE(seen.size(), std::size_t(1));
  QCOMPARE(seen.back(), std::int64_t(1000));
  // Drag to the middle, then far past the right end.
  QMouseEvent middle(QEvent::MouseMove, QPointF(10 + tracker.TrackLength() / 2, y), tracker.mapToGlobal(QPointF(0, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  // The event is built by hand so that it reports the left button as held, as a move during a drag
  // does.
  QApplication::sendEvent(&tracker, &middle);
  QCOMPARE(seen.size(), std::size_t(2));
  // The thumb was gripped at x = 10 and moved by half the track, so the value should be 1000 +
  // 49500 = 50500, give or take the rounding to whole pixels.
  QVERIFY(std::abs(double(seen.back()) - (1000 + 99000 / 2.0)) <= pixel);
  QMouseEvent beyond(QEvent::MouseMove, QPointF(tracker.width() + 200, y), tracker.mapToGlobal(QPointF(0, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&tracker, &beyond);
  QVERIFY(seen.back() > tracker.Maximum());
  // The extra 1 makes up for the fraction cut off when the pixel size is turned into an integer.
  QVERIFY(seen.back() - tracker.Maximum() <= std::int64_t(pixel) + 1);
  QCOMPARE(tracker.Value(), seen.back());  // the slider holds the overshoot until corrected
  QMouseEvent before(QEvent::MouseMove, QPointF(-300, y), tracker.mapToGlobal(QPointF(0, 0)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&tracker, &before);
  QVERIFY(seen.back() < tracker.Minimum());
  QVERIFY(tracker.Minimum() - seen.back() <= std::int64_t(pixel) + 1);
  QTest::mouseRelease(&tracker, Qt::LeftButton, {}, QPoint(0, y));
  const std::size_t count = seen.size();
  QTest::mouseMove(&tracker, QPoint(100, y));
  QCOMPARE(seen.size(), count);  // no drag after the release
}

void WidgetsTest::trackerCoversRangesBeyond32Bits() {
  TJvTracker tracker(nullptr);
  const std::int64_t last = 7814037167LL;  // a 4 TB drive
  tracker.SetMaximum(last);
  tracker.SetValue(last);
  QCOMPARE(tracker.Value(), last);
  // At the right end the conversion must give the exact last value, with no rounding loss, or the
  // end of the range could not be reached by dragging.
  QCOMPARE(tracker.ValueAtThumbLeft(tracker.TrackLength()), last);
  QCOMPARE(tracker.ValueAtThumbLeft(0), std::int64_t(0));
  QCOMPARE(tracker.ThumbLeftOf(last), tracker.TrackLength());
  const std::int64_t half = tracker.ValueAtThumbLeft(tracker.TrackLength() / 2);
  // Half of the range is about 3.9 billion, beyond the 2147483647 that a signed 32-bit value can
  // hold, so a narrowed intermediate result would show here.
  QVERIFY(half > (std::int64_t(1) << 31));
  // Pixel to value and back must land on the same pixel. Rounding down both ways can lose one:
  // with a range of 10 on a track of 3, pixel 1 gives 3, and 3 gives pixel 0.
  QCOMPARE(tracker.ThumbLeftOf(half), tracker.TrackLength() / 2);
}

void WidgetsTest::wizardNextBackStopAndNoPage() {
  TJvWizard wizard(nullptr);
  std::vector<std::string> events;
  for (int i = 0; i < 4; ++i) {
    TJvWizardPage* page = wizard.AddPage(i == 0 ? TJvWizardPage::Kind::Welcome : TJvWizardPage::Kind::Interior);
    // The index is captured by value because the loop variable is gone by the time the handlers
    // run.
    page->OnEnterPage = [&events, i] { events.push_back("enter" + std::to_string(i)); };
    page->OnExitPage = [&events, i] { events.push_back("exit" + std::to_string(i)); };
  }
  wizard.SetActivePageIndex(0);
  bool keep = true;
  // Captures `keep` by reference, so the same handler first refuses the page change and later
  // allows it.
  wizard.Page(0)->OnNextButtonClick = [&](bool& stop) { stop = keep; };
  wizard.NextButton()->click();
  QCOMPARE(wizard.ActivePageIndex(), 0);  // Stop keeps the page
  keep = false;
  wizard.NextButton()->click();
  QCOMPARE(wizard.ActivePageIndex(), 1);
  QVERIFY(!wizard.BackButton()->isEnabled() || wizard.Page(1)->EnableBack);

  // A handler that makes another page current decides where Next goes.
  wizard.Page(1)->OnNextButtonClick = [&](bool&) { wizard.SetActivePageIndex(2); };
  wizard.Next();
  // The handler went to page 2 and Next then steps on from there, 2 + 1 = 3, not from page 1 where
  // the click happened.
  QCOMPARE(wizard.ActivePageIndex(), 3);
  // Back goes to the page before the one current after the handler.
  wizard.Page(3)->OnBackButtonClick = [&](bool&) { wizard.SetActivePageIndex(2); };
  wizard.Back();
  // The handler moved from 3 to 2, and Back takes one more step from there, 2 - 1 = 1.
  QCOMPARE(wizard.ActivePageIndex(), 1);

  // A handler that leaves no page current: the wizard moves to page 0.
  wizard.SetActivePageIndex(3);
  // Only pages 0 to 3 exist, so index 6 leaves none current.
  wizard.Page(3)->OnNextButtonClick = [&](bool&) { wizard.SetActivePageIndex(6); };
  // Drops the events of the jump to page 3 above, so that only those of Next are compared.
  events.clear();
  wizard.Next();
  QCOMPARE(wizard.ActivePageIndex(), 0);
  // Page 3 is left once, when the handler drops it; the move to page 0 has no current page to
  // leave and so adds no second exit.
  const std::vector<std::string> expected{"exit3", "enter0"};
  QCOMPARE(events, expected);
}

void WidgetsTest::radioGroupClickRunsOnChangeOnly() {
  ui::TRadioGroup group("g", {"a", "b", "c"}, 1, nullptr);
  int clicks = 0;
  group.OnClick = [&] { ++clicks; };
  QCOMPARE(group.ItemIndex(), -1);
  group.SetItemIndex(1);
  // A change made by the program runs OnClick as well, unlike the slider's silent setters.
  QCOMPARE(clicks, 1);
  group.SetItemIndex(1);
  QCOMPARE(clicks, 1);
  group.Button(2)->click();  // the user's click
  QCOMPARE(group.ItemIndex(), 2);
  QCOMPARE(clicks, 2);
  QVERIFY(!group.Button(1)->isChecked());
  group.Button(2)->click();  // the chosen item stays chosen
  QVERIFY(group.Button(2)->isChecked());
  QCOMPARE(clicks, 2);
  group.SetItemIndex(-1);
  // Qt refuses to uncheck the chosen button of an exclusive set, so clearing the index takes more
  // than unchecking that button; this loop proves that none stays marked.
  for (int i = 0; i < 3; ++i) QVERIFY(!group.Button(i)->isChecked());
}

void WidgetsTest::threadRunsOneAtATimeWithStepsOnTheUiThread() {
  ui::TJvThread thread;
  QThread* uiThread = QThread::currentThread();
  std::vector<std::string> order;
  // Holds the worker inside OnExecute until the main thread has seen it running and has been
  // refused a second start; without it the worker could finish first.
  std::atomic<bool> release{false};
  QThread* executeThread = nullptr;
  thread.OnBegin = [&] {
    QCOMPARE(QThread::currentThread(), uiThread);
    order.push_back("begin");
  };
  thread.OnExecute = [&] {
    executeThread = QThread::currentThread();
    while (!release) QThread::msleep(1);
    thread.Post([&] { order.push_back("posted"); });
    int answer = 0;
    // Blocks the worker until the UI thread has run the step, so `answer` is 42 before the next
    // Post copies it. That copy is needed because the local may be gone when the posted step runs.
    thread.Synchronize([&] { answer = 42; });
    thread.Post([&, answer] { order.push_back("answer" + std::to_string(answer)); });
  };
  thread.OnFinishAll = [&] {
    QCOMPARE(QThread::currentThread(), uiThread);
    order.push_back("finish");
  };
  QVERIFY(thread.Execute());
  QVERIFY(thread.Running());
  QVERIFY(!thread.Execute());  // one thread at a time
  release = true;
  // QTRY_VERIFY turns the event loop while it waits, which lets the posted and synchronized steps
  // run. A plain blocking wait here would leave the worker stuck in Synchronize.
  QTRY_VERIFY(!thread.Running());
  QVERIFY(executeThread != uiThread);
  const std::vector<std::string> expected{"begin", "posted", "answer42", "finish"};
  // `order` needs no lock because only steps on the UI thread write to it. Posted steps keep their
  // order, and the finish comes after the last of them.
  QCOMPARE(order, expected);
  QVERIFY(thread.Execute());  // free again
  QTRY_VERIFY(!thread.Running());
}

void WidgetsTest::threadDestructionReleasesAWaitingWorker() {
  auto thread = std::make_unique<ui::TJvThread>();
  // Tells the main thread that the worker has started; `answered` starts at -1 so that a
  // Synchronize that never returned differs from one that returned false (0).
  std::atomic<bool> entered{false};
  std::atomic<int> answered{-1};
  bool stepRan = false;
  thread->OnExecute = [&] {
    entered = true;
    answered = thread->Synchronize([&] { stepRan = true; }) ? 1 : 0;
  };
  QVERIFY(thread->Execute());
  while (!entered) QThread::msleep(1);  // no event processing: the step cannot run
  // `entered` is set just before Synchronize, so this gives the worker time to be really waiting
  // inside it.
  QThread::msleep(20);
  thread.reset();  // must not wait forever for the worker
  // Reading the result right after the reset relies on the destructor having waited for the worker
  // to end; the abandoned Synchronize reports false.
  QCOMPARE(answered.load(), 0);
  // Gives a step left in the queue its chance to run; it must have been dropped together with the
  // thread object.
  QCoreApplication::processEvents();
  QVERIFY(!stepRan);
}

void WidgetsTest::messageServiceAnswersThroughTheResponder() {
  std::vector<ui::MessageRequest> asked;
  ui::MessageService::SetResponder([&](const ui::MessageRequest& r) {
    asked.push_back(r);
    // No to the YesNo question and Ok to everything else, which makes YesNo return false and
    // OkCancel return true below.
    return r.Kind == ui::MessageKind::YesNo ? ui::MessageAnswer::No : ui::MessageAnswer::Ok;
  });
  ui::MessageService::Warning(nullptr, "w");
  QVERIFY(!ui::MessageService::YesNo(nullptr, "q"));
  QVERIFY(ui::MessageService::OkCancel(nullptr, "o"));
  ui::MessageService::Information(nullptr, "i");
  // The responder captures the local `asked`, so it must not stay installed after this function
  // returns.
  ui::MessageService::SetResponder({});
  QCOMPARE(asked.size(), std::size_t(4));
  QCOMPARE(asked[0].Kind, ui::MessageKind::Warning);
  QCOMPARE(asked[1].Text, QString("q"));
  QCOMPARE(asked[3].Kind, ui::MessageKind::Information);
}

// The save dialog drawn by Qt: a folder's kind is "폴더" (Qt's catalogue has it in English),
// a file's is its extension, and the date column is as wide as its text.
void WidgetsTest::fileDialogNamesKindsInKoreanAndShowsWholeDates() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir("sub"));
  QFile file(dir.filePath("report.txt"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  QFileDialog dialog;
  // A native dialog would have no Qt child widgets, and the tree view looked up below would not be
  // found.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  ui::PrepareFileDialog(dialog);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setDirectory(dir.path());
  dialog.show();
  auto* details = dialog.findChild<QTreeView*>("treeView");
  QVERIFY(details);
  // Qt's file model reads the folder in the background, so the two entries, sub and report.txt,
  // appear only after some turns of the event loop.
  QTRY_COMPARE(details->model()->rowCount(details->rootIndex()), 2);
  QStringList kinds;
  for (int row = 0; row < 2; ++row)
    kinds << details->model()->index(row, 2, details->rootIndex()).data().toString();
  // Sorted so that the check does not depend on whether the dialog lists folders first; Latin
  // letters sort before Hangul, which puts the file's kind in front.
  kinds.sort();
  QCOMPARE(kinds, (QStringList{QString("TXT ") + QString::fromUtf8("파일"), QString::fromUtf8("폴더")}));
  const QModelIndex date = details->model()->index(0, 3, details->rootIndex());
  QVERIFY(!date.data().toString().isEmpty());
  // Retried because the column may get its width only after the rows have been loaded; a narrower
  // column would cut the date short.
  QTRY_VERIFY(details->header()->sectionSize(3) >=
              QFontMetrics(details->font()).horizontalAdvance(date.data().toString()));
}

QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
