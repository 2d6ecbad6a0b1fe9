/*
 * Cleans up text by plain byte comparisons, so results do not depend on the locale; each helper
 * returns a new string.
 */
#include "device/device_text.h"

namespace device {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string TrimControls(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
  // trimmed as controls.
  auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && isControl(text[first])) ++first;
  while (end > first && isControl(text[end - 1])) --end;
  return std::string(text.substr(first, end - first));
}

std::string FieldText(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  // The length test precedes the read, so a field without a terminating zero is not overrun.
  for (std::size_t i = 0; i < length && bytes[i] != 0; ++i) out.push_back(static_cast<char>(bytes[i]));
  return out;
}

std::string DeviceText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // Replaces one byte with one '?', so the length is kept.
    if (b < 0x20 || b > 0x7E) c = '?';
  }
  return out;
}

}  // namespace device
