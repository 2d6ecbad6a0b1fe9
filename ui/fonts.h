#pragma once
// The windows name Windows font faces; these map them to faces installed here. The Korean
// face maps to NanumGothic (fonts-nanum), which has the Hangul glyphs.
namespace ui {

void InstallFontSubstitutes();

}  // namespace ui
