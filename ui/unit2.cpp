// TForm2: construction and layout, preparing the window for the chosen drive, the "X",
// dragging by the title panel, the options and the log. The scan is in unit2_scan.cpp,
// the hover hints in unit2_hints.cpp, the report and the image in unit2_report.cpp.
#include "ui/unit2.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "scan/text_format.h"
#include "scan/timing_class.h"
#include "ui/unit2_artwork.h"
#include "ui/unit2_map.h"
#include "ui/widgets/bitmap_hint_window.h"
#include "ui/widgets/cgauge.h"
#include "ui/widgets/fitting_text.h"
#include "ui/widgets/jv_thread.h"
#include "ui/widgets/message_service.h"
#include "ui/widgets/shape.h"
#include "ui/qt_text.h"

namespace ui {
namespace {


// The bytes run blue, green, red, not the usual web order: navy 0x800000 has its 0x80 in blue, and
// 0x0000FF, the log's text colour, is red. TColor() turns such a value into a Qt colour.
constexpr std::uint32_t clNavy = 0x800000;
constexpr std::uint32_t clWhite = 0xFFFFFF;
constexpr std::uint32_t clSilver = 0xC0C0C0;
constexpr std::uint32_t clLime = 0x00FF00;
constexpr std::uint32_t clTeal = 0x808000;
constexpr std::uint32_t clBlack = 0x000000;
constexpr std::uint32_t kOrange = 33023;  // $0080FF
constexpr std::uint32_t kLogBack = 8404992;  // $804000
// The largest size of the log's text; FitLogToRange goes down from here when a line would be too
// wide.
constexpr int kLogPixels = 11;
constexpr int kLogMargin = 2;
// Used twice, in the scroll bar's style sheet and in the width FitLogToRange leaves for text, so
// the two stay equal.
constexpr int kLogScrollBarWidth = 8;

// Sets several palette roles at once so that one call suits labels, frames and the log alike. A
// negative background leaves the widget unfilled, so whatever lies beneath shows through.
void Colourise(QWidget* widget, std::uint32_t text, int background) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, TColor(text));
  palette.setColor(QPalette::Text, TColor(text));
  palette.setColor(QPalette::ButtonText, TColor(text));
  if (background >= 0) {
    palette.setColor(QPalette::Window, TColor(static_cast<std::uint32_t>(background)));
    palette.setColor(QPalette::Base, TColor(static_cast<std::uint32_t>(background)));
    // A plain child widget does not paint its Window colour unless told to fill itself.
    widget->setAutoFillBackground(true);
  }
  widget->setPalette(palette);
}

// The labels of the window: place, size, caption and look.
struct LabelSpec {
  // The field of TForm2 that receives the widget. BuildControls creates the label and stores it
  // through this pointer, so a new label needs a field and a row in the table.
  QLabel* TForm2::*member;
  const char* name;
  const char* caption;
  QRect geometry;
  std::uint32_t colour;
  int background;  // -1: transparent over the skin
  int pixels;      // 0: the window's font
};
constexpr int kClear = -1;
const LabelSpec kLabels[] = {
    {&TForm2::Label6, "Label6", "-", {48, 47, 175, 18}, kOrange, kClear, 11},
    {&TForm2::Label5, "Label5", "버스타입 : ", {14, 74, 210, 14}, clWhite, kClear, 0},
    {&TForm2::Label7, "Label7", "펌웨어 : ", {14, 90, 210, 14}, clWhite, kClear, 0},
    {&TForm2::Label8, "Label8", "검사섹터 : ", {14, 106, 210, 14}, clWhite, kClear, 0},
    {&TForm2::Label9, "Label9", "검사크기 : ", {14, 122, 210, 14}, clWhite, kClear, 0},
    {&TForm2::Label4, "Label4", "배드카운트:", {236, 40, 150, 14}, kOrange, kClear, 0},
    {&TForm2::Label3, "Label3", "진행:", {393, 41, 151, 14}, clSilver, clNavy, 0},
    {&TForm2::Label15, "Label15", "진행:", {393, 55, 151, 14}, clSilver, clNavy, 0},
    {&TForm2::Label18, "Label18", "초당진행속도:", {393, 73, 151, 14}, clWhite, clNavy, 0},
    {&TForm2::Label17, "Label17", "검사시간:", {393, 88, 151, 14}, clWhite, clNavy, 0},
    {&TForm2::Label19, "Label19", "남은시간:", {394, 107, 147, 16}, clLime, kClear, 0},
    {&TForm2::Label11, "Label11", "오류알림", {570, 40, 50, 14}, clSilver, kClear, 0},
    {&TForm2::Label1, "Label1", "블럭크기 :", {35, 145, 125, 14}, clLime, kClear, 0},
    {&TForm2::Label12, "Label12", "검사별블럭 색상표:", {164, 145, 106, 14}, clSilver, kClear, 0},
    {&TForm2::Label2, "Label2", "진행율: ", {118, 460, 42, 14}, clWhite, kClear, 0},
    {&TForm2::Label10, "Label10", "후면검사", {141, 9, 50, 14}, clBlack, kClear, 0},
};

