// TForm1: construction, the page sequence and its Next/Back handlers, task dispatch, the
// drive-change refresh and the footer. The drive pages are in unit1_drives.cpp, the range
// page in unit1_range.cpp.
#include "ui/unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <array>

#include "ui/artwork.h"
#include "ui/widgets/jv_tracker.h"
#include "ui/widgets/jv_wizard.h"
#include "ui/widgets/message_service.h"
#include "ui/widgets/radio_group.h"
#include "ui/widgets/drive_views.h"
#include "ui/qt_text.h"

namespace ui {
namespace {


struct PageHeader {
  const char* Title;
  const char* Subtitle;
};
// Runs parallel to `headed` in the constructor: entry 0 goes to wPage1, entry 3 to wPage4. A
// change in one list has to be made in the other.
constexpr std::array<PageHeader, 4> kHeaders{{
    {"[STEP1] :  메인 검사항목 선택",
     "\r\n 검사선택 메뉴에서 검사하고자 하는 항목을 선택해주세요.. \r\n\r\n 선택하셨으면  '다음' 버튼을 누르시기 바랍니다."},
    {"[STEP 2] : 검사드라이브 선택화면",
     "\r\n 아래 물리드라이브 리스트항목에서 검사하고자 하는 드라이브를 선택해 주세요.\r\n\r\n 맞게 선택하셨으면 '다음' 버튼을 "
     "눌러주세요!"},
    {"[STEP 2] : 논리드라이브(로컬드라이브) 선택화면",
     " \r\n 논리드라이브(로컬드라이브) 리스트에서 검사하고자 하는 항목을 선택하셨으면\r\n\r\n '다음' 버튼을 눌러주세요!"},
    {"[STEP 3] : DRVPROBE 검사영역 설정",
     "\r\n 전체영역검사 / 검사영역 지정 두가지 중에서 현재 검사하고자\r\n\r\n 하는 방법을 선택후 '다음' 버튼을 눌러주세요! "},
}};

// The position is the task number: RadioGroup1's item index is compared with the Task enum and
// used as the index into taskWindows_. Reordering these texts without the enum would start a
// different task from the one shown.
constexpr std::array<const char*, 5> kTaskItems{{
    " 전체 / 부분 디스크 배드섹터 검사",
    " H.D.D 정보보기",
    " H.D.D S.M.A.R.T",
    " H.D.D Read/Write 상태모니터링",
    " 데이터 저장상태보기 및 윈도우 조각모음 불러오기",
}};

constexpr std::array<const char*, 6> kWelcomeTasks{{
    "디스크 배드섹터 검사",
    "H.D.D 정보보기",
    "H.D.D  S.M.A.R.T",
    "HDD R/W 상태모니터링",
    "데이터 저장상태 보기",
    "파일/남은공간 배드섹터 검사",  // the file scan, not offered
}};

// Messages of the wizard.
constexpr const char* kNoTask = "검사할 항목을 선택후 '다음'버튼을 눌러주세요!";
constexpr const char* kNoDrive = "\n 드라이브를 선택해 주세요!";
constexpr const char* kExternalCase = "\nUSB/1394 외장케이스 연결시에는 본정보의 확인이 불가능합니다.";
constexpr const char* kNoVolume = "\n검사할 로컬드라이브를 선택해 주세요!";
constexpr const char* kDamagedVolume = "손상된 볼륨입니다. 정상적인 접근이 불가능합니다.\n\n다른드라이브를 선택해 주세요..";
constexpr const char* kDamagedLabel = "ERR:손상볼륨";
constexpr const char* kNoRights =
    "드라이브를 읽을 권한이 없어 드라이브가 하나도 보이지 않습니다.\n\n"
    "프로그램을 다시 시작해 관리자 인증을 해 주세요.\n"
    "연습용 가상 컴퓨터로 살펴보려면 'drvprobe --demo'로 실행하세요.";
constexpr const char* kWindowMissing = "\n선택하신 검사 창은 이 버전에 아직 포함되어 있지 않습니다.";

// Milliseconds since the first call, which creates and starts the static timer. The cast keeps the
// low 32 bits, so the count is back at 0 after 4294967296 ms, about 49.7 days.
std::uint32_t SteadyTickCount() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return static_cast<std::uint32_t>(clock.elapsed());
}

}  // namespace

