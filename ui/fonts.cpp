#include "ui/fonts.h"

#include <QFont>
#include <QString>
#include <array>
#include <utility>

namespace ui {

void InstallFontSubstitutes() {
  static constexpr std::array<std::pair<const char*, const char*>, 9> kFaces{{
      {"굴림", "NanumGothic"},
      {"굴림체", "NanumGothicCoding"},
      {"돋움", "NanumGothic"},
      {"Gulim", "NanumGothic"},
      {"Arial Black", "DejaVu Sans"},
      {"Arial", "DejaVu Sans"},
      {"Small Fonts", "NanumBarunGothic"},  // narrow figures: the legend's captions fit its 38-pixel panels
      {"Tahoma", "DejaVu Sans"},
      {"MS Sans Serif", "DejaVu Sans Condensed"},  // a narrow face at 11 pixels, as the log's figures need
  }};
  for (const auto& [face, installed] : kFaces) {
    QFont::insertSubstitution(QString::fromUtf8(face), QString::fromUtf8(installed));
  }
}

}  // namespace ui
