/*
 * Builds a frameless modal dialog of fixed size, shows the facts of one drive in it and closes it
 * only once its two workers are idle. The constructor creates the worker threads, then the
 * controls at fixed pixel positions, then fills the date lists. ShowModalFor picks the drive
 * letter and runs the dialog; showEvent places it over form1_ and has FormActivate reset it.
 * CloseByX either closes at once or asks the workers to stop and sets closeWhenIdle_, which
 * CloseWhenIdle acts on later. Both ways end in FormClose followed by CloseWindow.
 */
#include "ui/unit3.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include "ui/qt_text.h"
#include "ui/unit1.h"
#include "ui/unit3_progress.h"
#include "ui/unit3_scan_feed.h"
#include "ui/unit3_texts.h"
#include "ui/unit5_drive_window.h"
#include "ui/widgets/animate.h"
#include "ui/widgets/cgauge.h"
#include "ui/widgets/jv_thread.h"

namespace ui {

namespace {

constexpr std::uint32_t kStripColour = 12615680;
// A TColor keeps red in its lowest byte: 33023 is 0x0080FF, so red 255, green 128 and blue 0. Read
// as RGB it would come out blue.
constexpr std::uint32_t kOrange = 33023;
constexpr std::uint32_t kGaugeBack = 4539717;
constexpr std::uint32_t kLogColour = 3092271;
constexpr std::uint32_t kProgressTextColour = 8404992;
// Below the search button, which stays reachable as the stop button while the overlay shows.
constexpr QPoint kOverlayPlace{7, 176};

// The result list's columns: caption and width.
struct Column {
  const char* Caption;
  int Width;
};
constexpr Column kResultColumns[] = {{"인덱스", 80}, {"파일이름/경로", 350}, {"배드섹터", 100}, {"구분", 80}};
// Index into kResultColumns, and the column number the list's items use. It stays 3 after
// BuildResults moves the column to second place on screen, where the first two columns take 160 of
// the list's 312 pixels.
constexpr int kKindColumn = 3;

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, const QRect& geometry) {
  auto* label = new QLabel(U(text), parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  return label;
}

QFrame* MakePanel(QWidget* parent, const char* name, const QRect& geometry, std::uint32_t colour) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setGeometry(geometry);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, TColor(colour));
  panel->setPalette(palette);
  // A child widget does not paint its palette's Window colour by itself; without this the panel
  // would show its parent's background.
  panel->setAutoFillBackground(true);
  return panel;
}

// A caption panel: centred text on a raised button face.
QLabel* CaptionPanel(QWidget* parent, const char* name, const char* text, const QRect& geometry) {
  QLabel* panel = MakeLabel(parent, name, text, geometry);
  panel->setAlignment(Qt::AlignCenter);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setStyleSheet("QLabel { background: #f0f0f0; color: black; }");
  return panel;
}

QToolButton* MakeButton(QWidget* parent, const char* name, const char* text, const QRect& geometry) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(U(text));
  button->setGeometry(geometry);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The drive picture of the settings area, drawn by the program.
QPixmap DrivePicture(QSize size) {
  QPixmap picture(size);
  // A new pixmap has undefined contents. Clearing it to transparent also lets the black of Shape1
  // show around the drive.
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  // For 48 x 48 the body starts at (2, 14.4) and is 44 wide and 21.6 high, which puts the green
  // light's centre at (39, 25.2).
  const QRectF body(2, size.height() * 0.3, size.width() - 4, size.height() * 0.45);
  QLinearGradient shade(body.topLeft(), body.bottomLeft());
  shade.setColorAt(0, QColor(220, 220, 225));
  shade.setColorAt(1, QColor(140, 140, 150));
  p.setPen(QPen(QColor(70, 70, 80), 1));
  p.setBrush(shade);
  p.drawRoundedRect(body, 3, 3);
  p.setBrush(QColor(60, 200, 60));
  p.drawEllipse(QPointF(body.right() - 7, body.center().y()), 2.5, 2.5);
  return picture;
}

}  // namespace

