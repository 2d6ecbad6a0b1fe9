// The file scan window on simulated machines: the search of a whole volume and of a folder
// (the browser answered, a root refused), the filter warnings and settings, the size boxes,
// the year lists, a stopped search, and the file bad-sector scan of a volume whose disk has a
// bad sector inside one file.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <ctime>

#include "platform/backend.h"
#include "tests/ui/ui_fixture.h"
#include "ui/unit3.h"
#include "ui/unit3_texts.h"
#include "ui/unit4.h"
#include "ui/widgets/cgauge.h"

using uitest::U;

namespace {

// A disk whose partition starts at sector 2048 with 8 sectors a cluster: LBA = 2048 + 8 x LCN.
// bad.bin's first cluster run holds the bad sector 2850; tiny.txt has no extents (resident).
const char* const kScanMachine = R"json({
  "disks": [{
    "path": "\\\\?\\scsi#disk&ven_test&prod_disk&rev_1.0#4&1&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
    "sizeSectors": 200000,
    "layout": {"partitions": [{"startSector": 2048, "sectors": 100000}]},
    "badSectors": [2850]
  }],
  "volumes": [{
    "letter": "C", "disk": 0, "partition": 1, "fileSystem": "NTFS", "bytesPerCluster": 4096,
    "files": [
      {"path": "\\docs\\bad.bin", "size": 16384, "lastWriteTime": 1107129600, "extents": [{"lcn": 100, "clusters": 4}]},
      {"path": "\\docs\\clean.bin", "size": 81920, "lastWriteTime": 1107129600, "extents": [{"lcn": 500, "clusters": 20}]},
      {"path": "\\tiny.txt", "size": 10, "lastWriteTime": 1107129600}
    ]}]
})json";

// Many folders of small files: a walk long enough to be stopped midway.
std::string ManyFilesMachine() {
  // Writes 400 folders of 50 files, 20000 in all, as JSON objects joined by commas; the empty
  // check keeps a comma off the front. The raw and the plain literal both put two backslashes into
  // the text, which JSON reads as one, so the first path is \d0\f0.txt.
  std::string files;
  for (int d = 0; d < 400; ++d)
    for (int f = 0; f < 50; ++f)
      files += (files.empty() ? "" : ",") + std::string(R"({"path": "\\d)") + std::to_string(d) + "\\\\f" +
               std::to_string(f) + R"(.txt", "size": 100})";
  return R"({"volumes": [{"letter": "C", "fileSystem": "NTFS", "totalBytes": 1073741824, "freeBytes": 536870912,
             "files": [)" + files + "]}]}";
}

// kScanMachine's disk with `unplaced` files whose place cannot be known (no extents) listed
// before the one file on the bad sector.
std::string UnplacedFilesMachine(int unplaced) {
  std::string files;
  // Each of these entries may end with a comma because the entry for bad.bin follows them whatever
  // the count, even 0.
  for (int i = 0; i < unplaced; ++i)
    files += R"({"path": "\\a\\u)" + std::to_string(i) + R"(.txt", "size": 10},)";
  // LCN 100 begins at LBA 2048 + 8 x 100 = 2848 and four clusters cover 32 sectors, 2848 to 2879,
  // so the bad sector 2850 lies inside the file. Moving the partition, the cluster size or the
  // extent means working this out again.
  files += R"({"path": "\\z\\bad.bin", "size": 16384, "extents": [{"lcn": 100, "clusters": 4}]})";
  return R"({"disks": [{
    "path": "\\\\?\\scsi#disk&ven_test&prod_disk&rev_1.0#4&1&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
    "sizeSectors": 200000, "layout": {"partitions": [{"startSector": 2048, "sectors": 100000}]},
    "badSectors": [2850]}],
  "volumes": [{"letter": "C", "disk": 0, "partition": 1, "fileSystem": "NTFS", "bytesPerCluster": 4096,
    "files": [)" + files + "]}]}";
}

