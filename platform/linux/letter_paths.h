#pragma once
// Paths of the form "X:\dir\file" under the mount point of the volume of letter X,
// resolved without leaving that file system.
#include <optional>
#include <string>

#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

struct LetterPath {
  char Letter = 0;        // upper case
  std::string Relative;   // "dir/file", "" for the root; never contains ".." or a leading '/'
};

// Parses "X:\...", "X:/..." and "X:"; nullopt for anything else or a ".." component.
[[nodiscard]] std::optional<LetterPath> ParseLetterPath(const std::string& path);

// Opens `relative` below the directory `mountPoint`. Symbolic links and ".." cannot lead
// out of it and other file systems mounted below are not entered. Sets errno on failure.
[[nodiscard]] UniqueFd OpenBeneath(const std::string& mountPoint, const std::string& relative, int flags);

}  // namespace platform::linux_backend
