/*
 * Draws a small looping animation whose picture depends only on the widget's size and frame_. A
 * timer advances the frame and asks for a repaint; SetActive starts and stops that timer.
 */
#include "ui/widgets/animate.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

namespace ui {
namespace {
// One full circle takes 16 x 80 = 1280 ms.
constexpr int kFrames = 16;
constexpr int kFrameMs = 80;
}  // namespace

TAnimate::TAnimate(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(kFrameMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % kFrames;
    update();
  });
}

void TAnimate::SetActive(bool on) {
  if (on) {
    timer_->start();
  } else {
    timer_->stop();
    // Stopping returns to the first frame, so the resting picture is always the same.
    frame_ = 0;
    update();
  }
}

bool TAnimate::Active() const { return timer_->isActive(); }

void TAnimate::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
  // The folder: a tab and a body.
  const QRectF body(area.left(), area.top() + area.height() * 0.3, area.width() * 0.7, area.height() * 0.6);
  QPainterPath folder;
  folder.moveTo(body.left(), body.top());
  folder.lineTo(body.left(), body.top() - area.height() * 0.1);
  folder.lineTo(body.left() + body.width() * 0.35, body.top() - area.height() * 0.1);
  folder.lineTo(body.left() + body.width() * 0.45, body.top());
  folder.closeSubpath();
  folder.addRect(body);
  p.setPen(QPen(QColor(150, 110, 20), 1));
  p.setBrush(QColor(250, 205, 80));
  // Merging tab and body into one outline keeps the pen from drawing a line where they meet.
  p.drawPath(folder.simplified());
  // The glass circles over the folder.
  const double angle = 2 * M_PI * frame_ / kFrames;
  const double radius = area.height() * 0.16;
  // Since y grows downwards, frame 0 is rightmost and frame 4 lowest: the glass moves clockwise.
  const QPointF centre(body.center().x() + std::cos(angle) * body.width() * 0.25 + area.width() * 0.1,
                       body.center().y() + std::sin(angle) * body.height() * 0.25);
  p.setPen(QPen(QColor(60, 60, 60), 2));
  p.setBrush(QColor(200, 230, 255, 180));
  p.drawEllipse(centre, radius, radius);
  p.setPen(QPen(QColor(60, 60, 60), 3));
  // The handle starts at the rim, as 0.7 of the radius both ways is about one radius diagonally.
  p.drawLine(centre + QPointF(radius * 0.7, radius * 0.7), centre + QPointF(radius * 1.6, radius * 1.6));
}

}  // namespace ui
