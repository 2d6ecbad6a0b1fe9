#include "platform/device_names.h"

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool IsKernelNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '-'; }

}  // namespace

// The instance segment (third '#' field) is the serial number and then the kernel name as
// groups of four hexadecimal digits, each group two characters with the second one first,
// the serial ended by a zero character (see linux/interface_path.h).
std::optional<std::string> KernelNameOf(const std::string& devicePath) {
  const auto first = devicePath.find('#');
  const auto second = first == std::string::npos ? first : devicePath.find('#', first + 1);
  const auto third = second == std::string::npos ? second : devicePath.find('#', second + 1);
  if (third == std::string::npos) return std::nullopt;
  const std::string instance = devicePath.substr(second + 1, third - second - 1);
  if (instance.empty() || instance.size() % 4 != 0 || !std::all_of(instance.begin(), instance.end(), IsHex))
    return std::nullopt;
  std::string characters;
  for (std::size_t at = 0; at < instance.size(); at += 4) {
    const auto group = static_cast<std::uint16_t>(std::stoul(instance.substr(at, 4), nullptr, 16));
    characters.push_back(static_cast<char>(group & 0xFF));
    characters.push_back(static_cast<char>(group >> 8));
  }
  const auto end = characters.find('\0');
  if (end == std::string::npos) return std::nullopt;
  std::string name = characters.substr(end + 1);
  // An odd serial's zero sits in its last group; an even one has a whole group of zeros.
  while (!name.empty() && name.front() == '\0') name.erase(name.begin());
  while (!name.empty() && name.back() == '\0') name.pop_back();
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsKernelNameCharacter)) return std::nullopt;
  return name;
}

}  // namespace platform
