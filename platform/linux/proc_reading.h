#pragma once
// Reads of /proc that tell a process that is gone (ENOENT, ESRCH: nothing to examine) from
// one that cannot be examined (no rights), and the mount id of anything a /proc link points
// to, found without asking the file's own file system.
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

struct ProcRead {
  std::optional<std::string> Text;
  int Error = 0;  // errno when Text is empty
  [[nodiscard]] bool Gone() const;
};

[[nodiscard]] ProcRead ReadProcFile(const std::string& path);
[[nodiscard]] ProcRead ReadProcLink(const std::string& path);

// The process directories under `proc`, in process-id order.
[[nodiscard]] std::vector<long> ProcessIds(const std::string& proc);

// "name (pid)" from the process's comm.
[[nodiscard]] std::string ProcessLabel(const std::string& proc, long pid);

// The "mnt_id:" of an fdinfo text, or -1.
[[nodiscard]] int MountIdOfFdInfo(const std::string& fdinfo);

}  // namespace platform::linux_backend
