#include "app/cli/text_out.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace cli {

namespace {

// The length of the UTF-8 sequence starting at `at`, or 0 when it is not one.
std::size_t SequenceLength(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  // Each lead byte: how many bytes follow, and the range the first of them must lie in
  // (which rules out overlong forms, surrogates and code points past U+10FFFF).
  struct Lead {
    unsigned char from, to, follow, low, high;
  };
  static constexpr Lead kLeads[] = {
      {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
      {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
      {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
  };
  for (const Lead& l : kLeads) {
    if (lead < l.from || lead > l.to) continue;
    if (at + l.follow >= s.size()) return 0;  // cut short
    if (byte(at + 1) < l.low || byte(at + 1) > l.high) return 0;
    for (std::size_t k = 2; k <= l.follow; ++k)
      if ((byte(at + k) & 0xC0) != 0x80) return 0;
    return 1 + l.follow;
  }
  return 0;
}

std::string Hex(const char* prefix, unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
  return text;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = SequenceLength(text, at);
    if (length == 0) {
      out += Hex("\\x", c, 2);  // not UTF-8
      ++at;
      continue;
    }
    if (length == 1 && (c < 0x20 || c == 0x7F)) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += Hex("\\x", c, 2);
      }
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      out += Hex("\\u", 0x80u + (static_cast<unsigned char>(text[at + 1]) - 0x80u), 4);  // C1 controls
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

bool StdoutWritten() {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0 && !std::cout.fail()) return true;
  if (error != 0)
    std::fprintf(stderr, "drvprobe-cli: the output could not be written: %s\n", std::strerror(error));
  else
    std::fprintf(stderr, "drvprobe-cli: the output could not be written\n");
  return false;
}

}  // namespace cli
