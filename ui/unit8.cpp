/*
 * Shows a modal window that samples a drive's or volume's activity on a timer and displays it as
 * one row of figures and two lamps. ShowModalFor picks the target before the window opens, and
 * each showing resets the display through FormActivate. The start button leads through interval
 * check, opening and baseline before the timer runs; each tick then fills the row and colours the
 * lamps. EndMonitoring is the common way back to idle, used by the stop button, a failed tick, a
 * new showing and closing.
 */
#include "ui/unit8.h"

#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "ui/unit1.h"
#include "ui/unit5_drive_window.h"
#include "ui/widgets/message_service.h"
#include "ui/qt_text.h"

namespace ui {

namespace {


// This caption is also the button's state: SpeedButton2Click compares the button text with it to
// choose between starting and stopping.
constexpr const char* kStart = "모니터링";
constexpr const char* kStop = "정지";
constexpr const char* kBadTarget = "\n모니터링 대상에 문제가 있어 본 기능이 실행되지 않습니다!";
constexpr const char* kNoCounters = "본 디바이스는 검사되지 않습니다.";
constexpr const char* kBadInterval = "\n모니터링 간격은 50에서 60000 사이의 정수(ms)로 입력해 주세요!";
constexpr const char* kNote = "** 모니터링 기능은 플래쉬메모리는 지원하지 않습니다.   ";


}  // namespace

TLampShape::TLampShape(QWidget* parent, const QColor& pen) : QWidget(parent), pen_(pen) {
  // Clicks on a lamp pass through to the window beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TLampShape::SetBrushColor(const QColor& colour) {
  // Each tick sets both lamps, so an unchanged colour is dropped here to spare a repaint.
  if (brush_ == colour) return;
  brush_ = colour;
  update();
}

void TLampShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(pen_, 1));
  p.setBrush(brush_);
  // A circle of the shorter side, centred, as a circle shape draws in a wider box.
  const int side = std::min(width(), height()) - 1;
  // The side is one less than the shorter edge to leave room for the pen. In a 31 x 24 box it is
  // 23, placed at x 4 and y 0.5, so the one-pixel outline spans 0 to 24 in height.
  p.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}

TForm8::TForm8(platform::Machine& machine, TForm1* form1)
    : TBorderlessDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), machine_(machine), form1_(form1), monitor_(machine) {
  setObjectName("Form8");
  setWindowTitle("Form8");
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);
  BuildControls();
}

TForm8::~TForm8() = default;

