#pragma once
// Small conversions every window uses: UTF-8 texts to Qt strings, colours as the forms store
// them (TColor: the low byte is red) and the windows' faces at a pixel size.
#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

inline QString U(const char* text) { return QString::fromUtf8(text); }
inline QString U(const std::string& text) { return QString::fromStdString(text); }
inline QString U(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

inline QColor TColor(std::uint32_t colour) {
  return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF), static_cast<int>((colour >> 16) & 0xFF)};
}

// A face by the name the form gives (fonts.cpp maps it to an installed one), `pixels` high.
inline QFont Face(const char* family, int pixels, bool heavy = false) {
  QFont font(U(family));
  font.setPixelSize(pixels);
  if (heavy) font.setWeight(QFont::Black);
  return font;
}

// The forms' small face is narrower than the one installed here: the condensed cut keeps the
// captions within the widths the forms give them.
inline QFont SmallFace() {
  QFont font = Face("MS Sans Serif", 11);
  font.setStretch(QFont::Condensed);
  return font;
}

}  // namespace ui