struct ShapeSpec {
  TShape* TForm2::*member;
  const char* name;
  QRect geometry;
  TShape::Kind kind;
  int brush;  // -1: clear
  std::uint32_t pen;
  int penWidth;
};
// The order of the rows matters: a sibling created later lies on top. Shape6 sits inside the
// filled Shape5 and would be hidden if it came before it.
const ShapeSpec kShapes[] = {
    {&TForm2::Shape3, "Shape3", {229, 35, 161, 98}, TShape::Kind::Rectangle, 8404992, 7682560, 1},
    {&TForm2::Shape5, "Shape5", {389, 35, 157, 98}, TShape::Kind::Rectangle, 8404992, 7682560, 1},
    {&TForm2::Shape6, "Shape6", {391, 103, 153, 23}, TShape::Kind::RoundRect, 6172416, 8404992, 1},
    {&TForm2::Shape2, "Shape2", {549, 35, 74, 98}, TShape::Kind::Rectangle, kClear, 7091712, 1},
    {&TForm2::Shape1, "Shape1", {15, 139, 609, 21}, TShape::Kind::RoundRect, kClear, 7551232, 1},
    {&TForm2::Shape4, "Shape4", {160, 456, 465, 19}, TShape::Kind::Rectangle, kClear, 8936192, 2},
};

// Flat speed buttons: no face until the mouse is over them.
QToolButton* SpeedButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                         std::uint32_t colour, const QFont& font) {
  auto* button = new QToolButton(parent);
  button->setObjectName(U(name));
  button->setText(caption);
  button->setGeometry(geometry);
  button->setFont(font);
  button->setAutoRaise(true);
  // A click must not take the keyboard focus away from the window.
  button->setFocusPolicy(Qt::NoFocus);
  // The resting border is one transparent pixel, so the caption does not shift when the hover
  // border appears.
  button->setStyleSheet(QString("QToolButton { color: %1; background: transparent; border: 1px solid transparent; "
                                "padding: 0px; }"
                                "QToolButton:hover { border: 1px solid #8090b8; }"
                                "QToolButton:pressed { background: rgba(255,255,255,40); }")
                            .arg(TColor(colour).name()));
  return button;
}

}  // namespace

