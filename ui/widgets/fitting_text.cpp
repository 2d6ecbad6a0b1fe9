/*
 * Tries pixel sizes downwards from the label's declared one and keeps the first at which the text
 * fits the label's box.
 */
#include "ui/widgets/fitting_text.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVariant>

namespace ui {
namespace {

// Smaller than this the figures are no longer readable; such a text is cut instead.
constexpr int kSmallestPixels = 8;
constexpr const char* kDeclaredPixels = "declaredPixels";

bool Fits(const QLabel& label, const QString& text, const QFont& font) {
  const QFontMetrics metrics(font);
  const int margin = label.margin();
  const QRect box = label.contentsRect().marginsRemoved(QMargins(margin, margin, margin, margin));
  const QRect needed = metrics.boundingRect(box, static_cast<int>(label.alignment()), text);
  return needed.width() <= box.width() && metrics.height() <= box.height();
}

}  // namespace

void ShowFitting(QLabel* label, const QString& text) {
  QFont font = label->font();
  // Kept on the label itself, because its font is overwritten below: after 14 has shrunk to 11,
  // the next text still starts at 14. A font set in points reports -1 here, so the loop is skipped
  // and the font stays as it is.
  if (!label->property(kDeclaredPixels).isValid()) label->setProperty(kDeclaredPixels, font.pixelSize());
  const int declared = label->property(kDeclaredPixels).toInt();
  for (int size = declared; size >= kSmallestPixels; --size) {
    font.setPixelSize(size);
    if (Fits(*label, text, font)) break;
  }
  label->setFont(font);
  label->setText(text);
}

}  // namespace ui
