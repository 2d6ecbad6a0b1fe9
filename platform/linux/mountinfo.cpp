/*
 * Reads this process's mount table and picks from it the one mount that stands for a block device.
 * ReadMountInfo reads the table anew at each call, and an unreadable one gives an empty list,
 * which looks the same as nothing mounted. FindMountOf works only on the list it is handed, apart
 * from resolving source paths.
 */
#include "platform/linux/mountinfo.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <sstream>
#include <tuple>

#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string oct = field.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, devText, root, point, options;
    if (!(fields >> id >> parent >> devText >> root >> point >> options)) continue;
    std::string field;
    bool separator = false;
    while (fields >> field)
      if (field == "-") {
        separator = true;
        break;
      }
    std::string type, source, superOptions;
    if (!separator || !(fields >> type >> source)) continue;
    // Read after the check above, so a line without super options is kept with an empty string.
    fields >> superOptions;
    unsigned major = 0, minor = 0;
    if (std::sscanf(devText.c_str(), "%u:%u", &major, &minor) != 2) continue;
    MountEntry m;
    m.Dev = makedev(major, minor);
    m.Root = Unescape(root);
    m.MountPoint = Unescape(point);
    m.FsType = type;
    m.Source = Unescape(source);
    m.SuperOptions = Unescape(superOptions);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

std::vector<MountEntry> ReadMountInfo() { return ParseMountInfo(ReadTextFile("/proc/self/mountinfo").value_or("")); }

namespace {

// Whether the mount's source names a device because the kernel checked it, not because a
// user's FUSE server said so.
bool SourceIsTrusted(const MountEntry& m) {
  if (m.FsType.rfind("fuse", 0) != 0) return true;
  std::istringstream options(m.SuperOptions);
  std::string option;
  // The first user_id= option decides: "user_id=0" passes, "user_id=1000" does not.
  while (std::getline(options, option, ','))
    if (option.rfind("user_id=", 0) == 0) return option == "user_id=0";
  return true;
}

}  // namespace

std::optional<MountEntry> FindMountOf(const std::vector<MountEntry>& mounts, dev_t dev, const std::string& devNode) {
  // Points into the caller's list while searching; the result is a copy, so the list may be a
  // temporary.
  const MountEntry* best = nullptr;
  std::tuple<int, int, std::size_t> bestRank{};
  for (const auto& m : mounts) {
    // A dev of 0 stands for no number and matches nothing here, leaving only the source to go by.
    const bool byNumber = dev != 0 && m.Dev == dev;
    // Only sources that are absolute paths are compared, so names like "tmpfs" never reach
    // RealPath. devNode itself is not resolved and has to be given in resolved form.
    const bool bySource = !byNumber && !devNode.empty() && !m.Source.empty() && m.Source.front() == '/' &&
                          SourceIsTrusted(m) && (m.Source == devNode || RealPath(m.Source) == devNode);
    if (!byNumber && !bySource) continue;
    // Tuples compare from left to right and the lowest wins. With both matched by number, the
    // whole file system at "/mnt/data" ranks (0, 0, 9) and beats a subdirectory mounted at "/srv",
    // (0, 1, 4), although that path is shorter. On equal ranks the earlier table entry stays.
    const std::tuple<int, int, std::size_t> rank{byNumber ? 0 : 1, m.Root == "/" ? 0 : 1, m.MountPoint.size()};
    if (best == nullptr || rank < bestRank) {
      best = &m;
      bestRank = rank;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace platform::linux_backend