// Builds the window without any drive in it. The request arrives later through SetInputs, and
// FormActivate puts it on the screen. The timers created here get their intervals but are not
// started.
TForm2::TForm2(platform::Machine& machine, TForm1* form1)
    : TBorderlessDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), machine_(machine), form1_(form1) {
  setObjectName("Form2");
  setWindowTitle("Form2");
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);
  move(323, 214);
  setFont(Face("굴림", 12));
  ImageList1 = ScanHintIcons();

  observer_ = std::make_unique<QueuedScanObserver>(static_cast<ScanDisplay&>(*this));
  // JvThread1FinishAll is reached in two ways: from the worker's end through OnFinishAll, and from
  // here when the observer's queue has run empty while finishPending_ is set.
  observer_->OnDrained = [this] {
    if (finishPending_) JvThread1FinishAll();
  };

  BuildControls();

  JvThread1 = new TJvThread(this);
  JvThread1->OnBegin = [this] { JvThread1Begin(); };
  JvThread1->OnExecute = [this] { JvThread1Execute(); };
  JvThread1->OnFinishAll = [this] { JvThread1FinishAll(); };
  JvThreadTimer1 = new QTimer(this);
  JvThreadTimer1->setInterval(kStatisticsMs);
  connect(JvThreadTimer1, &QTimer::timeout, this, &TForm2::JvThreadTimer1Timer);
  JvTTimer2 = new QTimer(this);
  JvTTimer2->setInterval(kRepaintMs);
  connect(JvTTimer2, &QTimer::timeout, this, &TForm2::JvTTimer2Timer);

  HintWindow = new TBitmapHintWindow(this);
  HintWindow->Images = ImageList1;
  hintPauseTimer_ = new QTimer(this);
  hintPauseTimer_->setSingleShot(true);
  connect(hintPauseTimer_, &QTimer::timeout, this, &TForm2::ShowBlockHint);
  hintHideTimer_ = new QTimer(this);
  hintHideTimer_->setSingleShot(true);
  hintHideTimer_->setInterval(kHintHideMs);
  connect(hintHideTimer_, &QTimer::timeout, this, &TForm2::HideBlockHint);

  // Created with the error alert on; every showing starts with it off (FormActivate).
  CheckBox1->setChecked(true);
}

TForm2::~TForm2() {
  // The worker holds the scan state and the observer: stop it and wait for it first.
  State.StopRequested = true;
  // The observer is shut down while it still exists; the body of a destructor runs before the
  // members are destroyed.
  observer_->Shutdown();
  // Deleted by hand although it is a child of the window: Qt would delete it in the base
  // destructor, after observer_ is already gone.
  delete JvThread1;
  JvThread1 = nullptr;
}

