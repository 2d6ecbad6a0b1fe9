#pragma once
// The mount table of this process (/proc/self/mountinfo).
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

struct MountEntry {
  dev_t Dev = 0;           // major:minor of the mounted file system
  std::string Root;        // the directory of the file system that is mounted
  std::string MountPoint;  // where it is mounted (escapes decoded)
  std::string FsType;      // "ext4", "fuseblk", "fuse.fusefat", ...
  std::string Source;      // "/dev/loop3p1", or what the file system names
  std::string SuperOptions;  // the file system's own options ("rw,user_id=0,...")
};

[[nodiscard]] std::vector<MountEntry> ParseMountInfo(const std::string& text);
[[nodiscard]] std::vector<MountEntry> ReadMountInfo();

// The mount of a block device: by device number, or for file systems served by FUSE and
// others that mount under an anonymous number, by the source naming the device node. A
// mount of the device's own number outranks any that only names it: a source is just text
// (a FUSE server names whatever it likes), so a FUSE mount that root did not make never
// stands for a device by its name. Then a mount of the file system's own root is
// preferred, then the shortest mount point.
[[nodiscard]] std::optional<MountEntry> FindMountOf(const std::vector<MountEntry>& mounts, dev_t dev,
                                                    const std::string& devNode);

}  // namespace platform::linux_backend