// Answers the search question with `answer` and every other box with OK.
struct Answers {
  // The responder is shared by the whole program and keeps a pointer to this object, so the object
  // must outlive every box that can still appear, and only one such recorder can be in force at a
  // time.
  explicit Answers(ui::MessageAnswer question) {
    ui::MessageService::SetResponder([this, question](const ui::MessageRequest& r) {
      messages.push_back(r);
      return r.Kind == ui::MessageKind::YesNoCancel ? question : ui::MessageAnswer::Ok;
    });
  }
  ~Answers() { ui::MessageService::SetResponder({}); }
  // A copy would not be the object the responder writes to, and its destructor would remove the
  // responder while the first one still needs it.
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;
  // Gives the texts in the order the boxes appeared, so a test can compare the whole list and so
  // catch an extra or a repeated box as well as a lacking one.
  [[nodiscard]] QStringList Texts(ui::MessageKind kind) const {
    QStringList out;
    for (const auto& m : messages)
      if (m.Kind == kind) out << m.Text;
    return out;
  }
  std::vector<ui::MessageRequest> messages;
};

struct Window {
  // The form gets its drive letter before it is shown, so the showing already works on volume C.
  explicit Window(std::unique_ptr<platform::Machine> m) : machine(std::move(m)), form(*machine) {
    form.SetLetter('C');
    form.show();
  }
  // Must stay declared before the form, which holds on to this machine by reference: members are
  // built in this order and destroyed in reverse, so the machine is there for the form's whole
  // life, its destructor included.
  std::unique_ptr<platform::Machine> machine;
  ui::TForm3 form;

  // "검사", then waits for the worker's finish step.
  void Search() {
    // The same button starts and stops, so this may be called only while no search runs. The
    // question comes up inside the click, which is why the tests set up their Answers beforehand.
    form.SpeedButton4Click();
    // The wait keeps handling events, which lets the window go on working while the worker runs; a
    // plain sleep here would hold up the window's own thread.
    QTRY_VERIFY_WITH_TIMEOUT(!form.Searching(), 20000);
    QCOMPARE(form.SpeedButton4->text(), U(ui::texts::kSearch));
    QCOMPARE(form.Panel7->size(), ui::TForm3::kOverlayHidden);
  }
  void UseFilters() {
    // A click toggles the box, so this is for a window whose filters are still off; a second call
    // would switch them off again.
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    QVERIFY(form.PageControl2->isVisible());
    QVERIFY(form.PageControl2->isEnabled());
  }
};

std::unique_ptr<platform::Machine> Demo() { return platform::LoadDemoMachine(); }

// Shown one-line labels whose text is wider than their box.
QStringList LabelsCutShort(const QWidget& window) {
  QStringList cut;
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    // A label on a tab page that is not current counts as not visible and is passed over, so a
    // caller has to bring each page to the front and measure again. Wrapped labels are left out
    // because their text may take several lines.
    if (!label->isVisibleTo(&window) || label->text().isEmpty() || label->wordWrap()) continue;
    const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
    if (needed > label->contentsRect().width())
      cut << QString("%1 '%2' needs %3, has %4").arg(label->objectName(), label->text()).arg(needed).arg(label->contentsRect().width());
  }
  return cut;
}

}  // namespace

// Qt Test runs the private slots as tests, with initTestCase once before them. Each test builds
// its own machine and windows, so none depends on what another left behind.
class Unit3Test : public QObject {
  Q_OBJECT

 private slots:
  // Comes before the first window, since the label widths measured later depend on the fonts in
  // use.
  void initTestCase() { uitest::UseProgramFonts(); }

  void openedFromThePreviewPage() {
    auto machine = Demo();
    ui::TForm1 form1(*machine);
    ui::TForm3 form3(*machine, &form1);
    form1.SetFileScanWindow([&form3](bool) { form3.ShowModalFor(); });
    form1.show();
    uitest::MessageRecorder recorder;
    recorder.answer = ui::MessageAnswer::All;
    form1.StartFileScanTask('C');
    form1.RadioGroup3->SetItemIndex(0);
    bool shown = false;
    bool minimised = false;
    // Queued before Next() because that call does not return until the file scan window closes.
    // The timer fires inside the modal window's event loop, notes the state of both windows and
    // then closes the modal one, which lets Next() go on.
    QTimer::singleShot(0, &form3, [&] {
      shown = form3.isVisible();
      minimised = form1.isMinimized();
      QCOMPARE(form3.Letter(), 'C');
      QVERIFY(!form3.PageControl2->isVisible());
      QTest::mouseClick(form3.CloseButton, Qt::LeftButton);
    });
    // Blocks until the queued step above has closed the window, so both flags are set by the time
    // they are checked. Afterwards the first window must be restored and its wizard back on the
    // first page.
    form1.JvWizard1->Next();
    QVERIFY(shown);
    QVERIFY(minimised);
    QVERIFY(!form3.isVisible());
    QVERIFY(!form1.isMinimized());
    QCOMPARE(form1.JvWizard1->ActivePageIndex(), 0);
  }