// Creation order is also stacking order: the skin comes first and lies under everything, then the
// shapes, then the labels and controls that stand on them.
void TForm2::BuildControls() {
  Image2 = new QLabel(this);
  Image2->setObjectName("Image2");
  Image2->setGeometry(0, 0, kClientWidth, kClientHeight);
  Image2->setPixmap(ScanWindowSkin());

  for (const ShapeSpec& declared : kShapes) {
    auto* shape = new TShape(this, declared.kind);
    shape->setObjectName(U(declared.name));
    shape->setGeometry(declared.geometry);
    // A negative brush means an outline without filling. It is tested before the cast, which would
    // turn -1 into a large unsigned colour.
    shape->BrushClear = declared.brush < 0;
    if (declared.brush >= 0) shape->BrushColor = TColor(static_cast<std::uint32_t>(declared.brush));
    shape->PenColor = TColor(declared.pen);
    shape->PenWidth = declared.penWidth;
    this->*declared.member = shape;
  }

  for (const LabelSpec& declared : kLabels) {
    auto* label = new QLabel(U(declared.caption), this);
    label->setObjectName(U(declared.name));
    label->setGeometry(declared.geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The captions later carry text read from the drive; plain text keeps Qt from taking such a
    // string for markup.
    label->setTextFormat(Qt::PlainText);
    if (declared.pixels) label->setFont(Face("굴림", declared.pixels));
    Colourise(label, declared.colour, declared.background);
    this->*declared.member = label;
  }
  // The label and CheckBox2, which it toggles, are both hidden, and FormActivate sets the precise
  // scan on for each new request.
  Label10->hide();

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(119, 6, 517, 19);
  Panel1->setFrameStyle(QFrame::NoFrame);
  Colourise(Panel1, clWhite, clNavy);
  Panel1->setCursor(Qt::SizeAllCursor);
  // The window has no frame of its own, so this panel stands in for the title bar.
  DragBy(Panel1, [this](QMouseEvent* e) { Panel1MouseDown(e); });
  // The button is a child of the panel, so its place counts from the panel: x 487 is 606 in the
  // window.
  SpeedButton2 = SpeedButton(Panel1, "SpeedButton2", "X", {487, 1, 17, 15}, clWhite, Face("Arial Black", 12));
  SpeedButton2->setCursor(Qt::PointingHandCursor);
  connect(SpeedButton2, &QToolButton::clicked, this, &TForm2::SpeedButton2Click);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(12, 37, 32, 32);

  // The log is for display only. Focus, selection and the context menu are switched off here, and
  // eventFilter stops the keys and clicks that still arrive.
  RichEdit1 = new QPlainTextEdit(this);
  RichEdit1->setObjectName("RichEdit1");
  RichEdit1->setGeometry(232, 55, 154, 73);
  RichEdit1->setFrameStyle(QFrame::NoFrame);
  RichEdit1->setReadOnly(true);
  RichEdit1->setFocusPolicy(Qt::NoFocus);
  RichEdit1->setTextInteractionFlags(Qt::NoTextInteraction);
  // Without this the document would keep an undo step for the lines added to it.
  RichEdit1->setUndoRedoEnabled(false);
  RichEdit1->setContextMenuPolicy(Qt::NoContextMenu);
  RichEdit1->setFont(Face("MS Sans Serif", kLogPixels));
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A fixed margin, because FitLogToRange subtracts it from the width to find the room for a line.
  RichEdit1->document()->setDocumentMargin(kLogMargin);
  Colourise(RichEdit1, 0x0000FF, static_cast<int>(kLogBack));
  // A narrow bar in the log's own blues, not the desktop's light one.
  const QColor track = TColor(kLogBack);
  RichEdit1->verticalScrollBar()->setStyleSheet(
      QString("QScrollBar:vertical { background: %1; width: %2px; margin: 0px; border: none; }"
              "QScrollBar::handle:vertical { background: %3; min-height: 12px; border-radius: 2px; }"
              "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }"
              "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(track.name())
          .arg(kLogScrollBarWidth)
          .arg(track.lighter(170).name()));
  // Keys go to the edit itself but mouse events to its viewport, so both need the filter.
  RichEdit1->installEventFilter(this);
  RichEdit1->viewport()->installEventFilter(this);

  BuildButtons();
  BuildMapArea();

  CheckBox2 = new QCheckBox(U("정밀스캔"), this);
  CheckBox2->setObjectName("CheckBox2");
  CheckBox2->move(6, 10);
  // The box is checked before the signal is connected, so this call does not reach
  // State.PreciseScan; FormActivate sets that itself.
  CheckBox2->setChecked(true);
  CheckBox2->hide();
  connect(CheckBox2, &QCheckBox::toggled, this, [this](bool on) { State.PreciseScan = on; });
  // A QLabel has no clicked signal; eventFilter turns a mouse release on these labels into a
  // toggle of their check boxes.
  Label10->installEventFilter(this);
  Label11->installEventFilter(this);
  Label11->setCursor(Qt::PointingHandCursor);
}

void TForm2::BuildButtons() {
  CheckBox1 = new QCheckBox(this);
  CheckBox1->setObjectName("CheckBox1");
  CheckBox1->setGeometry(553, 37, 14, 17);
  CheckBox1->setCursor(Qt::PointingHandCursor);
  CheckBox1->setFocusPolicy(Qt::NoFocus);
  // State.ErrorAlert follows the box whether the mouse, Label11 or the code changes it.
  connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { State.ErrorAlert = on; });

  SpeedButton1 = SpeedButton(this, "SpeedButton1", "JPG", {553, 56, 32, 14}, clTeal, Face("MS Sans Serif", 11));
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm2::SpeedButton1Click);
  SpeedButton4 = SpeedButton(this, "SpeedButton4", "BMP", {586, 56, 32, 14}, 16512, Face("MS Sans Serif", 11));
  connect(SpeedButton4, &QToolButton::clicked, this, &TForm2::SpeedButton4Click);
  SpeedButton3 = SpeedButton(this, "SpeedButton3", U(scan::CaptionStart), {553, 74, 66, 54}, clWhite, font());
  SpeedButton3->setIcon(QIcon(StartButtonGlyph()));
  SpeedButton3->setIconSize(QSize(28, 28));
  SpeedButton3->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  SpeedButton3->setCursor(Qt::PointingHandCursor);
  connect(SpeedButton3, &QToolButton::clicked, this, &TForm2::SpeedButton3Click);
}