TForm1::TForm1(platform::Machine& machine, QWidget* parent)
    : QWidget(parent), machine_(machine), inventory_(machine), volumeMap_(std::make_unique<TVolumeMap>(machine)) {
  setObjectName("Form1");
  setWindowTitle("TARVEX DRVPROBE v2.0(p2)");
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  TickCount = SteadyTickCount;

  JvWizard1 = new TJvWizard(this);
  JvWizard1->setGeometry(0, 0, kClientWidth, kClientHeight);
  // Pages are numbered in the order they are added: wPage0 is 0, wPage4 is 4 and the preview page
  // is 5. The indices in the handlers, and kNoPage = 6 just past the end, rest on this order.
  wPage0 = JvWizard1->AddPage(TJvWizardPage::Kind::Welcome);
  wPage1 = JvWizard1->AddPage(TJvWizardPage::Kind::Interior);
  wPage2 = JvWizard1->AddPage(TJvWizardPage::Kind::Interior);
  wPage3 = JvWizard1->AddPage(TJvWizardPage::Kind::Interior);
  wPage4 = JvWizard1->AddPage(TJvWizardPage::Kind::Interior);
  JvWizardInteriorPage1 = JvWizard1->AddPage(TJvWizardPage::Kind::Interior);
  const std::array<TJvWizardPage*, 4> headed{wPage1, wPage2, wPage3, wPage4};
  for (std::size_t i = 0; i < headed.size(); ++i) headed[i]->SetHeader(U(kHeaders[i].Title), U(kHeaders[i].Subtitle));
  wPage0->EnableBack = false;
  wPage1->EnableBack = false;

  Timer1 = new QTimer(this);
  Timer1->setInterval(kRangeClampMs);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  Timer3 = new QTimer(this);
  Timer3->setInterval(kDriveChangePollMs);
  connect(Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);

  BuildWelcomePage();
  BuildTaskPage();
  BuildPhysicalPage();
  BuildLogicalPage();
  BuildRangePage();
  BuildFileScanPage();
  BuildFooter();
  ConnectPages();

  // Arrivals and removals may be reported on any thread; the handler runs on this one.
  machine_.WatchDeviceChanges([this](const platform::DeviceChange&) {
    // Queued, so the call is posted to this object's thread even when the report comes from
    // another one, and the reporter does not wait for it.
    QMetaObject::invokeMethod(this, &TForm1::DeviceChanged, Qt::QueuedConnection);
  });

  // Has to come last: entering page 0 runs ResetWizard, which uses the trees, trackers, panels and
  // edits without null checks, so the builders and ConnectPages must have run.
  JvWizard1->SetActivePageIndex(0);
}

TForm1::~TForm1() {
  // The watcher's lambda holds `this`, so it is replaced with an empty one before the members go.
  // Qt drops calls still queued for the object when it is destroyed.
  machine_.WatchDeviceChanges({});
  volumeMap_->Cancel(previewTicket_);
}

void TForm1::BuildWelcomePage() {
  auto* picture = new QLabel(wPage0);
  picture->setObjectName("Image1");
  picture->setGeometry(0, 0, 200, kClientHeight - TJvWizard::kButtonBarHeight);
  picture->setPixmap(WelcomePicture(picture->size()));
  auto* intro = new QLabel(U("TARVEX DRVPROBE 에 오신 것을 환영합니다."), wPage0);
  QFont big = intro->font();
  big.setPixelSize(16);
  big.setBold(true);
  intro->setFont(big);
  intro->setGeometry(222, 28, 390, 26);
  int y = 84;
  for (std::size_t i = 0; i < kWelcomeTasks.size(); ++i) {
    auto* label = new QLabel(U("■ ") + U(kWelcomeTasks[i]), wPage0);
    label->setObjectName(QString("LabelTask%1").arg(i));
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    label->setStyleSheet("color: #000080;");
    label->setGeometry(240, y, 360, 22);
    // The last entry is hidden by its position, so a new offered task must be inserted before it.
    // The five visible rows start at 84 to 204; a sixth at 234 would run into the hint at 250.
    label->setVisible(i + 1 < kWelcomeTasks.size());
    y += 30;
  }
  auto* p2 = new QLabel("(P2)", wPage0);
  p2->setObjectName("LabelP2");
  p2->setGeometry(560, 340, 50, 18);
  auto* hint = new QLabel(U("시작하려면 '다음' 버튼을 눌러주세요."), wPage0);
  hint->setGeometry(240, 250, 360, 20);
}

void TForm1::BuildTaskPage() {
  QStringList items;
  for (const char* item : kTaskItems) items << U(item);
  RadioGroup1 = new TRadioGroup(U(" 검사선택 "), items, 1, wPage1);
  RadioGroup1->setObjectName("RadioGroup1");
  RadioGroup1->setGeometry(60, 96, 500, 200);
}