  void layoutAndActivation() {
    Window w(Demo());
    QCOMPARE(w.form.size(), QSize(634, 477));
    QCOMPARE(w.form.PageControl2->count(), 6);
    QCOMPARE(w.form.PageControl2->tabText(5), U("경로"));
    QVERIFY(!w.form.PageControl2->isVisible());
    QVERIFY(!w.form.CheckBox1->isChecked());
    QCOMPARE(w.form.Panel7->size(), ui::TForm3::kOverlayHidden);
    QCOMPARE(w.form.ListView1->headerItem()->text(1), U("파일이름/경로"));
    QCOMPARE(w.form.ListView1->columnWidth(1), 350);
    QCOMPARE(w.form.ComboBox2->currentText(), U("동일[=]"));
    QCOMPARE(w.form.ComboBox4->currentText(), QString("2005"));
    QCOMPARE(w.form.ComboBox7->currentText(), QString("2006"));
    // The year lists run from 1980 to this year.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900, so 125 stands for 2025.
    const QString thisYear = QString::number(local.tm_year + 1900);
    for (QComboBox* years : {w.form.ComboBox4, w.form.ComboBox7}) {
      QCOMPARE(years->itemText(0), QString("1980"));
      QCOMPARE(years->itemText(years->count() - 1), thisYear);
    }
    QCOMPARE(w.form.ComboBox6->count(), 31);
    // Saving a picture does not create folders, so the folder has to exist first.
    QVERIFY(QDir().mkpath(DRVPROBE_BINARY_DIR "/screenshots"));
    w.form.grab().save(DRVPROBE_BINARY_DIR "/screenshots/form3.png");
    w.UseFilters();
    w.form.grab().save(DRVPROBE_BINARY_DIR "/screenshots/form3-filters.png");
    // Opens the search overlay by hand, with no search running, to get its picture with a long
    // folder name; it is hidden again before the labels are measured.
    w.form.Panel7->resize(ui::TForm3::kOverlayShown);
    w.form.Panel7->show();
    w.form.Label12->setText("C:\\Program Files\\Common Files\\Microsoft Shared\\VGX");
    w.form.grab().save(DRVPROBE_BINARY_DIR "/screenshots/form3-search.png");
    w.form.Panel7->resize(ui::TForm3::kOverlayHidden);
    w.form.Panel7->hide();
    QCOMPARE(w.form.Label2->text(), U("파일시스템 : NTFS"));
    // Only the current page's labels are visible to the check, so each tab is selected in turn.
    for (int tab = 0; tab < w.form.PageControl2->count(); ++tab) {
      w.form.PageControl2->setCurrentIndex(tab);
      QCOMPARE(LabelsCutShort(w.form), QStringList());
    }
    ui::TForm4 form4;  // created, never shown
    QCOMPARE(form4.ListView1->headerItem()->text(1), QString("LBA (LogicalBlockAddress)"));
    QVERIFY(!form4.isVisible());
  }

  void searchAllFilesOfTheDemoVolume() {
    Window w(Demo());
    Answers answers(ui::MessageAnswer::Yes);
    w.Search();
    QCOMPARE(answers.Texts(ui::MessageKind::YesNoCancel), QStringList{U(ui::texts::kAskAllFiles)});
    QCOMPARE(w.form.LastSearchOutcome(), search::SearchOutcome::Completed);
    QCOMPARE(w.form.Label7->text(), QString("5"));
    QCOMPARE(w.form.Engine().AllFiles.size(), 5u);
    QCOMPARE(w.form.Engine().AllFiles.front().Ext, std::string("EXE"));  // sorted by extension
  }

