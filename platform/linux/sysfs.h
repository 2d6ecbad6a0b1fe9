#pragma once
// Small readers for sysfs and procfs attribute files.
#include <cstdint>
#include <optional>
#include <string>

namespace platform::linux_backend {

// Whole content of a small text file, or nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> ReadTextFile(const std::string& path);
// The content with surrounding blanks and line ends removed.
[[nodiscard]] std::optional<std::string> ReadAttribute(const std::string& path);
[[nodiscard]] std::optional<std::uint64_t> ReadNumberAttribute(const std::string& path);
[[nodiscard]] bool PathExists(const std::string& path);
// The resolved target of a path (symlinks followed), or empty.
[[nodiscard]] std::string RealPath(const std::string& path);
[[nodiscard]] std::string TrimBlanks(const std::string& text);

}  // namespace platform::linux_backend