void TForm8::BuildControls() {
  // Created first, so that the controls made after it are stacked above the background.
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(0, 0, kClientWidth, kClientHeight);
  Image1->setStyleSheet("QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1c2c4c, stop:1 #0a1428); }");

  Panel2 = TitlePanel(QRect(188, 6, 448, 19), [this](QMouseEvent* e) { Panel2MouseDown(e); });
  Panel2->setObjectName("Panel2");
  SpeedButton3 = TitleCloseButton(Panel2, QRect(422, 1, 17, 15));
  SpeedButton3->setObjectName("SpeedButton3");
  connect(SpeedButton3, &QToolButton::clicked, this, &TForm8::SpeedButton3Click);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setGeometry(11, 28, 616, 4);
  Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);

  Label1 = new QLabel("MODEL :", this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(78, 48, 408, 23);
  Label1->setAlignment(Qt::AlignCenter);
  QFont heavy("Arial Black");
  heavy.setPixelSize(16);
  heavy.setWeight(QFont::Black);
  Label1->setFont(heavy);
  Label1->setStyleSheet("QLabel { color: navy; background: white; }");

  SpeedButton2 = new QToolButton(this);
  SpeedButton2->setObjectName("SpeedButton2");
  SpeedButton2->setGeometry(500, 36, 127, 41);
  SpeedButton2->setText(U(kStart));
  SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  SpeedButton2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  SpeedButton2->setAutoRaise(true);
  SpeedButton2->setCursor(Qt::PointingHandCursor);
  SpeedButton2->setStyleSheet("QToolButton { color: white; background: transparent; border: 1px solid transparent; } "
                              "QToolButton:hover { border: 1px solid #8090b8; }");
  connect(SpeedButton2, &QToolButton::clicked, this, &TForm8::SpeedButton2Click);

  Label30 = new QLabel(U("모니터링 간격(ms)"), this);
  Label30->setObjectName("Label30");
  Label30->move(17, 95);
  Label30->adjustSize();
  Label30->setStyleSheet("QLabel { color: white; }");

  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName("ComboBox1");
  ComboBox1->setGeometry(36, 109, 85, 20);
  // Besides the listed values the user can type one, which is why StartMonitoring parses the text
  // instead of using the selected index.
  ComboBox1->setEditable(true);
  ComboBox1->addItems({"100", "200", "500", "1000"});
  ComboBox1->setCurrentText("100");

  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName("ListView1");
  ListView1->setGeometry(143, 97, 480, 111);
  ListView1->setFrameShape(QFrame::NoFrame);
  ListView1->setRootIsDecorated(false);
  ListView1->setSelectionMode(QAbstractItemView::NoSelection);
  ListView1->setFocusPolicy(Qt::NoFocus);
  ListView1->setColumnCount(static_cast<int>(device::kActivityColumnCount));
  QStringList captions;
  for (const auto& column : device::kActivityColumns) captions << U(column.Caption);
  ListView1->setHeaderLabels(captions);
  ListView1->header()->setSectionsClickable(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->header()->setStretchLastSection(false);
  // Hidden columns keep their index, so the text at position i of a tick still belongs to column
  // i.
  for (std::size_t i = 0; i < device::kActivityColumns.size(); ++i) {
    const int width = device::kActivityColumns[i].Width;
    if (width == 0)
      ListView1->setColumnHidden(static_cast<int>(i), true);  // present, not shown
    else
      ListView1->setColumnWidth(static_cast<int>(i), width);
  }

  rsh = new TLampShape(this, TColor(12189625));
  rsh->setObjectName("rsh");
  rsh->setGeometry(94, 145, 31, 24);
  wsh = new TLampShape(this, TColor(13290239));
  wsh->setObjectName("wsh");
  wsh->setGeometry(96, 185, 26, 23);

  Label2 = new QLabel(U(kNote), this);
  Label2->setObjectName("Label2");
  Label2->move(139, 219);
  Label2->adjustSize();
  Label2->setStyleSheet("QLabel { color: lime; }");

  // The timer gets its interval only when StartMonitoring starts it.
  JvTTimer1 = new QTimer(this);
  JvTTimer1->setObjectName("JvTTimer1");
  connect(JvTTimer1, &QTimer::timeout, this, &TForm8::JvTTimer1Timer);
}

bool TForm8::Monitoring() const { return JvTTimer1->isActive(); }

void TForm8::SetTarget(const device::MonitorTarget& target) {
  target_ = target;
  Label1->setText(QString::fromStdString(target.Label));
}

// Without a main window there is no selection to read, and the call returns without showing
// anything.
void TForm8::ShowModalFor(const QString& label) {
  if (!form1_) return;
  const auto& drives = form1_->Inventory().Drives;
  const int index = form1_->SelectedDrive;
  // A chosen volume letter takes precedence over the drive index. The index is used only when it
  // lies within the drive list, so -1 or a stale number past the end leaves no target.
  if (form1_->SelectedLetter != 0) {
    target_ = device::MonitorTargetOfVolume(form1_->SelectedLetter);
  } else if (index >= 0 && static_cast<std::size_t>(index) < drives.size()) {
    target_ = device::MonitorTargetOf(drives[static_cast<std::size_t>(index)], 0);
  } else {
    target_.reset();  // nothing to open: the start button says so
  }
  Label1->setText(label);
  // Blocks until the window closes; target and label must therefore be set before it.
  exec();
}

void TForm8::showEvent(QShowEvent* e) {
  if (form1_) {
    const QRect outer = form1_->frameGeometry();
    move(outer.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(e);
  FormActivate();
}

// Runs at every showing, because the same window object can be shown again with a run's figures
// and lamp colours still in it.
void TForm8::FormActivate() {
  EndMonitoring();
  rsh->SetBrushColor(Qt::white);
  wsh->SetBrushColor(Qt::white);
  // The figures row and a blank row below it, every showing anew.
  ListView1->clear();
  for (int row = 0; row < 2; ++row) ListView1->addTopLevelItem(new QTreeWidgetItem(ListView1));
}

// No target and a failed open both give false, so the caller shows the same message for either.
bool TForm8::OpenMonitorTarget() { return target_ && monitor_.Open(target_->Path); }

void TForm8::SpeedButton2Click() {
  if (SpeedButton2->text() == U(kStart))
    StartMonitoring();
  else
    EndMonitoring();
}

// Every check that fails returns before the timer starts and before the caption changes, so the
// button still offers a start. The old handle is closed first, whatever the outcome.
void TForm8::StartMonitoring() {
  monitor_.Close();
  // Nothing is opened for an interval that cannot be used.
  const std::optional<int> interval = device::ParseMonitorInterval(ComboBox1->currentText().toStdString());
  if (!interval) {
    MessageService::Warning(this, U(kBadInterval));
    return;
  }
  if (!OpenMonitorTarget()) {
    MessageService::Warning(this, U(kBadTarget));
    return;
  }
  // The first figures are those of the first interval, not everything since the device came.
  if (!monitor_.TakeBaseline()) {
    MessageService::Information(this, U(kNoCounters));
    return;
  }
  // Must be cleared before the timer starts: EndMonitoring left it at 1, and the first tick would
  // otherwise end the run at once.
  StopMonitoring = 0;
  rsh->SetBrushColor(Qt::white);
  wsh->SetBrushColor(Qt::white);
  SpeedButton2->setText(U(kStop));
  SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  JvTTimer1->start(*interval);
}

// Also called when nothing runs, for example at each showing, so every step here has to do no harm
// in the idle state.
void TForm8::EndMonitoring() {
  StopMonitoring = 1;
  JvTTimer1->stop();
  SpeedButton2->setText(U(kStart));
  SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  monitor_.Close();
}

// Takes one sample. A tick without a result ends the monitoring instead of leaving old figures on
// display as if they were current.
void TForm8::JvTTimer1Timer() {
  if (StopMonitoring == 1) {
    EndMonitoring();
    return;
  }
  const auto tick = monitor_.Tick();
  if (!tick) {
    // Idle before the message: the box runs the event loop, and no further tick may come.
    EndMonitoring();
    MessageService::Information(this, U(kNoCounters));
    return;
  }
  // Row 0 is the figures row that FormActivate added; the blank row below it is never written
  // here.
  QTreeWidgetItem* row = ListView1->topLevelItem(0);
  if (!row) return;
  for (std::size_t i = 0; i < tick->Row.Texts.size(); ++i)
    row->setText(static_cast<int>(i), QString::fromStdString(tick->Row.Texts[i]));
  // Both lamps are set anew at each tick, so a lamp goes back to white at the first tick that does
  // not report its activity.
  rsh->SetBrushColor(tick->Row.ReadLamp ? QColor::fromRgb(kReadLampOn) : QColor(Qt::white));
  wsh->SetBrushColor(tick->Row.WriteLamp ? QColor::fromRgb(kWriteLampOn) : QColor(Qt::white));
}

// Both the title bar button and CloseByX end up here, so either way the timer is stopped and the
// monitor closed before the main window is told and this window closes.
void TForm8::SpeedButton3Click() {
  EndMonitoring();
  if (form1_) form1_->ReturnFromTaskWindow();
  CloseWindow();
}


void TForm8::Panel2MouseDown(QMouseEvent* e) { StartDrag(e); }

}  // namespace ui
