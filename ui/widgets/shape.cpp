#include "ui/widgets/shape.h"

#include <QPainter>
#include <algorithm>

namespace ui {

TShape::TShape(QWidget* parent, Kind kind) : QWidget(parent), Shape(kind) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The pen lies inside the bounds, as the frame of a control should.
  const double inset = PenWidth / 2.0;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  p.setPen(QPen(PenColor, PenWidth));
  p.setBrush(BrushClear ? QBrush(Qt::NoBrush) : QBrush(BrushColor));
  if (Shape == Kind::RoundRect) {
    p.setRenderHint(QPainter::Antialiasing);
    // The corner of a rounded shape: a quarter of the shorter side.
    const double radius = std::min(box.width(), box.height()) / 4.0;
    p.drawRoundedRect(box, radius, radius);
  } else {
    p.drawRect(box);
  }
}

}  // namespace ui
