#pragma once
// printf-style formatting of the engine's report texts into a std::string.
#include <string>

namespace volume {

[[nodiscard]] std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace volume
