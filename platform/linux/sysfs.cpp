/*
 * Reads small kernel text files into strings, then builds trimmed strings and numbers on top of
 * that. A failed open or read becomes nullopt at each layer, so a caller can tell an unreadable
 * file from an empty one. The number reader goes further and also gives nullopt for empty text.
 */
#include "platform/linux/sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

std::optional<std::string> ReadTextFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0) {
      // A signal can interrupt the read before a byte arrives; nothing is lost, so the same chunk
      // is asked for again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > (1u << 20)) break;  // attribute files are small; never slurp a device
  }
  return text;
}

std::string TrimBlanks(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0'; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::optional<std::string> ReadAttribute(const std::string& path) {
  auto text = ReadTextFile(path);
  if (!text) return std::nullopt;
  return TrimBlanks(*text);
}

std::optional<std::uint64_t> ReadNumberAttribute(const std::string& path) {
  const auto text = ReadAttribute(path);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose: "0x1f" gives 31, "010" gives 8, "10" gives 10. The checks after
  // it refuse trailing text ("12 kB") and, through errno, values over 64 bits.
  const unsigned long long v = std::strtoull(text->c_str(), &end, 0);
  if (errno != 0 || end == text->c_str() || *end != '\0') return std::nullopt;
  return v;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

}  // namespace platform::linux_backend