// form1 may be null: the dialog then opens without being placed, keeps its letter_ and reports to
// nobody on closing.
TForm3::TForm3(platform::Machine& machine, TForm1* form1)
    : TBorderlessDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), machine_(machine), form1_(form1) {
  setObjectName("Form3");
  setWindowTitle("Form3");
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);
  searchThread_ = new TJvThread(this);
  scanThread_ = new TJvThread(this);
  // Has to run before the lists are filled, since the code below already uses the combo boxes.
  BuildControls();
  FolderBrowser.Title = U(texts::kBrowserTitle);

  // Construction: first items of the comparisons, the date lists up to this year.
  ComboBox2->setCurrentIndex(0);
  ComboBox3->setCurrentIndex(0);
  QStringList years;
  for (const int year : search::FilterYears(search::CurrentLocalYear())) years << QString::number(year);
  QStringList months;
  for (int month = 1; month <= 12; ++month) months << QString::number(month);
  QStringList days;
  // The day lists do not depend on the month: they hold 1 to 31 throughout.
  for (int day = 1; day <= 31; ++day) days << QString::number(day);
  for (QComboBox* box : {ComboBox4, ComboBox7}) box->addItems(years);
  for (QComboBox* box : {ComboBox5, ComboBox8}) box->addItems(months);
  for (QComboBox* box : {ComboBox6, ComboBox9}) box->addItems(days);
  // On a box that is not editable setCurrentText only selects an item already in the list, so the
  // items are added first. The first date starts at 2005-1-31, the second at 2006-12-31.
  ComboBox4->setCurrentText("2005");
  ComboBox5->setCurrentText("1");
  ComboBox6->setCurrentText("31");
  ComboBox7->setCurrentText("2006");
  ComboBox8->setCurrentText("12");
  ComboBox9->setCurrentText("31");
}

TForm3::~TForm3() {
  // The workers hold the engine and the observers: stop them and wait before those go.
  engine_.StopSearch = true;
  // scanState_ can be null, so it is tested before the stop request.
  if (scanState_) scanState_->StopRequested = true;
  // Deleted by hand although this dialog is their parent: QObject deletes its children only after
  // the members of this class, engine_ among them, have been destroyed.
  delete searchThread_;
  delete scanThread_;
}

void TForm3::BuildControls() {
  BuildTitle();
  BuildSettings();
  BuildResults();
  // Sibling widgets stack in order of creation, so the overlay is built after the panels it has to
  // cover.
  BuildOverlay();
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setGeometry(0, kClientHeight - 19, kClientWidth, 19);
}

void TForm3::BuildTitle() {
  Panel2 = MakePanel(this, "Panel2", QRect(0, 0, kClientWidth, 24), 0xFFFFFF);
  Panel2->setCursor(Qt::SizeAllCursor);
  // Without a window frame there is no system title bar to drag, so a press on this panel starts
  // the move through Panel2MouseDown.
  DragBy(Panel2, [this](QMouseEvent* e) { Panel2MouseDown(e); });
  Panel2Caption = MakeLabel(Panel2, "Panel2Caption", texts::kTitle, QRect(0, 0, kClientWidth, 24));
  Panel2Caption->setAlignment(Qt::AlignCenter);
  // The caption covers the whole panel; letting the mouse through leaves presses to Panel2, which
  // handles the drag.
  Panel2Caption->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont bold = Panel2Caption->font();
  bold.setBold(true);
  Panel2Caption->setFont(bold);
  // Created after the caption and so stacked above it. The button leaves 4 pixels to the right
  // edge and 3 above and below in the 24-pixel bar.
  CloseButton = TitleCloseButton(Panel2, QRect(kClientWidth - 22, 3, 18, 18));
  CloseButton->setObjectName("CloseButton");
  CloseButton->setStyleSheet("QToolButton { color: black; background: transparent; border: none; }");
  // Goes through CloseByX rather than closing directly, so that running workers are stopped first.
  connect(CloseButton, &QToolButton::clicked, this, [this] { CloseByX(); });
  Panel6 = MakePanel(this, "Panel6", QRect(0, 24, kClientWidth, 3), kStripColour);
}

