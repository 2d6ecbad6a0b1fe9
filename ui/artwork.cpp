/*
 * Paints the program's icons and pictures at run time with QPainter, so no image files are loaded
 * here. DrawDisk is the shared piece: it scales a drive to whatever box it gets, and the disk
 * icons, the larger pictures and the program icon call it with their own box and accent colour.
 * Volume icons and the footer logo have their own drawing. ImageList2 keeps its icons after the
 * first call, while the other functions paint anew each time. All of it needs a running
 * QGuiApplication, as QPixmap does.
 */
#include "ui/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <array>

namespace ui {
namespace {

QIcon DiskIcon(const QColor& accent) {
  QPixmap pm(16, 16);
  // A new QPixmap has undefined content, so it is cleared before anything is painted around the
  // disk.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  DrawDisk(p, QRectF(1.5, 0.5, 13, 15), accent);
  // Painting has to end before the pixmap is handed on, since the painter still holds it until
  // then.
  p.end();
  return QIcon(pm);
}

// A volume: a drawer-like slab with a coloured label strip.
QIcon VolumeIcon(const QColor& accent, bool question) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 70), 1));
  QLinearGradient fill(0, 4, 0, 13);
  fill.setColorAt(0, QColor(240, 240, 245));
  fill.setColorAt(1, QColor(170, 175, 185));
  p.setBrush(fill);
  // The half-pixel offsets put the one-pixel outline on whole pixels, which keeps the straight
  // edges sharp under antialiasing.
  p.drawRoundedRect(QRectF(0.5, 4.5, 15, 8), 2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(accent);
  p.drawRect(QRectF(2.5, 6.5, 7, 4));
  p.setBrush(QColor(40, 200, 60));
  p.drawEllipse(QRectF(11.5, 7.5, 2.5, 2.5));
  if (question) {
    p.setPen(QColor(200, 0, 0));
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    // The text box is centred on (6, 8.5), the middle of the label strip, so the mark sits on the
    // strip.
    p.drawText(QRectF(2, 5, 8, 7), Qt::AlignCenter, "?");
  }
  p.end();
  return QIcon(pm);
}

}  // namespace

// Every measure derives from the box, so one routine serves a 13-wide icon and a 120-wide picture.
// The save and restore pair keeps the caller's pen, brush and hints unchanged.
void DrawDisk(QPainter& p, const QRectF& box, const QColor& accent) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The outline scales too: a box 120 wide gets a pen of 3, one 13 wide about 0.33.
  p.setPen(QPen(QColor(60, 60, 70), box.width() / 40.0));
  QLinearGradient caseFill(box.topLeft(), box.bottomRight());
  caseFill.setColorAt(0, QColor(225, 228, 235));
  caseFill.setColorAt(1, QColor(150, 155, 165));
  p.setBrush(caseFill);
  p.drawRoundedRect(box, box.width() / 12, box.width() / 12);
  // The shorter side sets the platter's diameter, so it stays a circle inside the case; a 13 by 15
  // box gives 13 * 0.72 = 9.36.
  const double d = std::min(box.width(), box.height()) * 0.72;
  const QRectF platter(box.center().x() - d / 2, box.top() + box.height() * 0.08, d, d);
  // The third argument is the focal point, moved up and left of the centre so the highlight looks
  // lit from that side. It lies about 0.28 d from the centre, within the radius of 0.5 d.
  QRadialGradient shine(platter.center(), d / 2, platter.topLeft() + QPointF(d * 0.3, d * 0.3));
  shine.setColorAt(0, QColor(250, 250, 255));
  shine.setColorAt(1, QColor(120, 130, 150));
  p.setBrush(shine);
  p.drawEllipse(platter);
  p.setBrush(accent);
  p.drawEllipse(QRectF(platter.center().x() - d / 8, platter.center().y() - d / 8, d / 4, d / 4));
  p.setPen(QPen(QColor(40, 40, 40), box.width() / 14.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(box.right() - box.width() * 0.15, box.bottom() - box.height() * 0.12),
             QPointF(platter.center().x() + d * 0.08, platter.center().y() + d * 0.22));
  p.restore();
}


// The list is built on the first call and the same vector is returned afterwards, so the reference
// stays valid. Position is the only key to an icon: drive interfaces are 0 to 4 and volumes 5 to
// 9, so a new entry in the middle shifts those after it.
const std::vector<QIcon>& ImageList2() {
  static const std::vector<QIcon> icons = [] {
    std::vector<QIcon> list;
    list.push_back(DiskIcon(QColor(70, 90, 160)));    // IDE
    list.push_back(DiskIcon(QColor(30, 150, 60)));    // SATA
    list.push_back(DiskIcon(QColor(130, 60, 160)));   // SCSI
    list.push_back(DiskIcon(QColor(230, 130, 20)));   // 1394
    list.push_back(DiskIcon(QColor(200, 30, 30)));    // USB
    list.push_back(VolumeIcon(QColor(40, 90, 200), false));   // volume
    list.push_back(VolumeIcon(QColor(235, 235, 235), true));  // no file-system name
    list.push_back(VolumeIcon(QColor(240, 200, 40), false));  // FAT
    list.push_back(VolumeIcon(QColor(240, 120, 30), false));  // FAT32
    list.push_back(VolumeIcon(QColor(30, 150, 150), false));  // NTFS
    return list;
  }();
  return icons;
}