void TForm2::BuildMapArea() {
  Panel4 = new QFrame(this);
  Panel4->setObjectName("Panel4");
  Panel4->setGeometry(22, 145, 10, 10);
  Panel4->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Colourise(Panel4, clBlack, static_cast<int>(clLime));

  // The legend: one panel per latency class and the bad mark, in the map's colours.
  const QFont legendFont = Face("Small Fonts", 9);
  for (std::size_t i = 0; i < scan::TimingClasses.size(); ++i) {
    const scan::TimingClassInfo& info = scan::TimingClasses[i];
    auto* panel = new QLabel(this);
    panel->setObjectName(U(std::string(info.LegendPanel)));
    // A step of 39 with a width of 38 leaves one pixel between the panels: the first starts at
    // 271, the second at 310, the third at 349.
    panel->setGeometry(271 + 39 * static_cast<int>(i), 144, 38, 12);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFont(legendFont);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    ShowFitting(panel, U(std::string(info.LegendCaption)));
    Colourise(panel, clBlack, static_cast<int>(info.Colour));
    // The first classes fill ps; the entry after them, the bad mark, goes to Panel3. A change in
    // the number of classes must keep the size of ps one below that of the table.
    if (i < ps.size()) ps[i] = panel;
    else Panel3 = panel;
  }

  Panel2 = new TMapPanel(this);
  Panel2->setObjectName("Panel2");
  Panel2->setGeometry(20, 165, scan::MapPanelWidth, scan::MapPanelHeight);
  Panel2->OnMouseMove = [this](int x, int y, QPoint global) { Panel2MouseMove(x, y, global); };
  Panel2->OnMouseLeave = [this] {
    // A window that comes up over the map (the hint itself, where the screen leaves it no
    // other place) takes the pointer from the panel without the pointer leaving the map.
    if (Panel2->rect().contains(Panel2->mapFromGlobal(QCursor::pos()))) return;
    // Reached when the pointer has really left the map. The remembered hint is dropped along with
    // the visible one.
    panel2Hint_.clear();
    HideBlockHint();
  };

  CGauge1 = new TCGauge(this);
  CGauge1->setObjectName("CGauge1");
  CGauge1->setGeometry(162, 458, 461, 15);
  CGauge1->ForeColor = TColor(kOrange);
  CGauge1->BackColor = Qt::black;
  // Progress is given in percent.
  CGauge1->SetMaxValue(100);
  CGauge1->SetProgress(0);
}

// Stores copies, so a later change of the caller's drive list does not touch this window, and sets
// the two flags that let the next FormActivate fill it in. It must be called before the window is
// shown.
void TForm2::SetInputs(const ScanRequest& request, const device::_DRIVES_INFO& drive) {
  if (scanning_) return;  // a running scan keeps its request
  request_ = request;
  drive_ = drive;
  scanPrepared_ = true;
  prepareOnShow_ = true;
}

