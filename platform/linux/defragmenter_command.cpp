#include "platform/linux/defragmenter_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/errors.h"
#include "platform/linux/mountinfo.h"

namespace platform::linux_backend {

namespace {

struct Defragmenter {
  std::string_view FsType;
  std::array<std::string_view, 4> Tools;       // where distributions install it, first found wins
  std::array<std::string_view, 3> Options;     // before the mount point; empty ones are left out
};

// e4defrag works on the files below a directory; xfs_fsr takes a mount point for the whole
// file system; btrfs needs -r to go below the top directory.
constexpr std::array<Defragmenter, 3> kDefragmenters{{
    {"ext4", {"/usr/sbin/e4defrag", "/sbin/e4defrag"}, {}},
    {"xfs", {"/usr/sbin/xfs_fsr", "/sbin/xfs_fsr"}, {"-v"}},
    {"btrfs", {"/usr/bin/btrfs", "/bin/btrfs", "/usr/sbin/btrfs", "/sbin/btrfs"}, {"filesystem", "defragment", "-r"}},
}};

constexpr std::array<std::string_view, 2> kLaunchers{"/usr/bin/pkexec", "/bin/pkexec"};

template <std::size_t N>
std::optional<std::string> FirstExecutable(const std::array<std::string_view, N>& paths, const ExecutableCheck& executable) {
  for (std::string_view path : paths)
    if (!path.empty() && executable(std::string(path))) return std::string(path);
  return std::nullopt;
}

}  // namespace

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> DefragmenterCommandFor(const std::string& fsType, const std::string& mountPoint,
                                                const ExecutableCheck& executable) {
  const auto* entry = std::find_if(kDefragmenters.begin(), kDefragmenters.end(),
                                   [&](const Defragmenter& d) { return d.FsType == fsType; });
  // A mount point is absolute; anything else could be read as an option by the tool.
  if (entry == kDefragmenters.end() || mountPoint.empty() || mountPoint.front() != '/') {
    SetLastError(ERROR_NOT_SUPPORTED);
    return {};
  }
  const auto tool = FirstExecutable(entry->Tools, executable);
  const auto launcher = FirstExecutable(kLaunchers, executable);
  if (!tool || !launcher) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  std::vector<std::string> argv{*launcher, *tool};
  for (std::string_view option : entry->Options)
    if (!option.empty()) argv.emplace_back(option);
  argv.push_back(mountPoint);
  SetLastError(ERROR_SUCCESS);
  return argv;
}

std::optional<std::string> FileSystemTypeAt(const std::string& mountPoint) {
  const auto mounts = ReadMountInfo();
  const auto last = std::find_if(mounts.rbegin(), mounts.rend(), [&](const MountEntry& m) { return m.MountPoint == mountPoint; });
  if (last == mounts.rend()) return std::nullopt;
  return last->FsType;
}

}  // namespace platform::linux_backend
