/*
 * Draws a slider and converts between 64-bit values and the pixel position of the thumb's left
 * edge. Mouse handlers turn pixels into values with ValueAtThumbLeft and hand them to UserMoveTo,
 * which stores and notifies; painting goes the other way through ThumbLeftOf. The program's
 * setters repaint without notifying.
 */
#include "ui/widgets/jv_tracker.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace ui {

TJvTracker::TJvTracker(QWidget* parent) : QWidget(parent), thumbColor_(192, 192, 192) {
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::SizeHorCursor);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
}

void TJvTracker::SetMinimum(std::int64_t minimum) {
  // To move from 0..100 to 200..300 the maximum has to be set first, since SetMinimum(200) alone
  // is ignored.
  if (minimum >= maximum_) return;
  minimum_ = minimum;
  if (value_ < minimum_) value_ = minimum_;
  update();
}

void TJvTracker::SetMaximum(std::int64_t maximum) {
  if (maximum <= minimum_) return;
  maximum_ = maximum;
  if (value_ > maximum_) value_ = maximum_;
  update();
}

void TJvTracker::SetValue(std::int64_t value) {
  if (value < minimum_ || value > maximum_) return;
  value_ = value;
  update();
}

void TJvTracker::SetThumbColor(const QColor& color) {
  thumbColor_ = color;
  update();
}

void TJvTracker::UserMoveTo(std::int64_t value) {
  // Not checked against the bounds, because a drag may pass them slightly.
  value_ = value;
  update();
  if (OnChangedValue) OnChangedValue(value_);
}

std::int64_t TJvTracker::ValueAtThumbLeft(int left) const {
  const int length = std::max(1, TrackLength());
  // 128 bits, because the span times a pixel count can exceed 64.
  const __int128 span = static_cast<__int128>(maximum_) - minimum_;
  // Rounded to the nearest value; a left edge outside [0, length] gives a value outside the bounds.
  const __int128 scaled = span * left;
  const __int128 half = length / 2;
  // Division cuts towards zero, so a negative offset is rounded by its magnitude. With 0..3140 on
  // a track of 314, left 10 gives 31557 / 314 = 100 and left -1 gives -(3297 / 314) = -10.
  const __int128 step = scaled >= 0 ? (scaled + half) / length : -((-scaled + half) / length);
  return static_cast<std::int64_t>(minimum_ + step);
}

int TJvTracker::ThumbLeftOf(std::int64_t value) const {
  const int length = std::max(1, TrackLength());
  const __int128 span = static_cast<__int128>(maximum_) - minimum_;
  if (span <= 0) return 0;
  const __int128 offset = static_cast<__int128>(value) - minimum_;
  // The inverse, also rounded: in that same range the value 100 gives 32970 / 3140 = 10.
  __int128 left = (offset * length + span / 2) / span;
  // Limited before narrowing to int, with the same one pixel of overrun that a drag has.
  left = std::clamp<__int128>(left, -1, length + 1);
  return static_cast<int>(left);
}

void TJvTracker::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int trackY = height() / 2 - 1;
  p.fillRect(QRect(0, trackY, width(), 2), Qt::black);
  // The value may lie past a bound, but the thumb is drawn on the track.
  const int left = std::clamp(ThumbLeftOf(value_), 0, TrackLength());
  const QRect thumb(left, (height() - kThumbHeight) / 2, kThumbWidth, kThumbHeight);
  p.fillRect(thumb, thumbColor_);
  p.setPen(QColor(64, 64, 64));
  p.drawRect(thumb.adjusted(0, 0, -1, -1));
  p.setPen(Qt::white);
  p.drawLine(thumb.topLeft() + QPoint(1, 1), thumb.topRight() + QPoint(-2, 1));
  p.drawLine(thumb.topLeft() + QPoint(1, 1), thumb.bottomLeft() + QPoint(1, -2));
}

void TJvTracker::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int left = ThumbLeftOf(value_);
  const int x = event->position().toPoint().x();
  if (x < left || x >= left + kThumbWidth) return;  // only the thumb can be taken
  dragging_ = true;
  // Taken at x 105 with its left edge at 100, the thumb is held at 5, so the mouse at 125 puts the
  // edge at 120 and the thumb does not jump.
  grabOffset_ = x - left;
  // Reports the unchanged value, so a press without a move notifies too.
  UserMoveTo(value_);
}

void TJvTracker::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // The thumb follows the mouse and may run a pixel past either end of the track.
  const int x = event->position().toPoint().x();
  const int left = std::clamp(x - grabOffset_, -1, TrackLength() + 1);
  UserMoveTo(ValueAtThumbLeft(left));
}

void TJvTracker::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

}  // namespace ui
