/*
 * Splits a drive-letter path into its letter and a clean relative path, and opens a relative path
 * below a mount point. Parsing works on the text alone, while OpenBeneath leaves it to the kernel
 * to keep symbolic links inside the mount.
 */
#include "platform/linux/letter_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace platform::linux_backend {

std::optional<LetterPath> ParseLetterPath(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return std::nullopt;
  char letter = path[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  if (path.size() > 2 && path[2] != '\\' && path[2] != '/') return std::nullopt;  // "X:dir" has no meaning here
  if (path.find('\0') != std::string::npos) return std::nullopt;
  LetterPath out;
  out.Letter = letter;
  std::string rest = path.size() > 3 ? path.substr(3) : "";
  for (char& c : rest)
    if (c == '\\') c = '/';
  std::istringstream parts(rest);
  std::string part;
  // Empty and "." parts vanish: "c:\a\\.\b" gives letter C and "a/b", and "c:\" gives an empty
  // Relative. A ".." part is refused rather than resolved.
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!out.Relative.empty()) out.Relative += '/';
    out.Relative += part;
  }
  return out;
}

UniqueFd OpenBeneath(const std::string& mountPoint, const std::string& relative, int flags) {
  UniqueFd root(::open(mountPoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid()) return {};
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // The lookup fails if it would climb above the root, follow a magic link or cross into another
  // mount.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  // An empty path would not open the root itself, so "." stands for it.
  const std::string target = relative.empty() ? "." : relative;
  const long fd = ::syscall(SYS_openat2, root.Get(), target.c_str(), &how, sizeof how);
  return UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

}  // namespace platform::linux_backend
