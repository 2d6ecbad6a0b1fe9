/*
 * Maps cell states to colours and names, and builds the hover text that the hint window then
 * classifies. HintIconIndex and HintTextColour get no cell state: they search the finished text
 * for words from the fixed hints, so rewording a hint also changes its icon and colour.
 */
#include "scan/block_map.h"

#include <cstdio>

namespace scan {

std::uint32_t ColourOf(CellState state) {
  switch (state) {
    case CellState::Blank: return 0;
    case CellState::PendingFromZero: return PendingFromZeroColour;
    case CellState::Pending: return PendingColour;
    case CellState::Outside: return OutsideColour;
    // Class1 to Bad land here; a new state without its own case would be cast to a TimingClass
    // too.
    default: return ColourOf(static_cast<TimingClass>(state));
  }
}

std::string_view NameOf(CellState state) {
  // Indexed by the enum value, so the order must follow CellState.
  static constexpr std::string_view kNames[] = {"blank", "1", "2", "3", "4", "5", "6", "7", "8",
                                                "bad", "pending", "pending", "outside"};
  return kNames[static_cast<std::size_t>(state)];
}

std::string MeasuredHint(std::uint32_t averageMs) {
  char text[64];
  std::snprintf(text, sizeof text, "블럭평균 측정값:%lu msec", static_cast<unsigned long>(averageMs));
  return text;
}

std::string HoverText(int place, float blockSizeMB, const std::vector<std::string>& hints) {
  if (place < 0 || static_cast<std::size_t>(place) >= hints.size()) return {};
  const double mb = static_cast<double>(place) * static_cast<double>(blockSizeMB);
  const std::string& entry = hints[static_cast<std::size_t>(place)];
  // The spare 64 bytes take the fixed text and both numbers; the resize below trims to the printed
  // length. Place 1500 with 50 MB blocks prints 75000.00MB and 73.24GB.
  std::string text(entry.size() + 64, '\0');
  const int n = std::snprintf(text.data(), text.size(), "▶[%.2fMB , %.2fGB]:[%s]", mb, mb / 1024.0, entry.c_str());
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string HintHeader(float blockSizeMB) {
  char text[64];
  std::snprintf(text, sizeof text, "    :블럭사이즈:%.1fMB", static_cast<double>(blockSizeMB));
  return text;
}

int HintIconIndex(std::string_view hoverText) {
  if (hoverText.find("배드블럭") != std::string_view::npos) return 1;
  if (hoverText.find("검사범위") != std::string_view::npos) return 2;
  return 0;
}

std::uint32_t HintTextColour(std::string_view hoverText) {
  struct Rule {
    std::string_view word;
    std::uint32_t colour;
  };
  // TColor keeps red in the lowest byte, so 255 is red.
  static constexpr Rule kRules[] = {{"배드블럭", 255}, {"검사범위", 8421504}, {"측정안된", 12632256}};
  for (const auto& rule : kRules)
    if (hoverText.find(rule.word) != std::string_view::npos) return rule.colour;
  return 65280;  // lime: measured cells and places without a block
}

}  // namespace scan