// Opens the window for one request and returns when it is closed. Without the main form there is
// no drive list to look in, so nothing is opened.
void TForm2::ShowModalFor(const ScanRequest& request) {
  if (!form1_) return;
  const auto& drives = form1_->Inventory().Drives;
  // The index was taken earlier and the list may have become shorter since. The negative test
  // comes first because the cast to an unsigned type would hide the sign.
  if (request.SelectedDrive < 0 || static_cast<std::size_t>(request.SelectedDrive) >= drives.size()) {
    MessageService::Warning(form1_, U("\n 선택한 드라이브를 찾을 수 없습니다. 드라이브를 다시 선택해 주세요!"));
    return;
  }
  SetInputs(request, drives[static_cast<std::size_t>(request.SelectedDrive)]);
  // exec() shows the window and runs its event loop; the show and activate events inside it lead
  // to FormActivate, which needs the inputs set above.
  exec();
}

// One of two ways into FormActivate, the other being showEvent. Whichever comes first prepares the
// window, and the flag it clears makes the second do nothing.
bool TForm2::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(e);
}

void TForm2::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Where the window system never activates the window, it is prepared when it appears.
  FormActivate();
}

void TForm2::FormActivate() {
  // Once per showing: a dialog closing over the window activates it again, and that must
  // not wipe the log or the options in the middle of a scan or after it.
  if (!scanPrepared_ || !prepareOnShow_ || scanning_) return;
  // Cleared before the work starts, so an activation that arrives during it finds nothing left to
  // do.
  prepareOnShow_ = false;

  QString model = U(drive_.Model);
  // A letter of zero means that the whole drive was chosen, and the model then stands alone.
  // Otherwise trailing blanks are cut first, so "DISK  " with C reads "DISK [C:]".
  if (request_.SelectedLetter) {
    while (model.endsWith(' ')) model.chop(1);
    model += QString(" [%1:]").arg(QChar(request_.SelectedLetter));
  }
  ShowFitting(Label6, model);
  ShowFitting(Label5, U("버스타입: ") + U(drive_.BusType));
  ShowFitting(Label7, U("펌웨어: ") + U(drive_.Revision));
  ShowFitting(Label8, U(scan::Format("검사섹터: [%lld] ", static_cast<long long>(request_.SectorCount))));
  // Worked out in double so that a large count cannot overflow. 2097152 sectors of 512 bytes show
  // as 1024.00MB and 1.0GB.
  const double bytes = static_cast<double>(request_.SectorCount) * 512.0;
  ShowFitting(Label9, U(scan::Format("검사크기: [%.2fMB] / [%.1fGB]", bytes / 1048576.0, bytes / 1073741824.0)));

  // The stored log and the visible one are emptied together, or the old drive's bad sectors would
  // remain in one of them.
  State.BadLog.clear();
  RichEdit1->clear();
  // Repeated for each request, since the widest line depends on its end sector.
  FitLogToRange();
  ShowFitting(Label4, U("배드카운트:"));
  ShowFitting(Label15, U("진행:"));
  ShowFitting(Label17, U("진행시간:"));
  ShowFitting(Label18, U("초당진행속도:"));
  ShowFitting(Label19, U("남은시간:"));
  CGauge1->SetProgress(0);
  CheckBox2->setChecked(true);
  CheckBox1->setChecked(false);
  // Set directly as well: toggled is sent only on a change, so a box that already stood right
  // would leave the state as it was.
  State.PreciseScan = true;
  State.ErrorAlert = false;
  Image1->setPixmap(ChosenDriveIcon());
}

// Picks the largest font, from 11 down to 8 pixels, in which the widest possible line fits. An end
// sector of 0 is measured as sector 0 instead of -1.
void TForm2::FitLogToRange() {
  // Each bad sector is one line of the log; the widest the range can give is that of its
  // last sector, and it must not wrap beside the scroll bar.
  const std::int64_t last = std::max<std::int64_t>(request_.EndSector - 1, 0);
  // Must have the same shape as the lines the scan writes, or the measurement is of no use. For an
  // end sector of 2097153 the numbers are 2097152 and 1024MB.
  const QString widest = U(scan::Format("%lld섹터,%lldMB", static_cast<long long>(last),
                                        static_cast<long long>(last * 512 / 1048576)));
  // The bar is always allowed for, even while it is hidden. With a log 154 wide this leaves 154 -
  // 8 - 4 - 2 = 140 pixels.
  const int room = RichEdit1->width() - kLogScrollBarWidth - 2 * kLogMargin - 2;
  QFont font = RichEdit1->font();
  // Starts again from the full size, so a small range after a large one gets its bigger text back.
  // If nothing fits, 8 pixels remain.
  for (int pixels = kLogPixels; pixels >= 8; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).horizontalAdvance(widest) <= room) break;
  }
  RichEdit1->setFont(font);
}

