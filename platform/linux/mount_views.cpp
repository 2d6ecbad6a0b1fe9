/*
 * Turns mountinfo text into MountView records, tells which file system types are served from
 * elsewhere, and matches a mount to a piece of a disk. Nothing here reads /proc or keeps state, so
 * the text may come from another process's table. ParseMountViews drops a line it cannot parse and
 * goes on with the next.
 */
#include "platform/linux/mount_views.h"

#include <sys/sysmacros.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string_view>

namespace platform::linux_backend {

namespace {

constexpr std::array<std::string_view, 12> kServedFileSystems = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "glusterfs", "virtiofs", "lustre", "coda"};

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three octal digits after the backslash: \040 is 4 * 8 = 32, a blank.
    // Anything else is copied unchanged.
    const std::string oct = field[i] == '\\' && i + 3 < field.size() ? field.substr(i + 1, 3) : "";
    if (!oct.empty() && oct.find_first_not_of("01234567") == std::string::npos) {
      out += static_cast<char>(std::stoi(oct, nullptr, 8));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

void AddGroup(const std::string& field, std::string_view tag, std::vector<int>& to) {
  if (field.compare(0, tag.size(), tag) != 0) return;
  int group = 0;
  if (std::sscanf(field.c_str() + tag.size(), "%d", &group) == 1) to.push_back(group);
}

}  // namespace

std::vector<MountView> ParseMountViews(const std::string& mountinfoText) {
  std::vector<MountView> out;
  std::istringstream lines(mountinfoText);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, devText, root, point, options;
    if (!(fields >> id >> parent >> devText >> root >> point >> options)) continue;
    MountView m;
    bool separator = false;
    // The number of optional fields varies and may be zero, so only the lone "-" tells where the
    // type and source begin. "shared:5" puts 5 in SharedGroups; other tags are passed over.
    for (std::string field; fields >> field;) {
      if (field == "-") {
        separator = true;
        break;
      }
      AddGroup(field, "shared:", m.SharedGroups);
      AddGroup(field, "master:", m.MasterGroups);
    }
    std::string source;
    if (!separator || !(fields >> m.FsType >> source)) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(devText.c_str(), "%u:%u", &major, &minor) != 2 || std::sscanf(id.c_str(), "%d", &m.Id) != 1)
      continue;
    m.Dev = ::makedev(major, minor);
    m.MountPoint = Unescape(point);
    m.Source = Unescape(source);
    out.push_back(std::move(m));
  }
  return out;
}

bool MayWaitOnAServer(const std::string& fsType) {
  // The prefix covers "fuseblk" and "fuse.sshfs" alike, while the listed names must match whole.
  if (fsType.rfind("fuse", 0) == 0) return true;
  for (auto t : kServedFileSystems)
    if (fsType == t) return true;
  return false;
}

int PieceOfMount(const MountView& mount, const std::vector<DiskPiece>& pieces) {
  // The first matching piece wins; the empty check keeps a piece without a node from matching an
  // empty source.
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (mount.Dev == pieces[i].Dev || (!pieces[i].DevNode.empty() && mount.Source == pieces[i].DevNode))
      return static_cast<int>(i);
  return -1;
}

}  // namespace platform::linux_backend
