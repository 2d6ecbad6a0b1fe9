#pragma once
// Pictures of the scan window, drawn by the program: the window's skin, the start button's
// glyph, the three hint icons of ImageList1 and the drive icon.
#include <QPixmap>
#include <array>

namespace ui {

[[nodiscard]] QPixmap ScanWindowSkin();    // Image2, 640 x 480
[[nodiscard]] QPixmap StartButtonGlyph();  // 28 x 28
// ImageList1: 0 an ordinary cell, 1 a bad block, 2 a cell outside the scan range (16 x 16).
[[nodiscard]] std::array<QPixmap, 3> ScanHintIcons();

enum class DriveIconKind { FixedDisk, Removable, CdRom, Unknown };
[[nodiscard]] QPixmap DriveIcon(DriveIconKind kind);  // 32 x 32

}  // namespace ui
