#pragma once
// The file systems that bring their own defragmenter, and the command line that starts it
// through pkexec on a mounted volume. Only absolute paths from a fixed table are named, and
// only those that exist: nothing is looked up in PATH, and nothing goes through a shell.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

// Whether a path names an executable regular file (the test machines replace it).
using ExecutableCheck = std::function<bool(const std::string& path)>;
[[nodiscard]] bool IsExecutableFile(const std::string& path);

// The command for a volume of file-system type `fsType` ("ext4", "xfs", "btrfs", ...) mounted
// at `mountPoint`; empty with the last error ERROR_NOT_SUPPORTED (no defragmenter for the
// file system) or ERROR_FILE_NOT_FOUND (the tool or pkexec is missing).
[[nodiscard]] std::vector<std::string> DefragmenterCommandFor(const std::string& fsType, const std::string& mountPoint,
                                                              const ExecutableCheck& executable = IsExecutableFile);

// The type of the file system mounted at `mountPoint` as the mount table shows it (the one
// mounted last, where several are stacked there); nullopt when nothing is mounted there.
[[nodiscard]] std::optional<std::string> FileSystemTypeAt(const std::string& mountPoint);

}  // namespace platform::linux_backend
