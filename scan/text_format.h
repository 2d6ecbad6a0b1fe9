#pragma once
// printf-style formatting into a std::string, checked by the compiler.
#include <string>

namespace scan {

[[nodiscard]] std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace scan
