#pragma once
// The animation of a search in progress: a magnifying glass circling over a folder, drawn by
// the program, moving only while active.
#include <QWidget>

class QTimer;

namespace ui {

class TAnimate : public QWidget {
  Q_OBJECT
 public:
  explicit TAnimate(QWidget* parent = nullptr);
  void SetActive(bool on);
  [[nodiscard]] bool Active() const;
  [[nodiscard]] int Frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* timer_ = nullptr;
  int frame_ = 0;
};

}  // namespace ui
