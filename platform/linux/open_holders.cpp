#include "platform/linux/open_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool IsNumber(const char* s) {
  if (*s == 0) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

bool OnOneOf(const std::string& path, const std::vector<dev_t>& fileSystems) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return std::find(fileSystems.begin(), fileSystems.end(), st.st_dev) != fileSystems.end();
}

bool UsesAny(const std::string& dir, const std::vector<dev_t>& fileSystems) {
  for (const char* link : {"/cwd", "/root", "/exe"})
    if (OnOneOf(dir + link, fileSystems)) return true;
  if (std::unique_ptr<DIR, DirCloser> fds(::opendir((dir + "/fd").c_str())); fds) {
    while (const dirent* e = ::readdir(fds.get()))
      if (IsNumber(e->d_name) && OnOneOf(dir + "/fd/" + e->d_name, fileSystems)) return true;
  }
  std::ifstream maps(dir + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const dev_t dev = MappedDevice(line);
    if (dev != 0 && std::find(fileSystems.begin(), fileSystems.end(), dev) != fileSystems.end()) return true;
  }
  return false;
}

}  // namespace

dev_t MappedDevice(const std::string& mapsLine) {
  std::istringstream fields(mapsLine);
  std::string range, perms, offset, dev;
  if (!(fields >> range >> perms >> offset >> dev)) return 0;
  const auto colon = dev.find(':');
  if (colon == std::string::npos) return 0;
  char* end = nullptr;
  const unsigned long major = std::strtoul(dev.c_str(), &end, 16);
  if (end != dev.c_str() + colon) return 0;
  const unsigned long minor = std::strtoul(dev.c_str() + colon + 1, &end, 16);
  if (*end != 0) return 0;
  return ::makedev(major, minor);
}

std::vector<std::string> ProgramsUsing(const std::vector<dev_t>& fileSystems, const std::string& proc) {
  std::vector<std::pair<long, std::string>> found;
  if (fileSystems.empty()) return {};
  std::unique_ptr<DIR, DirCloser> d(::opendir(proc.c_str()));
  if (!d) return {};
  while (const dirent* e = ::readdir(d.get())) {
    if (!IsNumber(e->d_name)) continue;
    const std::string dir = proc + "/" + e->d_name;
    if (!UsesAny(dir, fileSystems)) continue;
    const std::string name = ReadAttribute(dir + "/comm").value_or("?");
    found.emplace_back(std::atol(e->d_name), name + " (" + e->d_name + ")");
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

}  // namespace platform::linux_backend
