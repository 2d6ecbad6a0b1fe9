/*
 * Sends Escape and close events to the subclass's CloseByX and lets CloseWindow finish the dialog
 * under a flag that stops the request from coming round again. Dragging starts in an event filter
 * on the title widget: a press goes to the window's handler, whose StartDrag hands the move to the
 * window system or sets dragging_, and then the filter moves the window itself.
 */
#include "ui/widgets/borderless_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QWindow>

#include "ui/qt_text.h"

namespace ui {

void TBorderlessDialog::CloseWindow() {
  // While this is set, a reject() or close event raised during done() is not turned into a second
  // CloseByX.
  closing_ = true;
  done(QDialog::Accepted);
  closing_ = false;
}

void TBorderlessDialog::reject() {
  if (!closing_) CloseByX();
}

void TBorderlessDialog::closeEvent(QCloseEvent* e) {
  if (closing_) {
    QDialog::closeEvent(e);
    return;
  }
  e->ignore();
  CloseByX();
}

QFrame* TBorderlessDialog::TitlePanel(const QRect& geometry, std::function<void(QMouseEvent*)> mouseDown) {
  auto* panel = new QFrame(this);
  panel->setGeometry(geometry);
  QPalette title = panel->palette();
  title.setColor(QPalette::Window, TColor(6697728));
  panel->setPalette(title);
  panel->setAutoFillBackground(true);
  panel->setCursor(Qt::SizeAllCursor);
  DragBy(panel, std::move(mouseDown));
  return panel;
}

void TBorderlessDialog::DragBy(QWidget* title, std::function<void(QMouseEvent*)> mouseDown) {
  title_ = title;
  // One drag handle at a time: after a second call the earlier widget keeps its filter, but
  // eventFilter passes its events on to QDialog.
  titleMouseDown_ = std::move(mouseDown);
  title->installEventFilter(this);
}

void TBorderlessDialog::StartDrag(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // When the system takes over the move, dragging_ stays false and the filter leaves the mouse
  // moves alone.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  dragging_ = true;
  // Pressed at (500,300) with the frame at (420,280), the offset is (80,20); the mouse at
  // (510,300) then puts the frame at (430,280).
  dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

bool TBorderlessDialog::eventFilter(QObject* watched, QEvent* e) {
  if (watched != title_ || title_ == nullptr) return QDialog::eventFilter(watched, e);
  auto* mouse = static_cast<QMouseEvent*>(e);
  switch (e->type()) {
    case QEvent::MouseButtonPress:
      titleMouseDown_(mouse);
      return true;
    case QEvent::MouseMove:
      if (dragging_) move(mouse->globalPosition().toPoint() - dragOffset_);
      return dragging_;
    case QEvent::MouseButtonRelease:
      dragging_ = false;
      return false;
    default:
      return false;
  }
}

}  // namespace ui