void TForm1::BuildFooter() {
  QWidget* bar = JvWizard1->ButtonBar();
  auto* line = new QFrame(bar);
  line->setObjectName("Bevel1");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(0, 0, kClientWidth, 2);
  auto* logo = new QLabel(bar);
  logo->setObjectName("Image2");
  logo->setPixmap(FooterLogo());
  logo->setGeometry(10, 10, 24, 24);
  auto* company = new QLabel(U("데이터복구 전문회사    "), bar);
  company->setObjectName("Label10");
  company->setGeometry(40, 13, 130, 18);
  auto* brand = new QLabel("TARVEX", bar);
  brand->setObjectName("Label11");
  QFont bold = brand->font();
  bold.setBold(true);
  brand->setFont(bold);
  brand->setGeometry(160, 13, 60, 18);
  Button1 = new QPushButton(U("등록정보.."), bar);
  Button1->setObjectName("Button1");
  Button1->setGeometry(228, 9, 80, 25);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  // A page jump for service use; never shown.
  auto* jump = new QPushButton("Go", bar);
  jump->setObjectName("Button2");
  jump->setVisible(false);
  auto* jumpTo = new QLineEdit("0", bar);
  jumpTo->setObjectName("Edit1");
  jumpTo->setVisible(false);
  connect(jump, &QPushButton::clicked, this, [this, jumpTo] {
    // The parser yields no negative number, so only the upper bound needs a check: with six pages,
    // 5 is the last one accepted.
    if (auto page = ParseSectorText(jumpTo->text()); page && *page < JvWizard1->PageCount())
      JvWizard1->SetActivePageIndex(static_cast<int>(*page));
  });
}

// A click handler sets `stop` to true to hold the wizard on its page, as after a warning; leaving
// it false lets the step go on.
void TForm1::ConnectPages() {
  wPage0->OnEnterPage = [this] { wPage0EnterPage(); };
  wPage1->OnNextButtonClick = [this](bool& stop) { wPage1NextButtonClick(stop); };
  wPage2->OnNextButtonClick = [this](bool& stop) { wPage2NextButtonClick(stop); };
  wPage2->OnBackButtonClick = [this](bool& stop) { wPage2BackButtonClick(stop); };
  wPage3->OnNextButtonClick = [this](bool& stop) { wPage3NextButtonClick(stop); };
  wPage3->OnBackButtonClick = [this](bool& stop) { wPage3BackButtonClick(stop); };
  wPage4->OnEnterPage = [this] { wPage4EnterPage(); };
  wPage4->OnExitPage = [this] { wPage4ExitPage(); };
  wPage4->OnNextButtonClick = [this](bool& stop) { wPage4NextButtonClick(stop); };
  wPage4->OnBackButtonClick = [this](bool& stop) { wPage4BackButtonClick(stop); };
  JvWizardInteriorPage1->OnNextButtonClick = [this](bool& stop) { JvWizardInteriorPage1NextButtonClick(stop); };
  JvWizardInteriorPage1->OnBackButtonClick = [this](bool& stop) { JvWizardInteriorPage1BackButtonClick(stop); };
  JvWizardInteriorPage1->OnExitPage = [this] { JvWizardInteriorPage1ExitPage(); };
}

void TForm1::wPage0EnterPage() { ResetWizard(); }

// Runs on entering the welcome page and on Back from the physical-drive page. The inventory's
// records stay as they are; Next with one of the tasks 0 to 3 refreshes them.
void TForm1::ResetWizard() {
  // 0 differs from the mask of a machine that has drive letters, so the next drive-change poll
  // first records the mask and leaves the rebuild to a later tick.
  DriveMaskSnapshot = 0;
  StartSector = EndSector = SectorCount = 0;
  SelectedDrive = -1;
  SelectedLetter = 0;
  IconLetter = 0;
  SelectedPath.clear();

  TreeView1->clear();
  TreeView2->clear();
  ListView1->clear();
  RadioGroup1->SetItemIndex(-1);
  RadioGroup2->SetItemIndex(0);

  Timer1->stop();
  for (TJvTracker* tracker : {JvTracker1, JvTracker2}) {
    tracker->SetValue(0);
    tracker->setEnabled(false);
    tracker->SetThumbColor(QColor(192, 192, 192));
  }
  SpeedButton3->setVisible(false);
  Panel4->clear();
  Panel6->clear();
  Panel8->clear();
  CheckBox1->setEnabled(false);
  CheckBox1->setChecked(false);
  for (QLineEdit* edit : {Edit2, Edit3}) {
    edit->setEnabled(false);
    edit->setText("0");
  }
}