QPixmap TForm2::ChosenDriveIcon() const {
  // The icon of the drive's first letter, by the kind of drive behind it.
  DriveIconKind kind = drive_.BusType == "USB" ? DriveIconKind::Removable : DriveIconKind::FixedDisk;
  // The bus gives a first answer, and the drive type of the letter replaces it where it is one of
  // the three known kinds. Without a letter, or with another type, the answer from the bus stands.
  if (request_.IconLetter) {
    switch (machine_.GetDriveType(platform::RootOf(request_.IconLetter))) {
      case platform::DRIVE_REMOVABLE: kind = DriveIconKind::Removable; break;
      case platform::DRIVE_CDROM: kind = DriveIconKind::CdRom; break;
      case platform::DRIVE_FIXED: kind = DriveIconKind::FixedDisk; break;
      default: break;
    }
  }
  return DriveIcon(kind);
}

void TForm2::SpeedButton2Click() {
  if (scanning_ || JvThread1->Running()) return;  // stop the scan first; its report question follows
  State.StopRequested = true;
  JvTTimer2->stop();
  // These belong to the drive just scanned. FormActivate does not clear them, so they go here,
  // together with the map whose blocks the hints describe.
  State.BlockHints.clear();
  State.ReportLines.clear();
  panel2Hint_.clear();
  HideBlockHint();
  // The next drive's window starts with a black map, not this drive's.
  Panel2->Clear();
  if (form1_) form1_->ReturnFromTaskWindow();
  CloseWindow();
}


// Toggling the box sends its signal, which updates State; nothing else is needed here.
void TForm2::Label11Click() { CheckBox1->toggle(); }
void TForm2::Label10Click() { CheckBox2->toggle(); }

void TForm2::Panel1MouseDown(QMouseEvent* e) { StartDrag(e); }

// Keeps input away from the log and makes two labels clickable. Returning true stops an event, and
// false lets it through.
bool TForm2::eventFilter(QObject* watched, QEvent* e) {
  // The pointer is tested first, since viewport() is called on it.
  if (RichEdit1 && (watched == RichEdit1 || watched == RichEdit1->viewport())) {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::InputMethod:
        return true;  // the log takes no keys
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        // Clicks neither select nor focus the log; the focus goes back to the window.
        RichEdit1->clearFocus();
        setFocus(Qt::OtherFocusReason);
        return true;
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        return true;
      default:
        // Painting, resizing and the wheel must still reach the log, so that it can be drawn and
        // scrolled.
        return false;
    }
  }
  // The release is acted on but not consumed: it goes on to the base class like any other event.
  if (e->type() == QEvent::MouseButtonRelease) {
    if (watched == Label11) Label11Click();
    if (watched == Label10) Label10Click();
  }
  return TBorderlessDialog::eventFilter(watched, e);
}

// Waits without freezing the window. Handlers run during the wait, so the caller must expect
// clicks and timers to have changed things by the time it returns. The main form's own version is
// used when there is one.
void TForm2::PumpMessagesFor(std::uint32_t milliseconds) {
  if (form1_) {
    form1_->PumpMessagesFor(milliseconds);
    return;
  }
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) {
    // Handles waiting events for at most about 10 ms before the clock is looked at again, so the
    // wait can overrun slightly. The 1 ms sleep keeps the loop from using a whole processor core.
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

}  // namespace ui
