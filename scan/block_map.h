#pragma once
// The block map as a model: what each cell shows, where it lies on the 600 x 284 map
// panel, and the hover texts built from BlockHints. A window draws from this; nothing here
// knows about pixels beyond the cell geometry.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/block_geometry.h"
#include "scan/timing_class.h"

namespace scan {

// What a cell shows. Values 1 to 9 are the TimingClass values.
enum class CellState : std::uint8_t {
  Blank = 0,  // never painted in this scan (black)
  Class1 = 1, Class2, Class3, Class4, Class5, Class6, Class7, Class8, Bad,
  PendingFromZero,  // not reached yet, range starts at sector 0
  Pending,          // not reached yet, range starts later
  Outside,          // outside the scan range
};
[[nodiscard]] constexpr CellState CellStateOf(TimingClass cls) { return static_cast<CellState>(cls); }
[[nodiscard]] std::uint32_t ColourOf(CellState state);  // TColor; Blank is black
[[nodiscard]] std::string_view NameOf(CellState state);  // "1".."8", "bad", "pending", "outside", "blank"

inline constexpr std::uint32_t PendingFromZeroColour = 1973790;  // $1E1E1E
inline constexpr std::uint32_t PendingColour = 8421504;          // $808080
inline constexpr std::uint32_t OutsideColour = 3026478;          // $2E2E2E

// Fixed BlockHints texts.
inline constexpr std::string_view HintOutside = "검사범위가 아닙니다!";
inline constexpr std::string_view HintPending = "아직 측정안된 블럭!";
inline constexpr std::string_view HintFiller = "--";
inline constexpr std::string_view HintBad = "이블럭은 배드블럭 입니다!";
[[nodiscard]] std::string MeasuredHint(std::uint32_t averageMs);  // "블럭평균 측정값:%ld msec"

// Map panel and cell geometry: cell i is a 3 x 3 square at (4 x column, 4 x row).
inline constexpr int MapPanelWidth = 600;
inline constexpr int MapPanelHeight = 284;
inline constexpr int CellPitch = 4;
inline constexpr int CellSide = 3;
struct CellOrigin {
  int x, y;
};
[[nodiscard]] constexpr CellOrigin CellOriginOf(int cell) {
  return {CellPitch * (cell % MapColumns), CellPitch * (cell / MapColumns)};
}
// The map place under a pixel of the panel (0 to 10649 inside a 600 x 284 panel).
[[nodiscard]] constexpr int PlaceAt(int x, int y, int panelWidth = MapPanelWidth) {
  return x / CellPitch + (panelWidth / CellPitch) * (y / CellPitch);
}

// Hover hint over the map after a scan: "▶[%.2fMB , %.2fGB]:[%s]" with the drive position
// where the place's stretch begins and the place's BlockHints entry. Empty when there are
// no hints (no scan has run) or the place has no entry.
[[nodiscard]] std::string HoverText(int place, float blockSizeMB, const std::vector<std::string>& hints);
// The hint window's first line: "    :블럭사이즈:%.1fMB".
[[nodiscard]] std::string HintHeader(float blockSizeMB);
// The hint window's icon: 0 an ordinary cell, 1 a bad block, 2 outside the range.
[[nodiscard]] int HintIconIndex(std::string_view hoverText);
// The hint window's text colour (TColor): red, grey, silver or lime by the hint's kind.
[[nodiscard]] std::uint32_t HintTextColour(std::string_view hoverText);
inline constexpr std::uint32_t HintFrameColour = 8421504;   // grey frame, 2 pixels
inline constexpr std::uint32_t HintHeaderColour = 16776960; // aqua

}  // namespace scan
