#pragma once
// The latency classes of a scanned block and the bad mark, with their map colours and the
// legend panels that show them. Colours are TColor values: the low byte is red, then green,
// then blue (see RgbOf).
#include <array>
#include <cstdint>
#include <string_view>

namespace scan {

enum class TimingClass : std::uint8_t { Class1 = 1, Class2, Class3, Class4, Class5, Class6, Class7, Class8, Bad };

struct TimingClassInfo {
  TimingClass Class;
  std::uint32_t FromMs;  // lowest average latency of the class (boundaries belong to the higher class)
  std::uint32_t Colour;
  std::string_view LegendPanel;
  std::string_view LegendCaption;
};

// Ordered by latency; the bad mark last (it applies whatever the latency).
inline constexpr std::array<TimingClassInfo, 9> TimingClasses{{
    {TimingClass::Class1, 0, 58112, "ps1", " 10  ms >"},
    {TimingClass::Class2, 10, 7339887, "ps2", " 50  ms >"},
    {TimingClass::Class3, 50, 13565902, "ps3", " 100ms >"},
    {TimingClass::Class4, 100, 16777215, "ps4", " 200ms >"},
    {TimingClass::Class5, 200, 12902911, "ps5", " 250ms >"},
    {TimingClass::Class6, 250, 9816831, "ps6", " 350ms >"},
    {TimingClass::Class7, 350, 4892159, "ps7", " 500ms >"},
    {TimingClass::Class8, 500, 33023, "ps8", " 500ms < "},
    {TimingClass::Bad, 0, 255, "Panel3", "BAD"},
}};

// The class of a block from its average latency in whole milliseconds and its bad mark.
[[nodiscard]] TimingClass ClassifyBlock(std::uint32_t averageMs, bool bad);
[[nodiscard]] const TimingClassInfo& InfoOf(TimingClass cls);
[[nodiscard]] inline std::uint32_t ColourOf(TimingClass cls) { return InfoOf(cls).Colour; }

struct Rgb {
  std::uint8_t red, green, blue;
};
[[nodiscard]] constexpr Rgb RgbOf(std::uint32_t colour) {
  return {static_cast<std::uint8_t>(colour & 0xFF), static_cast<std::uint8_t>((colour >> 8) & 0xFF),
          static_cast<std::uint8_t>((colour >> 16) & 0xFF)};
}

}  // namespace scan
