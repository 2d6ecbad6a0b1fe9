// TForm1: the scan range page. The request is exact 64-bit sector numbers; the sliders
// cover the whole range of the drive, a pixel standing for many sectors on a large one.
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTimer>

#include "ui/unit1.h"
#include "ui/widgets/jv_tracker.h"
#include "ui/widgets/jv_wizard.h"
#include "ui/widgets/message_service.h"
#include "ui/widgets/radio_group.h"
#include "ui/qt_text.h"

namespace ui {
namespace {


const QColor kInactiveCaption(191, 205, 219);  // thumb of a slider that can be used
const QColor kSilver(192, 192, 192);           // thumb of a slider that cannot

constexpr const char* kFieldsNotNumbers = "\n시작섹터와 종료섹터를 숫자로 입력해 주세요!";
constexpr const char* kStartPastEnd = "\n시작섹터가 종료섹터보다 큽니다.\n\n검사영역을 다시 지정해 주세요!";
constexpr const char* kNothingToScan = "\n검사할 섹터가 없습니다.\n\n검사영역을 다시 지정해 주세요!";
constexpr const char* kDriveListChanged =
    "\n드라이브 목록이 바뀌어 선택이 취소되었습니다.\n\n'이전' 버튼을 눌러 드라이브를 다시 선택해 주세요!";
constexpr const char* kScanWindowMissing = "\n배드섹터 검사 창은 이 버전에 아직 포함되어 있지 않습니다.";

// A sector counts as 512 bytes, so 2048 sectors give 1.0. The count becomes a double before it is
// multiplied, which keeps a huge sector number from overflowing 64 bits.
double Megabytes(std::int64_t sectors) { return static_cast<double>(sectors) * 512.0 / 1048576.0; }

// Sets both bounds in the order the slider accepts them.
void SetBounds(TJvTracker* tracker, std::int64_t minimum, std::int64_t maximum) {
  // The minimum must not pass the maximum in between the two calls. Going from 0..100 to 500..900
  // the maximum is raised first; going from 500..900 to 0..100 the minimum is lowered first.
  if (minimum >= tracker->Maximum()) {
    tracker->SetMaximum(maximum);
    tracker->SetMinimum(minimum);
  } else {
    tracker->SetMinimum(minimum);
    tracker->SetMaximum(maximum);
  }
}

// QLineEdit::setText moves the cursor to the end and drops the selection, so an unchanged value is
// not written again. The timer and the mouse handler call this over and over.
void SetFieldText(QLineEdit* edit, std::int64_t value) {
  const QString text = QString::number(value);
  if (edit->text() != text) edit->setText(text);
}

}  // namespace

void TForm1::BuildRangePage() {
  Panel3 = new QLabel(U("검사할 드라이브 :"), wPage4);
  Panel3->setObjectName("Panel3");
  Panel3->setGeometry(8, 76, 604, 20);
  GroupBox1 = new QGroupBox(U(" 검사영역 "), wPage4);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 98, 604, 226);
  RadioGroup2 = new TRadioGroup(U(" 검사범위 설정 "),
                                {U("전체영역 검사하기(기본값)"), U("검사영역 지정하기(부분)")}, 2, GroupBox1);
  RadioGroup2->setObjectName("RadioGroup2");
  RadioGroup2->setGeometry(10, 18, 584, 44);
  // Item 0 is chosen before OnClick is attached: RadioGroup2Click uses the sliders, the fields and
  // the check box, which are created further down.
  RadioGroup2->SetItemIndex(0);
  RadioGroup2->OnClick = [this] { RadioGroup2Click(); };
  Panel4 = new QLabel(U("선택된 검사범위 : 시작 ~ 종료"), GroupBox1);
  Panel4->setObjectName("Panel4");
  Panel4->setGeometry(10, 68, 584, 22);
  Panel4->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  Label8 = new QLabel(U("시작섹터 : "), GroupBox1);
  Label8->setGeometry(10, 102, 66, 18);
  JvTracker1 = new TJvTracker(GroupBox1);
  JvTracker1->setObjectName("JvTracker1");
  JvTracker1->move(78, 103);
  Edit2 = new QLineEdit("0", GroupBox1);
  Edit2->setObjectName("Edit2");
  Edit2->setGeometry(466, 100, 128, 22);
  Label9 = new QLabel(U("종료섹터 : "), GroupBox1);
  Label9->setGeometry(10, 134, 66, 18);
  JvTracker2 = new TJvTracker(GroupBox1);
  JvTracker2->setObjectName("JvTracker2");
  JvTracker2->move(78, 135);
  Edit3 = new QLineEdit("0", GroupBox1);
  Edit3->setObjectName("Edit3");
  Edit3->setGeometry(466, 132, 128, 22);
  CheckBox1 = new QCheckBox(U("직접수치입력"), GroupBox1);
  CheckBox1->setObjectName("CheckBox1");
  CheckBox1->setGeometry(78, 164, 160, 20);
  Panel6 = new QLabel(U("수정된 검사범위 : 시작 ~ 종료"), GroupBox1);
  Panel6->setObjectName("Panel6");
  Panel6->setGeometry(10, 192, 584, 22);
  Panel6->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  // The page starts with the whole range chosen, so the sliders, fields and check box begin
  // locked. RadioGroup2Click unlocks the sliders and the check box, and CheckBox1Click the fields.
  for (TJvTracker* tracker : {JvTracker1, JvTracker2}) {
    tracker->setEnabled(false);
    tracker->SetThumbColor(kSilver);
  }
  JvTracker1->OnChangedValue = [this](std::int64_t value) { JvTracker1ChangedValue(value); };
  JvTracker2->OnChangedValue = [this](std::int64_t value) { JvTracker2ChangedValue(value); };
  // Only digits; the validator also keeps pasted text out.
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  for (QLineEdit* edit : {Edit2, Edit3}) {
    edit->setEnabled(false);
    edit->setValidator(digits);
    // 19 digits is the length of the largest signed 64-bit number, 9223372036854775807.
    edit->setMaxLength(19);
    edit->installEventFilter(this);
  }
  CheckBox1->setEnabled(false);
  // The clicked signal comes from the user alone, unlike toggled. RadioGroup2Click can therefore
  // uncheck the box without running CheckBox1Click, which would start Timer1.
  connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
  // Without tracking, Qt reports moves only while a button is held. These moves are what makes
  // GroupBox1MouseMove check the typed numbers.
  for (QWidget* area : std::initializer_list<QWidget*>{GroupBox1, Panel6, CheckBox1}) {
    area->setMouseTracking(true);
    area->installEventFilter(this);
  }
}

