#pragma once
// A plain shape drawn with a pen and a brush: a rectangle or a rounded rectangle. A clear
// brush leaves the inside to whatever lies below.
#include <QColor>
#include <QWidget>

namespace ui {

class TShape : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { Rectangle, RoundRect };
  explicit TShape(QWidget* parent = nullptr, Kind kind = Kind::Rectangle);

  Kind Shape;
  QColor BrushColor = Qt::white;
  bool BrushClear = false;
  QColor PenColor = Qt::black;
  int PenWidth = 1;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