void TForm3::BuildSettings() {
  GroupBox1 = new QGroupBox(U(texts::kSettingsCaption), this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(6, 30, 622, 204);
  // Lets a click on an empty part of the box take the keyboard focus away from an input field.
  GroupBox1->setFocusPolicy(Qt::ClickFocus);

  Shape1 = MakePanel(GroupBox1, "Shape1", QRect(8, 18, 222, 80), 0x000000);
  Image1 = new QLabel(Shape1);
  Image1->setObjectName("Image1");
  // Relative to Shape1: 16 pixels above and below centre the 48-pixel picture in the panel's
  // height of 80.
  Image1->setGeometry(6, 16, 48, 48);
  Image1->setPixmap(DrivePicture(QSize(48, 48)));
  Label1 = MakeLabel(Shape1, "Label1", "드라이브 : ", QRect(62, 4, 156, 16));
  Label1->setStyleSheet(QString("QLabel { color: %1; font-weight: bold; }").arg(TColor(kOrange).name()));
  Label2 = MakeLabel(Shape1, "Label2", "파일시스템 :", QRect(62, 22, 156, 16));
  Label3 = MakeLabel(Shape1, "Label3", "사용공간 : ", QRect(62, 40, 156, 16));
  Label4 = MakeLabel(Shape1, "Label4", "남은공간 :", QRect(62, 58, 156, 16));
  for (QLabel* label : {Label2, Label3, Label4}) label->setStyleSheet("QLabel { color: white; }");

  SpeedButton4 = MakeButton(GroupBox1, "SpeedButton4", texts::kSearch, QRect(8, 104, 106, 36));
  SpeedButton4->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  // A tool button that has an icon shows only the icon by default; this keeps the caption visible,
  // which matters here as the button also serves to stop.
  SpeedButton4->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(SpeedButton4, &QToolButton::clicked, this, &TForm3::SpeedButton4Click);

  CheckBox1 = new QCheckBox(U("검색사용"), GroupBox1);
  CheckBox1->setObjectName("CheckBox1");
  CheckBox1->setGeometry(124, 112, 104, 20);
  // clicked is emitted for the user's clicks but not for setChecked, so code that changes the box
  // must call CheckBox1Click itself, as FormActivate does.
  connect(CheckBox1, &QCheckBox::clicked, this, &TForm3::CheckBox1Click);

  BuildFilterTabs();
}

void TForm3::BuildResults() {
  Panel8 = MakePanel(this, "Panel8", QRect(6, 238, 622, 32), 0xF0F0F0);
  Panel8->setFrameStyle(QFrame::Panel | QFrame::Raised);
  SpeedButton1 = MakeButton(Panel8, "SpeedButton1", texts::kFileScanStart, QRect(4, 3, 118, 26));
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm3::SpeedButton1Click);
  Label13 = MakeLabel(Panel8, "Label13", texts::kCheckedCaption, QRect(140, 8, 220, 16));
  Label14 = MakeLabel(Panel8, "Label14", texts::kWithBadCaption, QRect(380, 8, 230, 16));

  Panel1 = MakePanel(this, "Panel1", QRect(6, 274, 306, 180), 0x000000);
  Label6 = MakeLabel(Panel1, "Label6", "선택된 파일 : ", QRect(8, 8, 86, 16));
  Label7 = MakeLabel(Panel1, "Label7", "0", QRect(96, 8, 200, 16));
  Label8 = MakeLabel(Panel1, "Label8", "진행된 파일 : ", QRect(8, 27, 86, 16));
  Label9 = MakeLabel(Panel1, "Label9", "0", QRect(96, 27, 200, 16));
  Label5 = MakeLabel(Panel1, "Label5", "진행율 :", QRect(8, 47, 56, 16));
  for (QLabel* label : {Label6, Label7, Label8, Label9, Label5}) label->setStyleSheet("QLabel { color: white; }");
  CGauge1 = new TCGauge(Panel1);
  CGauge1->setObjectName("CGauge1");
  CGauge1->setGeometry(66, 46, 232, 17);
  CGauge1->ForeColor = TColor(kOrange);
  CGauge1->BackColor = TColor(kGaugeBack);
  Panel4 = CaptionPanel(Panel1, "Panel4", "검사중인 파일정보", QRect(4, 68, 298, 20));
  RichEdit1 = new QTextEdit(Panel1);
  RichEdit1->setObjectName("RichEdit1");
  RichEdit1->setGeometry(4, 90, 298, 86);
  RichEdit1->setReadOnly(true);
  // Keeps each line whole; a long one is scrolled sideways instead of being broken in this narrow
  // field.
  RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
  RichEdit1->setStyleSheet(QString("QTextEdit { background: %1; color: lime; }").arg(TColor(kLogColour).name()));

  Panel5 = MakePanel(this, "Panel5", QRect(316, 274, 312, 180), 0xF0F0F0);
  Panel3 = CaptionPanel(Panel5, "Panel3", "오류섹터 발견파일", QRect(0, 0, 312, 20));
  ListView1 = new QTreeWidget(Panel5);
  ListView1->setObjectName("ListView1");
  ListView1->setGeometry(0, 22, 312, 158);
  ListView1->setRootIsDecorated(false);
  // Count, captions and widths all come from kResultColumns, so a new column is added there. One
  // placed before the last also shifts kKindColumn.
  ListView1->setColumnCount(static_cast<int>(std::size(kResultColumns)));
  QStringList captions;
  for (const auto& column : kResultColumns) captions << U(column.Caption);
  ListView1->setHeaderLabels(captions);
  // Keeps the widths as set in the table. Together they are 610 pixels against the list's 312, so
  // the list scrolls sideways.
  ListView1->header()->setStretchLastSection(false);
  for (std::size_t i = 0; i < std::size(kResultColumns); ++i)
    ListView1->setColumnWidth(static_cast<int>(i), kResultColumns[i].Width);
  // The list is narrower than its columns: "구분" (bad or not checked) is shown beside the
  // index, where it is seen without scrolling.
  ListView1->header()->moveSection(kKindColumn, 1);
}

