#pragma once
// What every task window shares: a borderless dialog that the user moves by dragging its
// title panel, and whose "X", Escape and the window system's close request all take the one
// way out the window defines (its "X" handler), so a scan or a read is never cut off by a
// close that skipped it.
#include <QDialog>
#include <QPoint>

#include <functional>

class QFrame;
class QMouseEvent;
class QRect;

namespace ui {

class TBorderlessDialog : public QDialog {
 protected:
  using QDialog::QDialog;

  // The window's "X": Escape and close requests end here. It closes with CloseWindow() when
  // the window may close (or returns without it, and the window stays).
  virtual void CloseByX() = 0;
  // Closes the window (done(Accepted)) without coming back to CloseByX.
  void CloseWindow();

  // Makes `title` the drag handle; a press on it runs `mouseDown` (the window's named
  // handler, which calls StartDrag).
  void DragBy(QWidget* title, std::function<void(QMouseEvent*)> mouseDown);
  // The dark blue title panel at `geometry`, made the drag handle as DragBy does.
  [[nodiscard]] QFrame* TitlePanel(const QRect& geometry, std::function<void(QMouseEvent*)> mouseDown);
  // Lets the window system move the borderless window; where it cannot, follows the mouse.
  void StartDrag(QMouseEvent* event);

  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool closing_ = false;
  QWidget* title_ = nullptr;
  std::function<void(QMouseEvent*)> titleMouseDown_;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace ui
