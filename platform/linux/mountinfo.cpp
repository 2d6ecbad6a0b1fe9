#include "platform/linux/mountinfo.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <sstream>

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
    std::string type, source;
    if (!separator || !(fields >> type >> source)) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(devText.c_str(), "%u:%u", &major, &minor) != 2) continue;
    MountEntry m;
    m.Dev = makedev(major, minor);
    m.Root = Unescape(root);
    m.MountPoint = Unescape(point);
    m.FsType = type;
    m.Source = Unescape(source);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

std::vector<MountEntry> ReadMountInfo() { return ParseMountInfo(ReadTextFile("/proc/self/mountinfo").value_or("")); }

std::optional<MountEntry> FindMountOf(const std::vector<MountEntry>& mounts, dev_t dev, const std::string& devNode) {
  const MountEntry* best = nullptr;
  for (const auto& m : mounts) {
    const bool byNumber = dev != 0 && m.Dev == dev;
    const bool bySource = !devNode.empty() && !m.Source.empty() && m.Source.front() == '/' &&
                          (m.Source == devNode || RealPath(m.Source) == devNode);
    if (!byNumber && !bySource) continue;
    const auto rank = [](const MountEntry& e) { return std::make_pair(e.Root == "/" ? 0 : 1, e.MountPoint.size()); };
    if (best == nullptr || rank(m) < rank(*best)) best = &m;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace platform::linux_backend