// Returning true swallows the event. That happens just to key presses that Edit2KeyPress refuses;
// a mouse move triggers the check of the typed numbers and then goes on to its widget as usual.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == Edit2 || watched == Edit3))
    return Edit2KeyPress(static_cast<QKeyEvent*>(event));
  if (event->type() == QEvent::MouseMove && (watched == GroupBox1 || watched == Panel6 || watched == CheckBox1))
    GroupBox1MouseMove();
  return QWidget::eventFilter(watched, event);
}

// True means the key is dropped before the field sees it: "7" returns false and is typed, "a"
// returns true and vanishes.
bool TForm1::Edit2KeyPress(QKeyEvent* event) {
  // Digits and backspace are typed; every other character is dropped. Keys without a
  // character (arrows, Delete, Home) and shortcuts keep working.
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) return false;
  // Ctrl+V passes here, so pasted text is left to the validator.
  if (event->modifiers() & Qt::ControlModifier) return false;
  const QString text = event->text();
  if (text.isEmpty()) return false;
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return false;
  return true;
}

// Fills the page from StartSector and EndSector. Each slider gets its bounds before its value,
// because the old bounds may belong to another drive. An end of 2097152 is shown as 1024.0MB.
void TForm1::wPage4EnterPage() {
  Panel4->setText(U("시작[%1][%2MB] ~ 종료[%3][%4MB]")
                      .arg(StartSector)
                      .arg(Megabytes(StartSector), 0, 'f', 1)
                      .arg(EndSector)
                      .arg(Megabytes(EndSector), 0, 'f', 1));
  SetBounds(JvTracker1, StartSector, EndSector);
  JvTracker1->SetValue(StartSector);
  Edit2->setText(QString::number(StartSector));
  SetBounds(JvTracker2, StartSector, EndSector);
  JvTracker2->SetValue(EndSector);
  Edit3->setText(QString::number(EndSector));
}

// A tick after leaving would go on moving the sliders and rewriting the fields of a page that is
// no longer shown.
void TForm1::wPage4ExitPage() { Timer1->stop(); }

