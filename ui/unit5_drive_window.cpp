/*
 * Gives the drive windows their frame and a single-read-at-a-time worker. ShowModalFor copies the
 * selected drive through SetInputs and runs the dialog; showEvent then calls the derived
 * FormActivate, which hands a read to ReadOffThread. The read runs on a thread, and its result
 * returns as a queued step on the user-interface thread. The generation counter decides whether
 * that result is still wanted, and it, readRunning_ and pendingRead_ are touched only on the
 * user-interface thread, so they need no lock.
 */
#include "ui/unit5_drive_window.h"

#include <QFrame>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "ui/qt_text.h"
#include "ui/widgets/message_service.h"

namespace ui {

QToolButton* TitleCloseButton(QWidget* panel, const QRect& geometry) {
  auto* button = new QToolButton(panel);
  button->setObjectName("SpeedButton2");
  button->setText("X");
  button->setGeometry(geometry);
  QFont heavy("Arial Black");
  heavy.setPixelSize(12);
  heavy.setWeight(QFont::Black);
  button->setFont(heavy);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet("QToolButton { color: white; background: transparent; border: 1px solid transparent; "
                        "padding: 0px; } QToolButton:hover { border: 1px solid #8090b8; }");
  return button;
}

QPixmap TDriveTaskWindow::TitledSkin(const char* tag) {
  QPixmap skin(kClientWidth, kClientHeight);
  QPainter p(&skin);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient back(0, 0, 0, skin.height());
  back.setColorAt(0, QColor(8, 36, 84));
  back.setColorAt(1, QColor(4, 20, 52));
  p.fillRect(skin.rect(), back);
  p.setPen(Qt::white);
  p.setFont(Face("Arial Black", 15, true));
  p.drawText(QRect(10, 2, 170, 24), Qt::AlignLeft | Qt::AlignVCenter, "DRVPROBE");
  p.setPen(QColor(255, 128, 0));
  p.setFont(Face("Arial Black", 10, true));
  p.drawText(QRect(118, 8, 90, 16), Qt::AlignLeft | Qt::AlignVCenter, U(tag));
  return skin;
}

TDriveTaskWindow::TDriveTaskWindow(platform::Machine& machine, TForm1* form1, const char* name)
    : TBorderlessDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), machine_(machine), form1_(form1) {
  setObjectName(name);
  setWindowTitle(name);
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);
}

TDriveTaskWindow::~TDriveTaskWindow() {
  // Destroying a joinable std::thread ends the program, so closing down may wait here for a slow
  // drive.
  if (worker_.joinable()) worker_.join();
}

QFrame* TDriveTaskWindow::BuildTitlePanel(const char* name, const QRect& geometry) {
  titlePanel_ = new QFrame(this);
  titlePanel_->setObjectName(name);
  titlePanel_->setGeometry(geometry);
  titlePanel_->setFrameStyle(QFrame::NoFrame);
  QPalette palette = titlePanel_->palette();
  palette.setColor(QPalette::Window, QColor(0, 51, 102));
  titlePanel_->setPalette(palette);
  titlePanel_->setAutoFillBackground(true);
  titlePanel_->setCursor(Qt::SizeAllCursor);
  DragBy(titlePanel_, [this](QMouseEvent* e) { StartDrag(e); });
  // The X is placed from the panel's width: at 459 pixels it starts at x 439 and ends 3 pixels
  // before the right edge.
  auto* close = TitleCloseButton(titlePanel_, QRect(geometry.width() - 20, 1, 17, 17));
  connect(close, &QToolButton::clicked, this, &TDriveTaskWindow::SpeedButton2Click);
  return titlePanel_;
}

void TDriveTaskWindow::SetInputs(const device::_DRIVES_INFO& drive, const std::string& devicePath) {
  drive_ = drive;
  // An empty path falls back to the one in the drive record.
  devicePath_ = devicePath.empty() ? drive.DevicePath : devicePath;
  inputsGiven_ = true;
}

void TDriveTaskWindow::ShowModalFor() {
  if (!form1_) return;
  const auto& drives = form1_->Inventory().Drives;
  const int index = form1_->SelectedDrive;
  // The sign is tested first, because a negative index cast to size_t would become a huge number.
  if (index < 0 || static_cast<std::size_t>(index) >= drives.size()) {
    MessageService::Warning(form1_, QString::fromUtf8("\n 선택한 드라이브를 찾을 수 없습니다. 드라이브를 다시 선택해 주세요!"));
    return;
  }
  SetInputs(drives[static_cast<std::size_t>(index)], form1_->SelectedPath);
  exec();
}

void TDriveTaskWindow::showEvent(QShowEvent* e) {
  if (form1_) {
    const QRect outer = form1_->frameGeometry();
    move(outer.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(e);
  // Every showing reads the drive anew, once: when it appears (the window system may never
  // activate it), and not again when a box closing over it activates it.
  if (inputsGiven_) FormActivate();
}

void TDriveTaskWindow::ReadOffThread(Read read) {
  // Outdates any earlier read. If read 1 is running when the window is closed (2) and shown again
  // (3), read 1 shows nothing, and the waiting read starts as 3 and is shown.
  ++generation_;
  if (readRunning_) {
    // The drive is still busy with the previous read: never send it a second one at once.
    pendingRead_ = std::move(read);
    return;
  }
  Launch(std::move(read));
}

void TDriveTaskWindow::Launch(Read read) {
  // Assigning to a thread that is still joinable would end the program.
  if (worker_.joinable()) worker_.join();
  readRunning_ = true;
  const unsigned asked = generation_;
  worker_ = std::thread([this, read = std::move(read), asked] {
    std::function<void()> show = read();
    QMetaObject::invokeMethod(
        this,
        [this, show = std::move(show), asked] {
          // Posting this step was the worker's last act, so the join is brief.
          if (worker_.joinable()) worker_.join();
          readRunning_ = false;
          if (pendingRead_) {
            Read next = std::move(pendingRead_);
            // A moved-from std::function has an unspecified state; clearing it keeps the same read
            // from being started again.
            pendingRead_ = nullptr;
            Launch(std::move(next));
            return;
          }
          if (asked == generation_ && show) show();
        },
        Qt::QueuedConnection);
  });
}

void TDriveTaskWindow::SpeedButton2Click() {
  ++generation_;  // a read still under way shows nothing any more
  // A running read cannot be interrupted, but one still waiting is dropped, so the drive is not
  // read for a closed window.
  pendingRead_ = nullptr;
  if (form1_) form1_->ReturnFromTaskWindow();
  CloseWindow();
}


}  // namespace ui
