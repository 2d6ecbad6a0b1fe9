/*
 * Paints a panel that shows a map picture or, while it has none, a centred caption. The setters
 * store their value and request a repaint, and a picture hides the caption until ClearMap.
 */
#include "ui/unit7_map_panel.h"

#include <QPainter>

namespace ui {

TVolumeMapPanel::TVolumeMapPanel(QWidget* parent, const QColor& colour) : QWidget(parent), colour_(colour) {
  // Qt then no longer clears the background, so paintEvent must fill the whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVolumeMapPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TVolumeMapPanel::SetColor(const QColor& colour) {
  colour_ = colour;
  update();
}

void TVolumeMapPanel::ShowMap(const QImage& picture) {
  picture_ = picture;
  update();
}

void TVolumeMapPanel::ClearMap() {
  picture_ = QImage();
  update();
}

void TVolumeMapPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colour_);
  if (!picture_.isNull()) {
    p.drawImage(QPoint(0, 0), picture_);
    return;
  }
  // Legible on the dark panels the windows use.
  p.setPen(colour_.lightness() < 128 ? Qt::white : Qt::black);
  p.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextWordWrap, caption_);
}

}  // namespace ui