  void searchAFolderAfterTheRootIsRefused() {
    Window w(Demo());
    // No to the question leads to the folder browser instead of a search of the whole volume.
    Answers answers(ui::MessageAnswer::No);
    std::vector<std::string> offered;
    QStringList titles;
    w.form.FolderBrowser.Respond = [&](const ui::TFolderBrowser& b) -> std::optional<std::string> {
      offered.push_back(b.Root);
      titles << b.Title;
      // The path is recorded before this line, so the size is 1 on the first call and the root is
      // returned. That brings the warning and a second browser, which gets the folder, with a
      // small drive letter.
      return offered.size() == 1 ? "C:\\" : "c:\\WINDOWS\\";
    };
    w.Search();
    QCOMPARE(offered, (std::vector<std::string>{"C:\\", "C:\\"}));
    QCOMPARE(titles, (QStringList{U(ui::texts::kBrowserTitle), U(ui::texts::kBrowserTitle)}));
    QCOMPARE(answers.Texts(ui::MessageKind::Warning), QStringList{U(ui::texts::kRootChosen)});
    QCOMPARE(w.form.Label7->text(), QString("2"));
    // rfind from position 0 tests for a prefix. The folder was given as c:\WINDOWS\, yet the files
    // found carry the capital letter.
    for (const auto& file : w.form.Engine().AllFiles) QVERIFY(file.Dir.str().rfind("C:\\WINDOWS\\", 0) == 0);

    // Cancelled browser, and a folder of another volume: nothing is searched.
    w.form.FolderBrowser.Respond = [](const ui::TFolderBrowser&) -> std::optional<std::string> { return "D:\\x"; };
    // The question is again answered No, and the browser now gives a folder on D: while the window
    // is set to C:. No worker starts, so the state can be checked straight after the click without
    // waiting.
    w.form.SpeedButton4Click();
    QVERIFY(!w.form.Searching());
    QCOMPARE(w.form.SpeedButton4->text(), U(ui::texts::kSearch));
    QCOMPARE(w.form.Panel7->size(), ui::TForm3::kOverlayHidden);
  }

  void filterWarningsAndSettings() {
    Window w(Demo());
    Answers answers(ui::MessageAnswer::Yes);
    w.UseFilters();
    w.form.SpeedButton4Click();  // no filter chosen
    QCOMPARE(answers.Texts(ui::MessageKind::Warning), QStringList{U(ui::texts::kNoFilter)});
    QVERIFY(answers.Texts(ui::MessageKind::YesNoCancel).isEmpty());
    QCOMPARE(w.form.Panel7->size(), ui::TForm3::kOverlayHidden);

    // An extension list built with "추가", and a size filter whose box is empty (no value).
    QTest::keyClicks(w.form.Edit3, "exe");
    // Return adds the extension and empties the box; were the text left there, the next entry
    // would read exea/b.
    QTest::keyClick(w.form.Edit3, Qt::Key_Return);
    QTest::keyClicks(w.form.Edit3, "a/b");
    w.form.SpeedButton5Click();
    QCOMPARE(w.form.cbo_FKind->text(), QString("exe;a/b"));
    w.form.Chk_FileExt->setChecked(true);
    w.form.Chk_FileSize->setChecked(true);
    const auto settings = w.form.FilterSettings();
    QCOMPARE(settings.ExtPattern, std::string("exe;a/b"));
    QCOMPARE(settings.SizeFrom, std::string());
    w.Search();
    QCOMPARE(answers.Texts(ui::MessageKind::YesNoCancel), QStringList{U(ui::texts::kAskFiltered)});
    QCOMPARE(answers.Texts(ui::MessageKind::Error), QStringList{});
    // The filters do not shorten the engine's list, which still holds all five files; the label
    // counts only the ones that match.
    QCOMPARE(w.form.Engine().AllFiles.size(), 5u);
    QCOMPARE(w.form.Label7->text(), QString("2"));  // the two .exe files: the empty size box keeps all
  }