QPixmap WelcomePicture(QSize size) {
  QPixmap pm(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(10, 30, 90));
  sky.setColorAt(1, QColor(40, 110, 190));
  // The gradient covers the whole pixmap, so no transparent fill is needed first.
  p.fillRect(pm.rect(), sky);
  // Sector rings: the surface a scan walks.
  p.setPen(QPen(QColor(255, 255, 255, 50), 1));
  const QPointF centre(size.width() * 0.5, size.height() * 0.62);
  // Rings reach a radius of 1.2 times the width; whatever passes the edge is clipped.
  for (int r = 20; r < size.width() * 1.2; r += 14) p.drawEllipse(centre, r, r);
  // The box height comes from the width, not the picture's height, which keeps the disk's
  // proportions. At 200 by 300 the box is 128 by 160, starting at (36, 90).
  DrawDisk(p, QRectF(size.width() * 0.18, size.height() * 0.30, size.width() * 0.64, size.width() * 0.80),
           QColor(230, 130, 20));
  p.setPen(Qt::white);
  QFont f("DejaVu Sans");
  f.setPixelSize(22);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 24, size.width(), 30), Qt::AlignCenter, "DRVPROBE");
  f.setPixelSize(11);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(0, 54, size.width(), 18), Qt::AlignCenter, "v2.0 (p2)");
  p.end();
  return pm;
}

QPixmap FooterLogo() {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(10, 40, 110));
  // The circle leaves a one-pixel margin on each side, so its smoothed edge is not cut off.
  p.drawEllipse(QRectF(1, 1, 22, 22));
  p.setBrush(QColor(230, 130, 20));
  QPainterPath t;
  t.addRect(5, 6, 14, 3.5);
  t.addRect(10.25, 6, 3.5, 13);
  p.drawPath(t);
  p.end();
  return pm;
}

QPixmap DrivePagePicture() {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // No render hint is set here because DrawDisk turns antialiasing on itself.
  DrawDisk(p, QRectF(4, 2, 40, 44), QColor(30, 150, 60));
  p.end();
  return pm;
}

QPixmap AboutPicture() {
  QPixmap pm(380, 280);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, 380, 280);
  bg.setColorAt(0, QColor(8, 24, 70));
  bg.setColorAt(1, QColor(30, 90, 170));
  p.fillRect(pm.rect(), bg);
  p.setPen(QPen(QColor(255, 255, 255, 40), 1));
  // The farthest corner is about 378 from the centre and the last ring has radius 408, so the
  // rings span the whole picture.
  for (int r = 30; r < 420; r += 18) p.drawEllipse(QPointF(300, 230), r, r);
  DrawDisk(p, QRectF(24, 60, 120, 150), QColor(230, 130, 20));
  p.setPen(Qt::white);
  QFont f("DejaVu Sans");
  f.setPixelSize(26);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(160, 60, 210, 34), Qt::AlignLeft | Qt::AlignVCenter, "DRVPROBE");
  f.setPixelSize(12);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(162, 112, 210, 18), Qt::AlignLeft, "TARVEX DRVPROBE v2.0(p2)");
  QFont k("굴림");
  k.setPixelSize(12);
  p.setFont(k);
  // fromUtf8 decodes the literal's bytes, so this source must stay saved and compiled as UTF-8 or
  // the Korean text is garbled.
  p.drawText(QRect(162, 132, 210, 18), Qt::AlignLeft, QString::fromUtf8("하드디스크 진단 프로그램"));
  p.drawText(QRect(162, 160, 210, 18), Qt::AlignLeft, QString::fromUtf8("데이터복구 전문회사 TARVEX"));
  p.setPen(QColor(255, 255, 255, 160));
  p.drawText(QRect(16, 250, 350, 18), Qt::AlignLeft, QString::fromUtf8("이 프로그램은 드라이브에 아무것도 쓰지 않습니다."));
  p.end();
  return pm;
}

QIcon ProgramIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // Uses the same orange accent as the welcome and about pictures.
  DrawDisk(p, QRectF(3, 1, 26, 30), QColor(230, 130, 20));
  p.end();
  return QIcon(pm);
}

}  // namespace ui
