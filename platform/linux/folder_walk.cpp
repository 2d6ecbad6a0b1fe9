#include "platform/linux/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <memory>

#include "platform/errors.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

namespace {

// Folders opened last; enough for a walk's path of open parents without running into the
// descriptor limit however deep it goes.
constexpr std::size_t kKeptFolders = 64;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

// Windows attributes of a Linux entry: hidden is a leading dot, read-only is no write bit
// for anyone, compressed and encrypted are the file system's own flags as statx reports
// them (no open of the file is needed for that).
std::uint32_t AttributesOf(const std::string& name, const struct statx& st) {
  std::uint32_t a = 0;
  if (S_ISDIR(st.stx_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  else if (S_ISLNK(st.stx_mode)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  else a |= FILE_ATTRIBUTE_ARCHIVE;
  if ((st.stx_mode & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name.front() == '.') a |= FILE_ATTRIBUTE_HIDDEN;
  if (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_COMPRESSED) a |= FILE_ATTRIBUTE_COMPRESSED;
  if (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_ENCRYPTED) a |= FILE_ATTRIBUTE_ENCRYPTED;
  return a;
}

// A single name of a folder: never a path, never "." or "..".
bool IsOneName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// `name` below the open folder `parent`, on the same file system, links not followed.
UniqueFd OpenName(int parent, const std::string& name, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, parent, name.c_str(), &how, sizeof how);
  return UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

std::uint32_t OpenErrorOf(int err) {
  if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
  if (err == EXDEV || err == ELOOP || err == ENOTDIR) return ERROR_CANT_ACCESS_FILE;
  return ErrorOfErrno(err);
}

// Whether what is open is the entry the listing saw.
bool IsAsListed(const struct stat& st, std::uint64_t volumeId, std::uint64_t fileId) {
  if (volumeId != 0 && static_cast<std::uint64_t>(st.st_dev) != volumeId) return Fail(ERROR_FILE_INVALID);
  if (fileId != 0 && static_cast<std::uint64_t>(st.st_ino) != fileId) return Fail(ERROR_CANT_ACCESS_FILE);
  return true;
}

}  // namespace

std::vector<FindData> ReadDirectoryEntries(UniqueFd directory) {
  std::vector<FindData> entries;
  const int dirFd = directory.Get();
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dirFd));
  if (!dir) {
    FindData rest;
    rest.Error = ErrorOfErrno(errno);
    entries.push_back(std::move(rest));
    return entries;
  }
  (void)directory.Release();  // the directory stream owns the descriptor now
  struct stat self {};
  const bool knowsDevice = ::fstat(dirFd, &self) == 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) {
        FindData rest;  // the folder could not be read to its end
        rest.Error = ErrorOfErrno(errno);
        entries.push_back(std::move(rest));
      }
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct statx st {};
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO;
    FindData f;
    f.FileName = name;
    if (::statx(dirFd, e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kWanted, &st) != 0) {
      if (errno == ENOENT) continue;  // removed since the folder was read
      f.Error = ErrorOfErrno(errno);  // there, but not to be examined: listed as such
      entries.push_back(std::move(f));
      continue;
    }
    if (!S_ISDIR(st.stx_mode) && !S_ISREG(st.stx_mode) && !S_ISLNK(st.stx_mode)) continue;  // no file of a volume
    f.Attributes = AttributesOf(name, st);
    // A mount here (another file system, or a bind mount) is no part of this folder: shown
    // as a junction is, neither listed nor entered.
    const bool mountRoot = (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (S_ISDIR(st.stx_mode) &&
        (mountRoot || (knowsDevice && makedev(st.stx_dev_major, st.stx_dev_minor) != self.st_dev)))
      f.Attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    f.Size = S_ISREG(st.stx_mode) ? st.stx_size : 0;
    f.LastWriteTime = st.stx_mtime.tv_sec;
    f.VolumeId = makedev(st.stx_dev_major, st.stx_dev_minor);
    f.FileId = st.stx_ino;
    entries.push_back(std::move(f));
  }
  return entries;
}

UniqueFd ReopenChecked(const UniqueFd& pathFd, bool directoryToo) {
  struct stat before {};
  if (::fstat(pathFd.Get(), &before) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return {};
  }
  if (!S_ISREG(before.st_mode) && !(directoryToo && S_ISDIR(before.st_mode))) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return {};
  }
  // The descriptor's own entry in /proc opens the inode it holds, whatever the name leads
  // to by now.
  const std::string self = "/proc/self/fd/" + std::to_string(pathFd.Get());
  UniqueFd fd(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat after {};
  if (!fd.Valid() || ::fstat(fd.Get(), &after) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return {};
  }
  if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return {};
  }
  return fd;
}

