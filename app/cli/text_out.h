#pragma once
// What drvprobe-cli prints for a person: names from the machine (files, folders, labels,
// models, paths) never reach the terminal raw, and output that was lost is an error, not
// a quiet success.
#include <string>
#include <string_view>

namespace cli {

// `text` made safe for a terminal: control characters (C0, DEL and C1) and bytes that are
// not UTF-8 are written as escapes ("\n", "\t", "\r", "\x1b", "\u009b"), so a name can
// neither break a line nor drive the terminal. Everything else stays, backslashes too
// (they separate the folders of a volume's paths).
[[nodiscard]] std::string Printable(std::string_view text);

// Whether everything written to stdout got there. Flushes it; when anything was lost
// (a full disk, a closed pipe) prints one line saying so to stderr and returns false.
[[nodiscard]] bool StdoutWritten();

}  // namespace cli
