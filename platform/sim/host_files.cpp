#include "platform/sim/host_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "platform/sim/sim_state.h"

namespace platform::sim {

namespace {


bool Inside(const std::filesystem::path& root, const std::filesystem::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

FindData FromHost(const std::filesystem::directory_entry& entry) {
  FindData f;
  f.FileName = entry.path().filename().string();
  struct stat st {};
  struct stat target {};
  const bool isLink = ::lstat(entry.path().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  const bool resolved = ::stat(entry.path().c_str(), &target) == 0;
  const struct stat& s = resolved ? target : st;
  f.Attributes = S_ISDIR(s.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(s.st_mode & S_IWUSR)) f.Attributes |= FILE_ATTRIBUTE_READONLY;
  if (!f.FileName.empty() && f.FileName[0] == '.') f.Attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (isLink) f.Attributes |= FILE_ATTRIBUTE_REPARSE_POINT;  // the engines skip links, as they skip reparse points
  f.Size = S_ISREG(s.st_mode) ? static_cast<std::uint64_t>(s.st_size) : 0;
  f.LastWriteTime = s.st_mtim.tv_sec;
  f.VolumeId = static_cast<std::uint64_t>(s.st_dev);
  f.FileId = static_cast<std::uint64_t>(s.st_ino);
  return f;
}

}  // namespace

std::optional<std::vector<std::string>> SplitVolumePath(std::string_view rest, std::uint32_t& error) {
  std::vector<std::string> parts;
  std::string current;
  auto flush = [&]() -> bool {
    if (current.empty() || current == ".") {
      current.clear();
      return true;
    }
    if (current == ".." || current.find(':') != std::string::npos || current.find('\0') != std::string::npos) {
      error = current == ".." ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
      return false;
    }
    parts.push_back(std::move(current));
    current.clear();
    return true;
  };
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!flush()) return std::nullopt;
    } else {
      current += c;
    }
  }
  if (!flush()) return std::nullopt;
  return parts;
}

std::string JoinVolumePath(const std::vector<std::string>& components) {
  if (components.empty()) return "\\";
  std::string out;
  for (const auto& c : components) out += "\\" + c;
  return out;
}

std::optional<std::filesystem::path> ConfinedHostPath(const std::filesystem::path& hostDirectory,
                                                      const std::vector<std::string>& components,
                                                      std::uint32_t& error) {
  std::error_code ec;
  const auto root = std::filesystem::canonical(hostDirectory, ec);
  if (ec) {
    error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  std::filesystem::path p = root;
  for (const auto& c : components) p /= c;
  const auto resolved = std::filesystem::canonical(p, ec);
  if (ec) {
    error = components.size() <= 1 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    std::error_code parentEc;
    if (components.size() > 1 && std::filesystem::is_directory(p.parent_path(), parentEc)) error = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  if (!Inside(root, resolved)) {
    error = ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  return resolved;
}

const DeclaredFile* FindDeclared(const VolumeSpec& volume, const std::string& volumePath) {
  for (const auto& f : volume.files) {
    std::uint32_t ignored = 0;
    const auto parts = SplitVolumePath(f.path, ignored);
    if (parts && SamePath(JoinVolumePath(*parts), volumePath)) return &f;
  }
  return nullptr;
}

std::optional<std::vector<FindData>> ListVolumeDirectory(const VolumeSpec& volume,
                                                         const std::vector<std::string>& components,
                                                         std::uint32_t& error) {
  std::vector<FindData> out;
  bool found = components.empty() && volume.hostDirectory.empty() && !volume.files.empty();
  if (!volume.hostDirectory.empty()) {
    const auto dir = ConfinedHostPath(volume.hostDirectory, components, error);
    if (dir) {
      std::error_code ec;
      if (!std::filesystem::is_directory(*dir, ec)) {
        error = ERROR_PATH_NOT_FOUND;
        return std::nullopt;
      }
      std::filesystem::directory_iterator it(*dir, ec);
      if (ec) {
        error = ERROR_ACCESS_DENIED;
        return std::nullopt;
      }
      found = true;
      if (!components.empty()) {
        FindData dot;
        dot.Attributes = FILE_ATTRIBUTE_DIRECTORY;
        dot.FileName = ".";
        out.push_back(dot);
        dot.FileName = "..";
        out.push_back(dot);
      }
      for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Pipes, sockets and devices are no files of a volume; Linux leaves them out too.
        std::error_code kindEc;
        const auto kind = it->symlink_status(kindEc).type();
        if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::directory &&
            kind != std::filesystem::file_type::symlink)
          continue;
        out.push_back(FromHost(*it));
      }
      std::sort(out.begin() + (components.empty() ? 0 : 2), out.end(),
                [](const FindData& a, const FindData& b) { return a.FileName < b.FileName; });
    } else if (error == ERROR_ACCESS_DENIED) {
      return std::nullopt;
    }
  }
  // Declared entries directly inside this directory; they replace host entries of the same name.
  const std::string prefix = JoinVolumePath(components);
  for (const auto& f : volume.files) {
    std::uint32_t ignored = 0;
    auto parts = SplitVolumePath(f.path, ignored);
    if (!parts || parts->empty()) continue;
    const std::string name = parts->back();
    parts->pop_back();
    if (!SamePath(JoinVolumePath(*parts), prefix)) {
      // A declared file deeper down makes this directory exist.
      if (parts->size() > components.size() &&
          SamePath(JoinVolumePath({parts->begin(), parts->begin() + static_cast<std::ptrdiff_t>(components.size())}),
                   prefix))
        found = true;
      continue;
    }
    found = true;
    FindData d;
    d.FileName = name;
    d.Attributes = f.attributes;
    d.Size = f.directory ? 0 : f.size;
    d.LastWriteTime = f.lastWriteTime;
    if (f.listError != 0) d = FindData{name, 0, 0, 0, 0, 0, f.listError};  // as Linux lists an entry statx fails on
    auto same = std::find_if(out.begin(), out.end(), [&](const FindData& e) { return SamePath(e.FileName, name); });
    if (same != out.end()) *same = d;
    else out.push_back(d);
  }
  // Directories that only declared files imply.
  for (const auto& f : volume.files) {
    std::uint32_t ignored = 0;
    const auto parts = SplitVolumePath(f.path, ignored);
    if (!parts || parts->size() <= components.size() + 1) continue;
    const std::vector<std::string> head(parts->begin(), parts->begin() + static_cast<std::ptrdiff_t>(components.size()));
    if (!SamePath(JoinVolumePath(head), prefix)) continue;
    const auto& name = (*parts)[components.size()];
    if (std::none_of(out.begin(), out.end(), [&](const FindData& e) { return SamePath(e.FileName, name); })) {
      FindData d;
      d.FileName = name;
      d.Attributes = FILE_ATTRIBUTE_DIRECTORY;
      out.push_back(d);
    }
  }
  if (!found) {
    if (error == 0) error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  if (!components.empty() && (out.empty() || out[0].FileName != ".")) {
    FindData dot;
    dot.Attributes = FILE_ATTRIBUTE_DIRECTORY;
    dot.FileName = "..";
    out.insert(out.begin(), dot);
    dot.FileName = ".";
    out.insert(out.begin(), dot);
  }
  return out;
}

}  // namespace platform::sim
