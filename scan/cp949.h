#pragma once
// The report file's character set: code page 949 (Korean), converted from the program's
// UTF-8 at the file's boundary.
#include <string>
#include <string_view>

namespace scan {

// UTF-8 to CP949. A character CP949 cannot hold, or a byte that is not UTF-8, becomes "?"
// so that a drive's odd model text never costs the user the report.
[[nodiscard]] std::string Utf8ToCp949(std::string_view utf8);

}  // namespace scan
