/*
 * Shows the allocation map of one volume in a modal dialog and launches the defragmenter for it.
 * Each showing starts the one-shot Timer2, whose handler begins a run in the shared map engine and
 * keeps its ticket. Timer1 then copies snapshots into the panel until RunEnded puts up the final
 * picture or the reason there is none. The ticket ties later queries and the cancel to this
 * window's own run. The drive letter must be set before the delay runs out.
 */
#include "ui/unit7.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <array>

#include "ui/artwork.h"
#include "ui/qt_text.h"
#include "ui/unit1.h"
#include "ui/unit5_drive_window.h"
#include "ui/unit7_defrag_window.h"
#include "ui/unit7_map_panel.h"
#include "ui/widgets/message_service.h"
#include "ui/widgets/shape.h"

namespace ui {

namespace {

constexpr const char* kWaiting = "잠시만 기다려 주세요..";
constexpr const char* kDefragButton = "윈도우조각모음";
// Used three times: as the panel's geometry, for the frame painted into the background, and
// through the panel's size for the picture the engine is asked to draw.
constexpr QRect kMapPanel(18, 109, 605, 338);

// The legend's swatches are scheme 0's colours, so the map is drawn in scheme 0.
constexpr int kLegendScheme = 0;

struct Legend {
  QPoint Swatch;
  // Blue is in the high byte, as in TForm6::kLabelColour: 33023 is 0x0080FF, so red 255, green 128
  // and blue 0.
  std::uint32_t Colour;  // of kLegendScheme
  const char* Text;
};
constexpr std::array<Legend, 3> kLegend{{
    {{15, 86}, 0, "빈공간(사용하지않은공간)"},
    {{194, 86}, 10485760, "사용공간(사용하고 있는공간)"},
    {{382, 86}, 33023, "시스템 고정공간(NTFS일때 MFT구간)"},
}};

// Why the defragmenter cannot be started, by the error of the machine's answer.
struct NoDefragmenter {
  std::uint32_t Error;
  const char* Text;      // %1: the file system
  // Null marks a text without %1, for which the file system's name is not looked up.
  const char* Fallback;  // when the volume does not name its file system
};
constexpr std::array<NoDefragmenter, 2> kNoDefragmenter{{
    {platform::ERROR_NOT_SUPPORTED, "\n이 파일 시스템(%1)에는 조각모음 프로그램이 없습니다.",
     "\n이 파일 시스템에는 조각모음 프로그램이 없습니다."},
    {platform::ERROR_FILE_NOT_FOUND, "\n이 파일 시스템의 조각모음 프로그램 또는 pkexec가 설치되어 있지 않습니다.", nullptr},
}};
constexpr const char* kCannotDefragment = "\n조각모음을 시작할 수 없습니다. (오류 %1)";

QPixmap Background() {
  QPixmap picture(TForm7::kClientWidth, TForm7::kClientHeight);
  QPainter p(&picture);
  QLinearGradient sky(0, 0, 0, TForm7::kClientHeight);
  sky.setColorAt(0, QColor(0x1c, 0x2c, 0x4c));
  sky.setColorAt(1, QColor(0x0a, 0x14, 0x28));
  p.fillRect(picture.rect(), sky);
  p.setPen(Qt::white);
  p.setFont(Face("Arial Black", 13, true));
  p.drawText(QRect(12, 4, 170, 22), Qt::AlignLeft | Qt::AlignVCenter, "TARVEX DRVPROBE");
  // The white box behind the drive's name, with a drive in it.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRect(96, 36, 410, 40), 6, 6);
  DrawDisk(p, QRectF(104, 40, 32, 32), QColor(0, 0x80, 0xFF));
  // The dark frame around the map.
  p.setBrush(QColor(0x30, 0x30, 0x30));
  p.drawRect(kMapPanel.adjusted(-4, -4, 4, 4));
  return picture;
}

}  // namespace

// The map engine is held by reference and must outlive the window, whose destructor still calls
// it. form1 may be null; the letter then comes from SetLetter, and centring and the return to the
// main window are skipped.
TForm7::TForm7(platform::Machine& machine, TVolumeMap& map, TForm1* form1)
    : TBorderlessDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), machine_(machine), map_(map), form1_(form1) {
  setObjectName("Form7");
  setWindowTitle("Form7");
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);
  BuildControls();
}

// The callback given to the engine captures this window, so the run is cancelled before the window
// goes. The ticket is still 0 if no run was ever started.
TForm7::~TForm7() { map_.Cancel(ticket_); }