  void sizeBoxes() {
    Window w(Demo());
    uitest::MessageRecorder recorder;
    w.UseFilters();
    w.form.PageControl2->setCurrentIndex(2);
    // The slash and the colon are the characters just before 0 and just after 9, so they test both
    // ends of the digit range. 1234 bytes are 1234 / 1024 = 1.205, shown as 1.2KB.
    QTest::keyClicks(w.form.Edit4, "12/:a34");
    QCOMPARE(w.form.Edit4->text(), QString("1234"));
    QCOMPARE(w.form.Label35->text(), QString("1.2KB"));
    for (int i = 0; i < 4; ++i) QTest::keyClick(w.form.Edit4, Qt::Key_Backspace);
    QCOMPARE(w.form.Edit4->text(), QString());
    QCOMPARE(w.form.Label35->text(), QString());  // an empty box has no value
    QVERIFY(recorder.messages.empty());
    // Fourteen digits are typed and the box keeps the first twelve.
    QTest::keyClicks(w.form.Edit4, "12345678901234");
    QCOMPARE(w.form.Edit4->text(), QString("123456789012"));

    QVERIFY(!w.form.Edit5->isVisibleTo(&w.form));
    // The keys go to the box while it is hidden; choosing the range must show it empty, with no
    // leftover upper limit.
    QTest::keyClicks(w.form.Edit5, "99");
    w.form.ComboBox2->setCurrentIndex(3);  // "범위[~]"
    QVERIFY(w.form.Edit5->isVisible());
    QCOMPARE(w.form.Edit5->text(), QString());
    w.form.PageControl2->setCurrentIndex(4);
    QVERIFY(!w.form.ComboBox9->isVisible());
    w.form.ComboBox3->setCurrentIndex(3);
    QVERIFY(w.form.ComboBox9->isVisible());
  }

  void stoppedSearchShowsWhatWasFound() {
    Window w(platform::sim::SimMachine::FromJsonText(ManyFilesMachine(), "many.json"));
    Answers answers(ui::MessageAnswer::Yes);
    w.form.SpeedButton4Click();
    QVERIFY(w.form.Searching());
    QCOMPARE(w.form.SpeedButton4->text(), U(ui::texts::kStop));
    QCOMPARE(w.form.Panel7->size(), ui::TForm3::kOverlayShown);
    // The button and the overlay go back at once, but the worker may still be on its way out, so
    // Searching() and not the caption tells when the search is over.
    w.form.SpeedButton4Click();  // "정지"
    QCOMPARE(w.form.SpeedButton4->text(), U(ui::texts::kSearch));
    QCOMPARE(w.form.Panel7->size(), ui::TForm3::kOverlayHidden);
    // If this press started another walk, the question would appear twice; the count of one at the
    // end shows that it did not.
    w.form.SpeedButton4Click();  // ignored until the stopped walk has ended
    QTRY_VERIFY_WITH_TIMEOUT(!w.form.Searching(), 20000);
    QCOMPARE(w.form.LastSearchOutcome(), search::SearchOutcome::Stopped);
    const auto found = w.form.Engine().AllFiles.size();
    // The machine has 400 x 50 = 20000 files, so fewer means that the walk was cut short. The list
    // is read only after the worker has ended.
    QVERIFY(found < 20000);
    QCOMPARE(w.form.Label7->text(), QString::number(found));
    QCOMPARE(answers.Texts(ui::MessageKind::YesNoCancel).size(), 1);
  }

  void closingOrDestroyingDuringASearch() {
    // Declared outside both blocks so that the responder outlives both windows and their workers.
    Answers answers(ui::MessageAnswer::Yes);
    {
      Window w(platform::sim::SimMachine::FromJsonText(ManyFilesMachine(), "many.json"));
      w.form.SpeedButton4Click();
      QTest::mouseClick(w.form.CloseButton, Qt::LeftButton);  // "X": stops the search, closes once it ended
      QTRY_VERIFY_WITH_TIMEOUT(!w.form.isVisible(), 20000);
      QVERIFY(!w.form.Searching());
    }
    {
      Window w(platform::sim::SimMachine::FromJsonText(ManyFilesMachine(), "many.json"));
      w.form.SpeedButton4Click();
      QVERIFY(w.form.Searching());
    }  // the window goes while its worker runs
  }