void TForm3::BuildOverlay() {
  // Starts at the put-away size; the controls below are laid out for kOverlayShown, which
  // ShowOverlay applies.
  Panel7 = MakePanel(this, "Panel7", QRect(kOverlayPlace, kOverlayHidden), 0xF0F0F0);
  Panel7->setVisible(false);
  Panel7->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Label10 = MakeLabel(Panel7, "Label10", "검사할 파일 분석중....", QRect(24, 20, 300, 20));
  QFont big = Label10->font();
  big.setBold(true);
  // The size is in pixels, like the geometry, so the text does not grow out of its label with the
  // screen's resolution.
  big.setPixelSize(14);
  Label10->setFont(big);
  Animate1 = new TAnimate(Panel7);
  Animate1->setObjectName("Animate1");
  Animate1->setGeometry(24, 54, 80, 60);
  Label12 = MakeLabel(Panel7, "Label12", "", QRect(120, 54, 480, 90));
  Label12->setWordWrap(true);
  Label12->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label12->setStyleSheet(QString("QLabel { color: %1; }").arg(TColor(kProgressTextColour).name()));
  CGauge2 = new TCGauge(Panel7);
  CGauge2->setObjectName("CGauge2");
  CGauge2->setGeometry(24, 160, 572, 20);
  CGauge2->ForeColor = TColor(0x800000);
  CGauge2->BackColor = Qt::white;
  CGauge2->BorderStyle = true;
  Label11 = MakeLabel(Panel7, "Label11", "기다려 주세요!", QRect(24, 200, 300, 20));
  Label11->setFont(big);
  // Brings the overlay above the siblings built so far, whatever the order of the Build calls
  // before it.
  Panel7->raise();
}

bool TForm3::Searching() const { return searchThread_->Running(); }
// A file scan counts as running after its thread has ended for as long as fileScanShown_ is set,
// which also holds back closing.
bool TForm3::FileScanRunning() const { return scanThread_->Running() || fileScanShown_; }

