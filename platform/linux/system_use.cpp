/*
 * Finds out whether the running system depends on a disk by treating the disk and its partitions
 * as one list of pieces. For each piece in turn it checks the mount table, the swap devices and
 * the holders directory, and the first hit becomes the reason text. The mounts and swap devices
 * come from the caller, who can build the latter with the swap parser here.
 */
#include "platform/linux/system_use.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <sstream>
#include <string_view>

namespace platform::linux_backend {

namespace {

constexpr std::array<std::string_view, 6> kSystemMountPoints = {"/", "/boot", "/boot/efi", "/usr", "/home", "/var"};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The first entry of a sysfs holders directory: a device-mapper, MD or LVM device built on it.
std::optional<std::string> FirstHolder(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return std::nullopt;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    // Even an empty directory lists "." and "..", so without this test a device with no holder
    // would look held.
    if (name != "." && name != "..") return name;
  }
  return std::nullopt;
}

struct Piece {
  std::string Name;     // kernel name, for the holders directory
  std::string DevNode;  // for the reason given
  dev_t Dev;
  std::string HoldersDir;
};

// The kernel writes blanks in names as \040.
std::string UnescapeBlanks(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 4, "\\040") == 0) {
      out += ' ';
      // With the loop's own step this passes all four characters: "a\040b" becomes "a b".
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

}  // namespace

bool IsSystemMountPoint(const std::string& mountPoint) {
  for (auto p : kSystemMountPoints)
    if (mountPoint == p) return true;
  return false;
}

std::vector<dev_t> ActiveSwapDevices(const std::string& swapsText) {
  std::vector<dev_t> out;
  std::istringstream lines(swapsText);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string file;
    if (!(fields >> file)) continue;
    file = UnescapeBlanks(file);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    // A swap file has no device number of its own; st_dev is that of the file system holding it,
    // which can then match a partition in SystemUseOf().
    out.push_back(S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev);
  }
  return out;
}

std::optional<std::string> SystemUseOf(const BlockDisk& disk, const std::vector<MountEntry>& mounts,
                                       const std::vector<dev_t>& swaps, const std::string& sysBlock) {
  std::vector<Piece> pieces{{disk.Name, disk.DevNode, disk.Dev, sysBlock + "/" + disk.Name + "/holders"}};
  for (const auto& p : disk.Partitions)
    pieces.push_back({p.Name, p.DevNode, p.Dev, sysBlock + "/" + disk.Name + "/" + p.Name + "/holders"});
  for (const auto& p : pieces) {
    // The source name is a second chance for file systems such as btrfs, whose mounts carry an
    // anonymous device number instead of the partition's. An empty node name must not take part,
    // or it would match an empty source.
    for (const auto& m : mounts)
      if ((m.Dev == p.Dev || (!p.DevNode.empty() && m.Source == p.DevNode)) && IsSystemMountPoint(m.MountPoint))
        return p.DevNode + ": " + m.MountPoint;
    for (dev_t s : swaps)
      if (s == p.Dev) return p.DevNode + ": swap";
    if (auto holder = FirstHolder(p.HoldersDir)) return p.DevNode + ": " + *holder;
  }
  return std::nullopt;
}

}  // namespace platform::linux_backend