void TForm7::BuildControls() {
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(0, 0, kClientWidth, kClientHeight);
  Image1->setPixmap(Background());

  Panel2 = TitlePanel(QRect(188, 6, 446, 19), [this](QMouseEvent* e) { Panel2MouseDown(e); });
  Panel2->setObjectName("Panel2");
  SpeedButton3 = TitleCloseButton(Panel2, QRect(424, 1, 17, 15));
  SpeedButton3->setObjectName("SpeedButton3");
  connect(SpeedButton3, &QToolButton::clicked, this, &TForm7::SpeedButton3Click);

  Label1 = new QLabel("MODEL :", this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(140, 44, 360, 24);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setFont(Face("Arial Black", 16, true));
  Label1->setStyleSheet("QLabel { color: blue; background: white; }");

  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setGeometry(516, 40, 112, 32);
  SpeedButton1->setText(U(kDefragButton));
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setCursor(Qt::PointingHandCursor);
  SpeedButton1->setStyleSheet("QToolButton { color: white; background: #24406c; border: 1px solid #8090b8; } "
                              "QToolButton:hover { background: #30548c; }");
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm7::SpeedButton1Click);

  // Pointers to the members, so that the loop can fill Shape1 to Shape3 in legend order.
  std::array<TShape**, 3> swatches{&Shape1, &Shape2, &Shape3};
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    auto* swatch = new TShape(this, TShape::Kind::RoundRect);
    swatch->setObjectName(QString("Shape%1").arg(i + 1));
    swatch->setGeometry(QRect(kLegend[i].Swatch, QSize(15, 11)));
    swatch->BrushColor = TColor(kLegend[i].Colour);
    swatch->PenColor = Qt::white;
    *swatches[i] = swatch;
    auto* text = new QLabel(U(kLegend[i].Text), this);
    text->setObjectName(QString("Legend%1").arg(i + 1));
    // Swatches are 15 wide, so an offset of 19 leaves a gap of 4 before the text.
    text->move(kLegend[i].Swatch + QPoint(19, -3));
    text->setStyleSheet("QLabel { color: white; }");
    text->adjustSize();
  }

  Panel1 = new TVolumeMapPanel(this, Qt::black);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(kMapPanel);
  Panel1->SetCaption(U(kWaiting));

  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  Timer2->setInterval(kStartDelayMs);
  Timer2->setSingleShot(true);
  connect(Timer2, &QTimer::timeout, this, &TForm7::Timer2Timer);
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kRepaintMs);
  connect(Timer1, &QTimer::timeout, this, &TForm7::Timer1Timer);
}

// The letter is taken before exec(), because showing the window starts the analysis that uses it.
// The call returns only when the dialog has closed.
void TForm7::ShowModalFor(const QString& label) {
  if (form1_) letter_ = form1_->SelectedLetter;
  Label1->setText(label);
  exec();
}

void TForm7::showEvent(QShowEvent* e) {
  if (form1_) {
    const QRect outer = form1_->frameGeometry();
    move(outer.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(e);
  FormActivate();
}

// The timer is asked too, because during the start delay ticket_ still names the previous run, or
// none.
bool TForm7::Analysing() const { return Timer2->isActive() || map_.Pending(ticket_); }

// Every showing analyses the volume anew (also after the defragmenter has run).
void TForm7::FormActivate() {
  // Starting a timer that is already running restarts its delay, so two activations in quick
  // succession lead to one run.
  Timer2->start();
}

void TForm7::Timer2Timer() {
  Timer2->stop();
  // Reset before the new run because Timer1 may still be ticking from the last one; with the flag
  // left true it would put a snapshot back on the cleared panel.
  mapDrawn_ = false;
  Panel1->ClearMap();
  Panel1->SetCaption(U(kWaiting));
  // The engine is shared with the preview page, which may have left its own scheme set: this
  // window always draws in the colours its legend shows.
  ticket_ = map_.Start({letter_, kLegendScheme, Panel1->width(), Panel1->height()},
                       [this](const MapRunEnd& end) { RunEnded(end); });
  Timer1->start();
}

void TForm7::Timer1Timer() {
  // Timer1 is not stopped when a run ends. After a drawn map it keeps showing the finished
  // picture; after a failure both conditions are false and the caption with the reason stays.
  if (mapDrawn_ || map_.Drawing(ticket_)) Panel1->ShowMap(map_.Snapshot());
}

void TForm7::RunEnded(const MapRunEnd& end) {
  // An empty text means the map was drawn. The snapshot is then shown at once, since the last tick
  // of Timer1 may be up to a second old and lack the final part.
  const QString reason = RunOutcomeText(end);
  mapDrawn_ = reason.isEmpty();
  if (mapDrawn_) {
    Panel1->ShowMap(map_.Snapshot());
    return;
  }
  Panel1->ClearMap();
  Panel1->SetCaption(reason);
}

// The first entry with this error decides the text. For ERROR_NOT_SUPPORTED on a volume reporting
// "vfat", %1 becomes vfat; if the query fails or the name is empty, the Fallback is used. An error
// without an entry gets the general text with its number.
QString TForm7::NoDefragmenterText(std::uint32_t error) {
  for (const NoDefragmenter& entry : kNoDefragmenter) {
    if (entry.Error != error) continue;
    if (!entry.Fallback) return U(entry.Text);
    platform::VolumeInformation info;
    if (!machine_.GetVolumeInformation(platform::RootOf(letter_), info) || info.FileSystemName.empty())
      return U(entry.Fallback);
    return U(entry.Text).arg(U(info.FileSystemName));
  }
  return U(kCannotDefragment).arg(error);
}

void TForm7::SpeedButton1Click() {
  const std::vector<std::string> command = machine_.DefragmenterCommand(platform::RootOf(letter_));
  // An empty command means failure. The error code is fetched before NoDefragmenterText runs, as
  // the volume query in there could replace it.
  if (command.empty()) {
    MessageService::Information(this, NoDefragmenterText(platform::GetLastError()));
    return;
  }
  {
    // exec() blocks until the output window closes, which it refuses while the tool runs. The
    // block then destroys the window before the new analysis is requested.
    TDefragWindow output(command, Label1->text(), this);
    output.exec();
  }
  // Back from the defragmenter: the map as the volume is now.
  FormActivate();
}

void TForm7::SpeedButton3Click() {
  // The timers stop first: a pending Timer2 would otherwise start a fresh run after the cancel.
  // CloseByX takes this path too.
  Timer2->stop();
  Timer1->stop();
  // The engine stops at its next page; the worker ends on its own, the window does not wait.
  map_.Cancel(ticket_);
  if (form1_) form1_->ReturnFromTaskWindow();
  CloseWindow();
}

void TForm7::Panel2MouseDown(QMouseEvent* e) { StartDrag(e); }

}  // namespace ui