void TForm3::ShowModalFor() {
  // Must come before exec(): showing the dialog runs showEvent, and ShowDriveFacts reads letter_
  // from there.
  if (form1_) letter_ = form1_->SelectedLetter;
  exec();
}

void TForm3::showEvent(QShowEvent* e) {
  if (form1_) {
    const QRect outer = form1_->frameGeometry();
    // Centres the dialog on form1_'s outer frame, title bar included, by stepping back half its
    // own size from the centre.
    move(outer.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(e);
  // Runs at each showing, so a dialog opened again starts with fresh drive facts and the filter
  // switched off.
  FormActivate();
}

void TForm3::ShowOverlay(bool shown) {
  Panel7->resize(shown ? kOverlayShown : kOverlayHidden);
  Panel7->setVisible(shown);  // not even its one pixel while put away
}

void TForm3::ShowDriveFacts() {
  // The volume's own answers only; nothing on the disk is read for them.
  const std::string root = std::string(1, letter_ ? letter_ : '?') + ":\\";
  platform::VolumeInformation info;
  // A letter_ of 0 means no drive: the test comes first, so the machine is not asked about the
  // placeholder root. The name and size queries stand alone, and a failed one leaves only its own
  // captions without a value.
  const bool named = letter_ && machine_.GetVolumeInformation(root, info);
  platform::DiskFreeSpace space;
  // Free space above the total is treated as no answer, because the unsigned subtraction for the
  // used space would wrap round to a huge figure.
  const bool sized = letter_ && machine_.GetDiskFreeSpaceEx(root, space) && space.TotalFreeBytes <= space.TotalBytes;
  const auto gb = [](std::uint64_t bytes) {
    // A GB here is 1024 to the third power bytes: 53687091200 bytes are shown as "50.00 GB".
    return QString::asprintf("%.2f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  };
  QString drive = U(letter_ ? root : std::string());
  if (named && !info.VolumeName.empty()) drive += QString(" [%1]").arg(U(info.VolumeName));
  Label1->setText(U("드라이브 : ") + drive);
  Label2->setText(U("파일시스템 :") + (named ? " " + U(info.FileSystemName) : QString()));
  Label3->setText(U("사용공간 : ") + (sized ? gb(space.TotalBytes - space.TotalFreeBytes) : QString()));
  Label4->setText(U("남은공간 :") + (sized ? " " + gb(space.TotalFreeBytes) : QString()));
}

void TForm3::FormActivate() {
  ShowDriveFacts();
  PageControl2->setEnabled(false);
  CheckBox1->setChecked(false);
  // Called by hand because setChecked does not emit clicked; it hides the filter tabs to match the
  // cleared box.
  CheckBox1Click();
}

void TForm3::CheckBox1Click() {
  // Checked: the filter tabs show and take input; unchecked they are put away.
  PageControl2->setVisible(CheckBox1->isChecked());
  PageControl2->setEnabled(CheckBox1->isChecked());
}

void TForm3::CloseByX() {
  if (Searching() || FileScanRunning()) {
    // The workers end within a second; the window closes when the last one has.
    engine_.StopSearch = true;
    if (scanState_) scanState_->StopRequested = true;
    // The dialog stays open for now. Pressing the button again merely repeats the same requests,
    // and CloseWhenIdle does the closing.
    closeWhenIdle_ = true;
    return;
  }
  FormClose();
  CloseWindow();
}

void TForm3::CloseWhenIdle() {
  // Does nothing unless a close is pending and both workers are idle. If the search ends while the
  // file scan still runs, this call returns and a later one closes.
  if (!closeWhenIdle_ || Searching() || FileScanRunning()) return;
  // Lowered before closing, so a further call does not close twice and the next opening starts
  // without a pending close.
  closeWhenIdle_ = false;
  FormClose();
  CloseWindow();
}

void TForm3::FormClose() {
  // Tells form1_ that the task window is done; both closing paths do so before CloseWindow.
  if (form1_) form1_->ReturnFromTaskWindow();
}

void TForm3::Panel2MouseDown(QMouseEvent* e) { StartDrag(e); }

}  // namespace ui