// Switches between the whole range and a partial one. Either way the sliders return to the full
// range and the fields are locked, so an earlier partial choice is not carried over.
void TForm1::RadioGroup2Click() {
  if (RadioGroup2->ItemIndex() == 1) {
    for (TJvTracker* tracker : {JvTracker1, JvTracker2}) {
      tracker->SetThumbColor(kInactiveCaption);
      tracker->setEnabled(true);
    }
    CheckBox1->setEnabled(true);
    CheckBox1->setChecked(false);
  } else {
    Timer1->stop();
    for (TJvTracker* tracker : {JvTracker1, JvTracker2}) {
      tracker->setEnabled(false);
      tracker->SetThumbColor(kSilver);
    }
    CheckBox1->setEnabled(false);
    CheckBox1->setChecked(false);
    // The whole range, also when numbers were typed before: the fields make the request.
    SetFieldText(Edit2, StartSector);
    SetFieldText(Edit3, EndSector);
  }
  Edit2->setEnabled(false);
  Edit3->setEnabled(false);
  SetBounds(JvTracker1, StartSector, EndSector);
  JvTracker1->SetValue(StartSector);
  SetBounds(JvTracker2, StartSector, EndSector);
  JvTracker2->SetValue(EndSector);
}

// The format needs the markers %1 to %4 in the order start sector, start MB, end sector, end MB,
// since each arg() fills the lowest marker left. The values come from the sliders, not from the
// fields.
void TForm1::ShowSliderRange(const QString& format) {
  const std::int64_t start = JvTracker1->Value(), end = JvTracker2->Value();
  Panel6->setText(format.arg(start).arg(Megabytes(start), 0, 'f', 1).arg(end).arg(Megabytes(end), 0, 'f', 1));
}

void TForm1::JvTracker1ChangedValue(std::int64_t) {
  // Starting a running QTimer begins its interval anew, so a steady drag would keep putting the
  // tick off.
  if (!Timer1->isActive()) Timer1->start();
  if (JvTracker2->Value() < JvTracker1->Value()) {
    // The end is pushed ahead of the start: with the start dragged to 500 and the end at 400, the
    // end becomes 501. Seen from the other handler the pair is then in order, so the two do not
    // push each other in turn.
    JvTracker2->SetValue(JvTracker1->Value() + 1);
    ShowSliderRange(U("변경 검사범위:시작[%1][%2MB] ~ 종료[%3][%4MB]"));
    // repaint() draws at once, so the numbers follow the drag instead of waiting for the next
    // paint event.
    Panel6->repaint();
  }
}

void TForm1::JvTracker2ChangedValue(std::int64_t) {
  if (!Timer1->isActive()) Timer1->start();
  if (JvTracker2->Value() < JvTracker1->Value()) {
    // The mirror case: with the end dragged to 300 and the start at 400, the start becomes 299.
    JvTracker1->SetValue(JvTracker2->Value() - 1);
    ShowSliderRange(U("변경 검사범위:시작[%1][%2MB] ~ 종료[%3][%4MB]"));
    Panel6->repaint();
  }
}

void TForm1::Timer1Timer() {
  const std::int64_t s = StartSector, e = EndSector;
  // A slider dragged to the far end of the other's side cancels the partial range.
  if (JvTracker1->Value() == e || JvTracker2->Value() == s) {
    JvTracker1->SetValue(s);
    JvTracker2->SetValue(s);
    RadioGroup2->SetItemIndex(0);
  }
  // One correction per tick.
  if (JvTracker1->Value() < s) {
    JvTracker1->SetValue(s);
  } else if (JvTracker2->Value() < s) {
    JvTracker2->SetValue(s);
  } else if (JvTracker1->Value() > e) {
    JvTracker1->SetValue(e);
  } else if (JvTracker2->Value() > e) {
    JvTracker2->SetValue(e);
  }
  ShowSliderRange(U("범위변경:시작[%1][%2MB] ~ 종료[%3][%4MB]"));
  // The Next button reads the fields alone, so a slider position counts once it has been copied
  // here.
  SetFieldText(Edit2, JvTracker1->Value());
  SetFieldText(Edit3, JvTracker2->Value());
}