  void fileScanListsTheFileOnTheBadSector() {
    Window w(platform::sim::SimMachine::FromJsonText(kScanMachine, "scan.json"));
    Answers answers(ui::MessageAnswer::Yes);
    w.form.SpeedButton1Click();  // nothing listed yet
    QCOMPARE(answers.Texts(ui::MessageKind::Information), QStringList{U(ui::texts::kNoFilesYet)});
    QVERIFY(!w.form.FileScanRunning());

    w.Search();
    QCOMPARE(w.form.Label7->text(), QString("3"));
    w.form.SpeedButton1Click();
    QVERIFY(w.form.FileScanRunning());
    QCOMPARE(w.form.SpeedButton1->text(), U(ui::texts::kStop));
    QVERIFY(!w.form.SpeedButton4->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w.form.FileScanRunning(), 20000);
    QCOMPARE(w.form.SpeedButton1->text(), U(ui::texts::kFileScanStart));

    // Three files are scanned but two rows appear: clean.bin covers LBA 6048 to 6207, has no bad
    // sector and gets no row.
    QCOMPARE(w.form.ListView1->topLevelItemCount(), 2);
    // Keyed by path, so the check does not depend on the order of the rows.
    QMap<QString, QStringList> rows;
    for (int i = 0; i < 2; ++i) {
      const auto* row = w.form.ListView1->topLevelItem(i);
      rows[row->text(1)] = {row->text(2), row->text(3)};
    }
    QCOMPARE(rows.value("C:\\docs\\bad.bin"), (QStringList{"2850", U("배드섹터")}));
    QCOMPARE(rows.value("C:\\tiny.txt"), (QStringList{"", U("검사못함")}));
    // bad.bin and clean.bin count as checked, while tiny.txt, which has no extents, is counted
    // apart in the brackets. The gauge still reaches 100, as it covers the files that could not be
    // checked too.
    QCOMPARE(w.form.Label13->text(), U(ui::texts::kCheckedCaption) + "2" + U(" (검사못함 1)"));
    QCOMPARE(w.form.Label14->text(), U(ui::texts::kWithBadCaption) + "1");
    QCOMPARE(w.form.Label9->text(), QString("3"));
    QCOMPARE(w.form.CGauge1->PercentDone(), 100);
    QVERIFY(w.form.RichEdit1->toPlainText().contains("C:\\docs\\bad.bin"));
    QVERIFY(answers.Texts(ui::MessageKind::Warning).isEmpty());

    // A new search does not show the last scan's figures.
    w.Search();
    QCOMPARE(w.form.Label13->text(), U(ui::texts::kCheckedCaption));
    QCOMPARE(w.form.Label14->text(), U(ui::texts::kWithBadCaption));
    QCOMPARE(w.form.Label9->text(), QString("0"));
  }

  // Thousands of files that cannot be placed end faster than a window can show them one by
  // one: the one bad file still heads the list, the others follow greyed, the kind column
  // shows without scrolling, and the log keeps only its latest lines.
  void badFilesHeadTheResultsOfManyUnplacedFiles() {
    // Kept above the 5000 lines allowed to the log below, so that the limit has something to cut.
    constexpr int kUnplaced = 6000;
    Window w(platform::sim::SimMachine::FromJsonText(UnplacedFilesMachine(kUnplaced), "unplaced.json"));
    Answers answers(ui::MessageAnswer::Yes);
    w.Search();
    w.form.SpeedButton1Click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.form.FileScanRunning(), 60000);
    QCOMPARE(w.form.ListView1->topLevelItemCount(), kUnplaced + 1);
    // The bad file is the last one in the machine's list and its folder sorts last too, so it can
    // head the rows only by its result.
    const auto* first = w.form.ListView1->topLevelItem(0);
    QCOMPARE(first->text(1), QString("C:\\z\\bad.bin"));
    QCOMPARE(first->text(3), U("배드섹터"));
    const auto* last = w.form.ListView1->topLevelItem(kUnplaced);
    QCOMPARE(last->text(3), U("검사못함"));
    QVERIFY(last->foreground(1).color() != first->foreground(1).color());
    const QHeaderView* header = w.form.ListView1->header();
    // The position takes any sideways scrolling into account, so this asks whether the right edge
    // of the kind column lies within the visible area.
    QVERIFY(header->sectionViewportPosition(3) + header->sectionSize(3) <= w.form.ListView1->viewport()->width());
    QCOMPARE(w.form.Label13->text(), U(ui::texts::kCheckedCaption) + "1" + U(" (검사못함 %1)").arg(kUnplaced));
    QCOMPARE(w.form.Label14->text(), U(ui::texts::kWithBadCaption) + "1");
    QVERIFY(w.form.RichEdit1->document()->blockCount() <= 5000);
    // The closing line must survive the limit, so it is the oldest lines that are dropped.
    QVERIFY(w.form.RichEdit1->toPlainText().endsWith(U("파일검사 완료")));
    QVERIFY(LabelsCutShort(w.form).isEmpty());
  }
};

// Supplies main() with the application object that the widgets need. The class with Q_OBJECT is
// defined in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(Unit3Test)
#include "unit3_test.moc"