int FolderDescriptors::FindKept(const FolderNode& node) const {
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const Kept& k = kept_[i];
    if (k.Node == &node && k.Name == node.Name && k.VolumeId == node.VolumeId && k.FileId == node.FileId)
      return static_cast<int>(i);
  }
  return -1;
}

void FolderDescriptors::Keep(const FolderNode& node, const UniqueFd& fd) {
  UniqueFd copy(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.Valid()) return;
  if (kept_.size() >= kKeptFolders) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < kept_.size(); ++i)
      if (kept_[i].Used < kept_[oldest].Used) oldest = i;
    kept_.erase(kept_.begin() + static_cast<long>(oldest));
  }
  kept_.push_back(Kept{&node, node.Name, node.VolumeId, node.FileId, std::move(copy), ++clock_});
}

UniqueFd FolderDescriptors::OpenFolder(const std::string& mountPoint, const FolderNode& folder) {
  std::lock_guard lock(mutex_);
  return OpenLocked(mountPoint, folder);
}

UniqueFd FolderDescriptors::OpenLocked(const std::string& mountPoint, const FolderNode& folder) {
  // The root as it is mounted now: another mount there makes every kept folder stale.
  UniqueFd root(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat rootStat {};
  if (!root.Valid() || ::fstat(root.Get(), &rootStat) != 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorOfErrno(errno));
    return {};
  }
  if (mountPoint != mountPoint_ || rootStat.st_dev != rootDev_ || rootStat.st_ino != rootIno_) {
    kept_.clear();
    mountPoint_ = mountPoint;
    rootDev_ = rootStat.st_dev;
    rootIno_ = rootStat.st_ino;
  }
  if (!folder.Parent) {
    if (!IsAsListed(rootStat, folder.VolumeId, folder.FileId)) return {};
    return root;
  }
  std::vector<const FolderNode*> below;  // from the folder up to the nearest open one
  UniqueFd current;
  for (const FolderNode* f = &folder; f->Parent; f = f->Parent.get()) {
    if (const int i = FindKept(*f); i >= 0) {
      kept_[static_cast<std::size_t>(i)].Used = ++clock_;
      current = UniqueFd(::fcntl(kept_[static_cast<std::size_t>(i)].Fd.Get(), F_DUPFD_CLOEXEC, 0));
      if (!current.Valid()) {
        SetLastError(ErrorOfErrno(errno));
        return {};
      }
      break;
    }
    below.push_back(f);
  }
  if (!current.Valid()) current = std::move(root);
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    const FolderNode& step = **it;
    if (!IsOneName(step.Name)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return {};
    }
    // O_DIRECTORY: anything else in the folder's place is refused before it is opened.
    UniqueFd next = OpenName(current.Get(), step.Name, O_RDONLY | O_DIRECTORY);
    struct stat st {};
    if (!next.Valid() || ::fstat(next.Get(), &st) != 0) {
      SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : OpenErrorOf(errno));
      return {};
    }
    if (!IsAsListed(st, step.VolumeId, step.FileId)) return {};
    Keep(step, next);
    current = std::move(next);
  }
  return current;
}

UniqueFd FolderDescriptors::OpenFile(const std::string& mountPoint, const FolderNode& folder, const std::string& name,
                                     std::uint64_t volumeId, std::uint64_t fileId) {
  if (!IsOneName(name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  UniqueFd parent;
  {
    std::lock_guard lock(mutex_);
    parent = OpenLocked(mountPoint, folder);
  }
  if (!parent.Valid()) return {};
  // O_PATH: the name is looked at, not opened; only the regular file it turns out to be is.
  UniqueFd path = OpenName(parent.Get(), name, O_PATH);
  struct stat st {};
  if (!path.Valid() || ::fstat(path.Get(), &st) != 0) {
    SetLastError(OpenErrorOf(errno));
    return {};
  }
  if (!IsAsListed(st, volumeId, fileId)) return {};
  return ReopenChecked(path, false);
}

}  // namespace platform::linux_backend