void TForm1::RefreshDrives() {
  inventory_.Clear();
  inventory_.Refresh();
  // Record positions change with a refresh: no drive stays chosen.
  SelectedDrive = -1;
}

// Needs a freshly refreshed inventory. No record but at least one disk interface means that drives
// exist which could not be opened. With no interface either the result is false, and the drive
// page comes up empty.
bool TForm1::DrivesHiddenByRights() {
  if (!inventory_.Drives.empty()) return false;
  std::vector<std::string> paths;
  return inventory_.EnumerateDiskInterfaces(paths) > 0;
}

// With TickCount at 4294967000 and 500 ms asked, the 32-bit sum is 204, below the start, and the
// call returns at once. Events processed while waiting can run this form's other handlers, so
// callers must expect changed members afterwards.
void TForm1::PumpMessagesFor(std::uint32_t milliseconds) {
  const std::uint32_t now = TickCount();
  const std::uint32_t end = now + milliseconds;
  if (end <= now) return;  // zero, or the sum wrapped past the 32-bit range
  while (TickCount() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

void TForm1::wPage1NextButtonClick(bool& stop) {
  const int task = RadioGroup1->ItemIndex();
  if (task < 0) {
    MessageService::Warning(this, U(kNoTask));
    stop = true;
    return;
  }
  // Relies on the enum's order: tasks 0 to 3 work on a physical drive, and 4 falls through to the
  // logical-drive page.
  if (task <= kTaskMonitor) {
    RefreshDrives();
    if (DrivesHiddenByRights()) {
      MessageService::Warning(this, U(kNoRights));
      stop = true;
      return;
    }
    BuildPhysicalTree(task == kTaskScan || task == kTaskMonitor);
    TreeView1->expandAll();
    TreeView1->scrollToTop();
    // One below the target: the physical-drive page is 2, and the Next step under way moves on
    // from 1. The logical-drive page, 3, is reached from 2 in the same way.
    JvWizard1->SetActivePageIndex(1);
    return;
  }
  BuildLogicalTree();
  TreeView2->expandAll();
  TreeView2->scrollToTop();
  JvWizard1->SetActivePageIndex(2);
}

// Null for -1, and for kVolumeChosen (999) while there are fewer than 1000 records. The pointer
// leads into the inventory's container, so it must not be kept across a refresh.
const device::_DRIVES_INFO* TForm1::ChosenDrive() const {
  if (SelectedDrive < 0 || SelectedDrive >= static_cast<int>(inventory_.Drives.size())) return nullptr;
  return &inventory_.Drives[static_cast<std::size_t>(SelectedDrive)];
}

void TForm1::wPage2NextButtonClick(bool& stop) {
  const device::_DRIVES_INFO* drive = ChosenDrive();
  if (!drive) {
    MessageService::Warning(this, U(kNoDrive));
    stop = true;
    return;
  }
  const int task = RadioGroup1->ItemIndex();
  if (task == kTaskScan) {
    JvWizard1->SetActivePageIndex(3);
    return;
  }
  if (task == kTaskInfo || task == kTaskSmart) {
    // "DE" is found in IDE and "ATA" in SATA, so these buses pass; USB, 1394 and SCSI contain
    // neither and are refused with the message.
    const bool ata = drive->BusType.find("DE") != std::string::npos || drive->BusType.find("ATA") != std::string::npos;
    if (!ata) {
      MessageService::Warning(this, U(kExternalCase));
      stop = true;
      return;
    }
    if (!taskWindows_[task]) {
      MessageService::Information(this, U(kWindowMissing));
      stop = true;
      return;
    }
    OpenTaskWindow([&] { taskWindows_[task](QString()); });
    return;
  }
  if (task == kTaskMonitor) {
    if (!taskWindows_[task]) {
      MessageService::Information(this, U(kWindowMissing));
      stop = true;
      return;
    }
    // With volume D chosen the label is "D:\"; with a whole disk SelectedLetter is 0 and the model
    // text is used.
    const QString label = SelectedLetter ? QString("%1:\\").arg(QChar(SelectedLetter))
                                         : QString::fromStdString(drive->Model);
    OpenTaskWindow([&] { taskWindows_[task](label); });
  }
}

void TForm1::wPage2BackButtonClick(bool&) { ResetWizard(); }

void TForm1::wPage3NextButtonClick(bool& stop) {
  // An index chosen on the physical-drive page does not count here: TreeView2Click must have set
  // the marker.
  if (SelectedDrive != kVolumeChosen) {
    MessageService::Warning(this, U(kNoVolume));
    stop = true;
    return;
  }
  const int task = RadioGroup1->ItemIndex();
  if (task == kTaskStorage) {
    if (!taskWindows_[task]) {
      MessageService::Information(this, U(kWindowMissing));
      stop = true;
      return;
    }
    const QString label = QString("%1:\\").arg(QChar(SelectedLetter));
    OpenTaskWindow([&] { taskWindows_[task](label); });
    return;
  }
  if (task == kTaskScan) {  // the file scan, reached only through the service page jump
    if (Panel8->text().contains(U(kDamagedLabel))) {
      MessageService::Warning(this, U(kDamagedVolume));
      stop = true;
      return;
    }
    JvWizard1->SetActivePageIndex(4);
    Panel9->setText(U("드라이브:%1:\\").arg(QChar(SelectedLetter)));
  }
}

void TForm1::wPage3BackButtonClick(bool&) {
  // One above the target, mirroring Next: the Back step goes on from 2 to the task page at 1.
  JvWizard1->SetActivePageIndex(2);
  SelectedDrive = -1;
}

void TForm1::SetTaskWindow(Task task, TaskWindow open) { taskWindows_[task] = std::move(open); }
void TForm1::SetScanWindow(ScanWindow open) { scanWindow_ = std::move(open); }

// `show` must block until the task window has closed: the flag around it is what keeps the
// inventory's records in place, and the steps after it assume that the window is gone.
void TForm1::OpenTaskWindow(const std::function<void()>& show) {
  showMinimized();
  taskWindowOpen_ = true;
  show();
  taskWindowOpen_ = false;
  // The window normally did this itself when it closed.
  ReturnFromTaskWindow();
  // Handled after the flag is cleared, since DeviceChanged would otherwise just mark the change as
  // pending again.
  if (deviceChangePending_) {
    deviceChangePending_ = false;
    DeviceChanged();
  }
}

void TForm1::ReturnFromTaskWindow() {
  if (isMinimized()) showNormal();
  JvWizard1->SetActivePageIndex(kNoPage);
}

// Drops the choice and leaves the rebuild to the poll. Starting a running QTimer restarts its
// interval, so a burst of reports puts the rebuild off until at least 1500 ms after the last one.
void TForm1::DeviceChanged() {
  if (taskWindowOpen_) {
    deviceChangePending_ = true;
    return;
  }
  SelectedDrive = -1;
  SelectedLetter = 0;
  SelectedPath.clear();
  Timer3->start();
}

// Waits until the drive letters hold still. After a reset the snapshot is 0: with C and D present
// the first tick stores mask 12, the next one reads 12 twice and rebuilds, about 3 seconds in all.
// A mask that already equals the snapshot rebuilds on the first tick.
void TForm1::Timer3Timer() {
  if (taskWindowOpen_) return;
  std::uint32_t mask = machine_.GetLogicalDrives();
  if (mask == DriveMaskSnapshot) mask = machine_.GetLogicalDrives();  // must hold on a second look
  if (mask != DriveMaskSnapshot) {
    DriveMaskSnapshot = mask;  // still changing: wait for the next tick
    return;
  }
  RefreshDrives();
  // The tree keeps the form the task gave it (volumes for the scan and the monitor).
  const int task = RadioGroup1->ItemIndex();
  BuildPhysicalTree(task != kTaskInfo && task != kTaskSmart);
  TreeView1->expandAll();
  SpeedButton3->setVisible(false);
  // A successful safe removal leaves the button and the tree disabled; this rebuild is what
  // enables them again.
  SpeedButton3->setEnabled(true);
  TreeView1->setEnabled(true);
  ListView1->clear();
  Timer3->stop();
  SelectedDrive = -1;
}

void TForm1::Button1Click() {
  if (aboutBox_) aboutBox_->exec();
}

std::optional<std::int64_t> ParseSectorText(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  std::int64_t value = 0;
  for (QChar c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c.unicode() - '0';
    // Tested before multiplying, since signed overflow is undefined. With 922337203685477580 read
    // so far, a digit 7 passes and gives exactly INT64_MAX, while 8 lowers the limit to
    // 922337203685477579 and the result saturates.
    if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace ui