void TForm1::CheckBox1Click() {
  const bool typing = CheckBox1->isChecked();
  // The tick copies the sliders into the fields and would overwrite a number while it is being
  // typed. Sliding and typing therefore exclude each other.
  if (typing) Timer1->stop(); else Timer1->start();
  Edit2->setEnabled(typing);
  Edit3->setEnabled(typing);
  for (TJvTracker* tracker : {JvTracker1, JvTracker2}) {
    tracker->setEnabled(!typing);
    tracker->SetThumbColor(typing ? kSilver : kInactiveCaption);
  }
}

// Brings typed numbers into the range when the mouse moves over the group box, and does nothing
// unless typing is on. A field that does not parse is left as it stands.
void TForm1::GroupBox1MouseMove() {
  if (!CheckBox1->isChecked()) return;
  const std::int64_t s = StartSector, e = EndSector;
  std::optional<std::int64_t> start = ParseSectorText(Edit2->text());
  std::optional<std::int64_t> end = ParseSectorText(Edit3->text());
  if (start && (*start > e || *start < s)) start = s;
  // The start is settled first because the end is compared with it. In a range of 0 to 1000, typed
  // 1200 and 1500 become 0 and 1000, and typed 600 and 400 become 600 and 601.
  if (end) {
    if (*end > e) end = e;
    else if (*end < s) end = s + 1;
    else if (start && *end < *start) end = *start + 1;
  }
  if (start) {
    SetFieldText(Edit2, *start);
    JvTracker1->SetValue(*start);
  }
  if (end) {
    SetFieldText(Edit3, *end);
    JvTracker2->SetValue(*end);
  }
  ShowSliderRange(U("변경 검사범위:시작[%1][%2MB] ~ 종료[%3][%4MB]"));
}

void TForm1::wPage4BackButtonClick(bool&) {
  // The scan task goes back to the logical-drive page; for another task the wizard's own step back
  // is left alone.
  if (RadioGroup1->ItemIndex() == kTaskScan) JvWizard1->SetActivePageIndex(3);
}

// Checks the request in turn: the drive, the numbers, their order, a non-empty range, a window to
// take it. Each failure returns with stop still true, which keeps the page open and the stored
// range unchanged.
void TForm1::wPage4NextButtonClick(bool& stop) {
  stop = true;  // until the request is sound and a scan window takes it
  const device::_DRIVES_INFO* drive = ChosenDrive();
  if (!drive) {
    MessageService::Warning(this, U(kDriveListChanged));
    return;
  }
  const std::optional<std::int64_t> start = ParseSectorText(Edit2->text());
  const std::optional<std::int64_t> typedEnd = ParseSectorText(Edit3->text());
  if (!start || !typedEnd) {
    MessageService::Warning(this, U(kFieldsNotNumbers));
    return;
  }
  // An end past the drive is cut to its last allowed value, not refused: with a limit of 1000,
  // 5000 becomes 1000. The start is then compared with the cut value, so a start of 2000 is
  // reported as past the end.
  const std::int64_t end = *typedEnd > SelectionLastSector ? SelectionLastSector : *typedEnd;
  if (*start > end) {
    MessageService::Warning(this, U(kStartPastEnd));
    return;
  }
  // The end itself is not counted: 100 to 600 makes 500 sectors, and equal numbers make none.
  if (end == *start) {
    MessageService::Warning(this, U(kNothingToScan));
    return;
  }
  if (!scanWindow_) {
    MessageService::Information(this, U(kScanWindowMissing));
    return;
  }
  stop = false;
  // The page's handlers read these same fields as the limits of the range, so they are written
  // only after the last check.
  StartSector = *start;
  EndSector = end;
  SectorCount = EndSector - StartSector;
  // Zero stands for a drive without a letter; front() on an empty list would be undefined.
  IconLetter = drive->DriveLetters.empty() ? 0 : drive->DriveLetters.front();
  DiskLastSector = device::T_SystemDrives::ScanLastSector(*drive);
  ScanPrepared = true;
  // The values are matched to the members of ScanRequest by position, so their order must follow
  // its declaration.
  const ScanRequest request{SelectedDrive, SelectedLetter, IconLetter,   StartSector,
                            EndSector,     SectorCount,    DiskLastSector, SelectedPath};
  // The lambda refers to the local request, so it must not be kept beyond this call.
  OpenTaskWindow([&] { scanWindow_(request); });
}

}  // namespace ui
