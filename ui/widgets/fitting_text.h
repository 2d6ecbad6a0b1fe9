#pragma once
// Labels whose texts grow with the drive (sizes, sector numbers, times) show them whole:
// in the label's own font when the text fits its box, else in the largest smaller pixel
// size that fits, so a figure is never cut at the box's edge.
#include <QString>

class QLabel;

namespace ui {

// Sets `text` on `label`. The label's font when first called is its declared font; each
// later text starts from that size again.
void ShowFitting(QLabel* label, const QString& text);

}  // namespace ui
