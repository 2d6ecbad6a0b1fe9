#pragma once
// The program's pictures, drawn by the program itself.
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>
#include <QPixmap>
#include <vector>

namespace ui {

// ImageList2 of the drive pages, by index: 0 IDE disk, 1 SATA disk, 2 SCSI disk, 3 1394
// disk, 4 USB disk, 5 volume, 6 volume with no file-system name, 7 FAT, 8 FAT32, 9 NTFS.
[[nodiscard]] const std::vector<QIcon>& ImageList2();
inline constexpr int kImageCount = 10;

[[nodiscard]] QPixmap WelcomePicture(QSize size);  // the welcome page's side picture
[[nodiscard]] QPixmap FooterLogo();                 // 24 x 24
[[nodiscard]] QPixmap DrivePagePicture();           // Image3 of the physical-drive page
[[nodiscard]] QPixmap AboutPicture();               // 380 x 280
[[nodiscard]] QIcon ProgramIcon();

// A hard disk seen from above (case, platter with a hub in `accent`, head arm), into `box`.
void DrawDisk(QPainter& p, const QRectF& box, const QColor& accent);

}  // namespace ui
