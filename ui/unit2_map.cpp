/*
 * Keeps the block map in two images: cells are painted into surface_, and paintEvent draws only
 * from shown_. PaintCell gathers the touched area in painted_, and Refresh copies that area across
 * and schedules the repaint, so many cells cost one update. MakeSurface must run first; until
 * then, and after Clear, cells are dropped and the panel is black.
 */
#include "ui/unit2_map.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstring>

#include "scan/block_map.h"

namespace ui {

TMapPanel::TMapPanel(QWidget* parent) : QWidget(parent) {
  // Qt no longer erases the background, so paintEvent has to fill the exposed area itself, even
  // without an image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
}

void TMapPanel::MakeSurface() {
  surface_ = QImage(size(), QImage::Format_RGB32);
  surface_.fill(Qt::black);
  painted_ = surface_.rect();
  Refresh();
}

void TMapPanel::Clear() {
  surface_ = QImage();
  shown_ = QImage();
  painted_ = QRect();
  update();
}

void TMapPanel::PaintCell(int cell, std::uint32_t colour) {
  if (surface_.isNull() || cell < 0) return;
  const scan::CellOrigin origin = scan::CellOriginOf(cell);
  if (origin.y >= surface_.height()) return;
  // This is one bounding rectangle, so two distant cells also mark everything between them.
  painted_ |= QRect(origin.x, origin.y, scan::CellSide, scan::CellSide) & surface_.rect();
  const scan::Rgb rgb = scan::RgbOf(colour);
  const QRgb pixel = qRgb(rgb.red, rgb.green, rgb.blue);
  for (int dy = 0; dy < scan::CellSide; ++dy) {
    const int y = origin.y + dy;
    if (y >= surface_.height()) break;
    auto* line = reinterpret_cast<QRgb*>(surface_.scanLine(y));
    for (int dx = 0; dx < scan::CellSide; ++dx) {
      const int x = origin.x + dx;
      if (x < surface_.width()) line[x] = pixel;
    }
  }
}

void TMapPanel::Refresh() {
  if (surface_.isNull() || painted_.isEmpty()) return;  // the panel shows the surface already
  if (shown_.size() != surface_.size() || shown_.format() != surface_.format()) {
    shown_ = surface_.copy();
  } else {
    // Only the rows and columns painted since the last copy differ.
    const auto bytesPerPixel = static_cast<std::size_t>(surface_.depth() / 8);
    // At 4 bytes per pixel, a rectangle with left 10 and width 5 gives offset 40 and length 20.
    const std::size_t offset = static_cast<std::size_t>(painted_.left()) * bytesPerPixel;
    const std::size_t length = static_cast<std::size_t>(painted_.width()) * bytesPerPixel;
    for (int y = painted_.top(); y <= painted_.bottom(); ++y)
      std::memcpy(shown_.scanLine(y) + offset, surface_.constScanLine(y) + offset, length);
  }
  update(painted_);
  painted_ = QRect();
}

void TMapPanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  if (shown_.isNull()) {
    p.fillRect(event->rect(), Qt::black);
    return;
  }
  // Source and target rectangles are the same, so the image is drawn unscaled and only where
  // exposed.
  p.drawImage(event->rect(), shown_, event->rect());
}

void TMapPanel::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) {
    const QPoint at = event->position().toPoint();
    OnMouseMove(at.x(), at.y(), event->globalPosition().toPoint());
  }
  QWidget::mouseMoveEvent(event);
}

void TMapPanel::leaveEvent(QEvent* event) {
  if (OnMouseLeave) OnMouseLeave();
  QWidget::leaveEvent(event);
}

}  // namespace ui
