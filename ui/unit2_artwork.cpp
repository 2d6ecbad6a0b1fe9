/*
 * Draws the scan window's pictures with QPainter at fixed pixel sizes. Each function builds a
 * pixmap, paints it back to front so that later shapes cover earlier ones, and returns it by
 * value, keeping nothing between calls. The small pictures start out transparent, while the skin
 * fills its whole area with a gradient first. DrawDisk supplies the disk for both the start glyph
 * and the drive icon.
 */
#include "ui/unit2_artwork.h"

#include "ui/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace ui {
namespace {

// A new QPixmap holds undefined pixels, so it is filled before painting; whatever the shapes leave
// uncovered then lets the background through.
QPixmap Transparent(int w, int h) {
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  return pm;
}


}  // namespace

QPixmap ScanWindowSkin() {
  QPixmap pm(640, 480);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient back(0, 0, 0, 480);
  back.setColorAt(0, QColor(28, 36, 56));
  back.setColorAt(0.35, QColor(18, 24, 40));
  back.setColorAt(1, QColor(10, 14, 24));
  p.fillRect(pm.rect(), back);

  // Title band with the program's name left of the title panel.
  QLinearGradient band(0, 0, 0, 31);
  band.setColorAt(0, QColor(52, 66, 102));
  band.setColorAt(1, QColor(22, 28, 48));
  p.fillRect(QRect(0, 0, 640, 31), band);
  p.setPen(QColor(255, 128, 0));
  QFont title("DejaVu Sans");
  title.setPixelSize(13);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRect(8, 4, 108, 22), Qt::AlignLeft | Qt::AlignVCenter, "DRVPROBE");
  p.setPen(QPen(QColor(90, 110, 160), 1));
  p.drawLine(0, 31, 639, 31);

  // Soft panels behind the drive facts and the map.
  p.setPen(QPen(QColor(60, 74, 110), 1));
  p.setBrush(QColor(255, 255, 255, 10));
  // Half coordinates put a one-pixel antialiased pen exactly on a pixel: centred on 6.5 it covers
  // 6 to 7, where a whole number would blur it over two.
  p.drawRoundedRect(QRectF(6.5, 33.5, 217, 100), 5, 5);
  // Without this reset both frames below would also wash their interiors with the translucent
  // white.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(70, 86, 128), 1));
  p.drawRect(QRectF(17.5, 162.5, 605, 289));

  // A thin outer frame, since the window has no border of its own.
  p.setPen(QPen(QColor(96, 112, 150), 2));
  // A pen 2 wide centred on 1 covers 0 to 2, and at the far side 639 covers 638 to 640, so the
  // frame reaches the edge uncut.
  p.drawRect(QRectF(1, 1, 638, 478));
  return pm;
}

QPixmap StartButtonGlyph() {
  QPixmap pm = Transparent(28, 28);
  QPainter p(&pm);
  DrawDisk(p, QRectF(1, 1, 20, 24), QColor(255, 128, 0));
  p.setRenderHint(QPainter::Antialiasing);
  // A magnifying glass over the disk.
  p.setPen(QPen(QColor(255, 255, 255), 2.4));
  p.setBrush(QColor(120, 200, 255, 90));
  p.drawEllipse(QRectF(11, 9, 11, 11));
  p.setPen(QPen(QColor(255, 160, 40), 3.2, Qt::SolidLine, Qt::RoundCap));
  // The lens has its centre at (16.5, 14.5) and radius 5.5; the handle starts about 5.7 away, just
  // on the rim.
  p.drawLine(QPointF(20.5, 18.5), QPointF(26, 24.5));
  return pm;
}

std::array<QPixmap, 3> ScanHintIcons() {
  std::array<QPixmap, 3> icons{Transparent(16, 16), Transparent(16, 16), Transparent(16, 16)};
  {  // an ordinary block: a green cell with a light edge
    QPainter p(&icons[0]);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 255, 200), 1));
    p.setBrush(QColor(0, 200, 60));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
    p.setPen(QPen(QColor(255, 255, 255, 180), 1.4));
    p.drawLine(QPointF(4, 5), QPointF(11, 5));
  }
  {  // a bad block: a red cell with a white cross
    QPainter p(&icons[1]);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 200, 200), 1));
    p.setBrush(QColor(220, 0, 0));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(11, 11));
    p.drawLine(QPointF(11, 5), QPointF(5, 11));
  }
  {  // outside the range: a grey hatched cell
    QPainter p(&icons[2]);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 200, 200), 1));
    p.setBrush(QColor(90, 90, 90));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
    p.setPen(QPen(QColor(170, 170, 170), 1.2));
    // Five parallel diagonals, four pixels apart: k = -8 runs from (-5, 13) to (5, 3), k = 8 from
    // (11, 13) to (21, 3). The painter cuts off what falls outside the pixmap.
    for (int k = -8; k <= 8; k += 4) p.drawLine(QPointF(3 + k, 13), QPointF(13 + k, 3));
  }
  return icons;
}

QPixmap DriveIcon(DriveIconKind kind) {
  QPixmap pm = Transparent(32, 32);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (kind) {
    case DriveIconKind::Removable: {  // a memory stick
      p.setPen(QPen(QColor(40, 40, 50), 1));
      p.setBrush(QColor(200, 205, 215));
      p.drawRect(QRectF(11.5, 2.5, 9, 7));
      QLinearGradient body(6, 0, 26, 0);
      body.setColorAt(0, QColor(40, 110, 200));
      body.setColorAt(1, QColor(20, 60, 130));
      p.setBrush(body);
      p.drawRoundedRect(QRectF(7.5, 9.5, 17, 21), 3, 3);
      p.setBrush(QColor(255, 128, 0));
      p.drawEllipse(QRectF(13.5, 23.5, 5, 5));
      break;
    }
    case DriveIconKind::CdRom: {
      // The focal point (10, 10) lies up and left of the centre (16, 16), which shifts the bright
      // spot there like a reflection.
      QRadialGradient disc(QPointF(16, 16), 14, QPointF(10, 10));
      disc.setColorAt(0, QColor(250, 250, 255));
      disc.setColorAt(1, QColor(150, 170, 210));
      p.setPen(QPen(QColor(60, 60, 80), 1));
      p.setBrush(disc);
      p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
      p.setBrush(QColor(30, 30, 40));
      p.drawEllipse(QRectF(13, 13, 6, 6));
      break;
    }
    case DriveIconKind::FixedDisk:
    case DriveIconKind::Unknown:
      DrawDisk(p, QRectF(3, 1, 26, 30), QColor(255, 128, 0));
      break;
  }
  return pm;
}

}  // namespace ui
