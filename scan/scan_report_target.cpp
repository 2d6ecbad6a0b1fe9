#include "scan/scan_report_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "scan/text_format.h"

namespace scan {

namespace {

namespace fs = std::filesystem;

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }
FileWriteResult Refused(std::string reason) { return {false, std::move(reason)}; }
FileWriteResult Outcome(int error) { return error == 0 ? FileWriteResult{true, {}} : Refused(Reason(error)); }

// Why a file of this type is never written.
std::optional<std::string> RefusedType(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return "폴더입니다";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "일반 파일이 아니라 장치입니다";
  if (S_ISFIFO(mode)) return "일반 파일이 아니라 FIFO(파이프)입니다";
  if (S_ISSOCK(mode)) return "일반 파일이 아니라 소켓입니다";
  return "일반 파일이 아닙니다";
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An open descriptor, closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and says whether the close reported an error (a late write failure).
  [[nodiscard]] int Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The folder a name lives in, held open, and the name inside it: every later step works
// relative to that folder, so the folder cannot be swapped between the check and the write.
// The kernel resolves the folder's own path as it would for "> name".
struct Place {
  Fd Folder;
  std::string Leaf;
  bool NameIsLink = false;  // the name itself is a symbolic link (the kernel decides whether to follow it)
};

std::optional<std::string> OpenPlace(const std::string& fileName, Place& place) {
  const fs::path path(fileName);
  if (fileName.empty() || path.filename().empty()) return "파일 이름이 없습니다";
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  place.Folder = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (place.Folder.get() < 0) return Reason(errno);
  place.Leaf = path.filename().string();
  struct stat name {};
  if (::fstatat(place.Folder.get(), place.Leaf.c_str(), &name, AT_SYMLINK_NOFOLLOW) == 0)
    place.NameIsLink = S_ISLNK(name.st_mode);
  else if (errno != ENOENT)
    return Reason(errno);
  return std::nullopt;
}

// What the name stands for, as the kernel finds it (links followed under its protections;
// a link it will not follow is refused here). A path-only open: nothing is opened for
// reading or writing, so a device or FIFO sees nothing.
struct Found {
  bool Exists = false;
  struct stat Stat {};
};

std::optional<std::string> Find(const Place& place, Found& found) {
  const Fd handle(::openat(place.Folder.get(), place.Leaf.c_str(), O_PATH | O_CLOEXEC));
  if (handle.get() < 0) {
    if (errno == ENOENT) return std::nullopt;  // nothing yet, or a link to nothing yet
    return Reason(errno);
  }
  if (::fstat(handle.get(), &found.Stat) != 0) return Reason(errno);
  if (auto why = RefusedType(found.Stat.st_mode)) return why;
  found.Exists = true;
  return std::nullopt;
}

// Opens the existing regular file for writing, without truncating it, and checks it is the
// one found. O_NONBLOCK: a FIFO swapped in meanwhile cannot hold the open.
Fd OpenExisting(const Place& place, const struct stat& expected, int& error) {
  const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (place.NameIsLink ? 0 : O_NOFOLLOW);
  Fd fd(::openat(place.Folder.get(), place.Leaf.c_str(), flags));
  if (fd.get() < 0) {
    error = errno;
    return fd;
  }
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0)
    error = errno;
  else if (!S_ISREG(now.st_mode) || !SameFile(now, expected))
    error = EBUSY;  // changed under us
  return fd;
}

// A rename replaces the folder's entry, not the file: only for a regular file the name
// itself is (never a link's target), with no other names, in a folder the caller may
// change. In a sticky folder only the caller's own files are replaced, even by root.
bool MayReplaceByRename(const Place& place, const struct stat& file) {
  if (place.NameIsLink || file.st_nlink != 1) return false;
  struct stat folder {};
  if (::fstat(place.Folder.get(), &folder) != 0) return false;
  if ((folder.st_mode & S_ISVTX) != 0 && file.st_uid != ::geteuid()) return false;
  return ::faccessat(place.Folder.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// A new file beside the target in its folder that did not exist before.
Fd CreateSibling(const Place& place, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = "." + place.Leaf + Format(".%08x.tmp", random());
    Fd fd(::openat(place.Folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() >= 0 || errno != EEXIST) return fd;
  }
  return Fd();
}

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Runs the writer into `fd` through a stream of its own and flushes it; `fd` stays open.
int ProduceInto(int fd, const ContentWriter& write) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  std::FILE* file = ::fdopen(copy, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(copy);
    return error;
  }
  int error = write(file);
  if (std::fclose(file) != 0 && error == 0) error = errno;
  return error;
}

int Sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int CopyAll(std::FILE* from, int to) {
  if (std::fseek(from, 0, SEEK_SET) != 0) return errno;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, from);
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += static_cast<std::size_t>(w);
    }
    if (n < sizeof buffer) return std::ferror(from) != 0 ? EIO : 0;
  }
}

// The contents made whole before the target is touched, in an unnamed file of the
// system's temporary folder (a long report stays out of memory). Null when no such file
// can be had: the contents then go straight into the target, as "> name" would.
Stream Stage(const ContentWriter& write, int& error) {
  Stream staged(std::tmpfile(), &std::fclose);
  if (!staged) return staged;
  error = write(staged.get());
  if (std::fflush(staged.get()) != 0 && error == 0) error = errno;
  return staged;
}

// The file itself gets the new contents (kept inode, names, owner, permissions), as
// writing through "> name" does.
int RewriteInPlace(Fd& out, std::FILE* staged, const ContentWriter& write) {
  if (::ftruncate(out.get(), 0) != 0) return errno;
  int error = staged != nullptr ? CopyAll(staged, out.get()) : ProduceInto(out.get(), write);
  if (error == 0) error = Sync(out.get());
  const int closed = out.Close();
  return error != 0 ? error : closed;
}

FileWriteResult ReplaceByRename(const Place& place, const struct stat& old, const ContentWriter& write) {
  std::string temporary;
  Fd fd = CreateSibling(place, temporary);
  if (fd.get() < 0) return Refused(Reason(errno));
  const int folder = place.Folder.get();
  auto fail = [&](int error) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return Refused(Reason(error));
  };
  // The replacement keeps the old file's owner (where this process may give it) and bits;
  // chown first, as it clears set-id bits.
  if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) { /* not ours to give: keep our own */ }
  if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(errno);
  int error = ProduceInto(fd.get(), write);
  if (error == 0) error = Sync(fd.get());
  const int closed = fd.Close();
  if (error == 0) error = closed;
  if (error != 0) return fail(error);
  // The name must still stand for the file that was checked.
  struct stat now {};
  if (::fstatat(folder, place.Leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  if (!S_ISREG(now.st_mode) || !SameFile(now, old)) return fail(EBUSY);
  if (::renameat(folder, temporary.c_str(), folder, place.Leaf.c_str()) != 0) return fail(errno);
  return {true, {}};
}

// A name that stands for nothing yet: made here; a failed write takes it away again.
FileWriteResult CreateNew(const Place& place, const ContentWriter& write) {
  const int folder = place.Folder.get();
  Fd out(::openat(folder, place.Leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return Refused(Reason(errno));
  struct stat made {};
  const bool known = ::fstat(out.get(), &made) == 0;
  int error = ProduceInto(out.get(), write);
  if (error == 0) error = Sync(out.get());
  const int closed = out.Close();
  if (error == 0) error = closed;
  if (error == 0) return {true, {}};
  struct stat now {};
  if (known && ::fstatat(folder, place.Leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, made))
    ::unlinkat(folder, place.Leaf.c_str(), 0);
  return Refused(Reason(error));
}

// A link to nothing yet: "> link" makes the file it names, if the kernel follows the link.
// The made file is not taken away after a failed write: its name is the link's, not ours.
Fd CreateThroughLink(const Place& place, std::string& refusal) {
  Fd out(::openat(place.Folder.get(), place.Leaf.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  struct stat st {};
  if (out.get() < 0 || ::fstat(out.get(), &st) != 0) {
    refusal = Reason(errno);
    return Fd();
  }
  if (auto why = RefusedType(st.st_mode)) {
    refusal = *why;
    return Fd();
  }
  return out;
}

}  // namespace

FileWriteResult CheckFileTarget(const std::string& fileName) {
  Place place;
  if (auto why = OpenPlace(fileName, place)) return Refused(*why);
  Found found;
  if (auto why = Find(place, found)) return Refused(*why);
  if (found.Exists) {
    int error = 0;
    const Fd out = OpenExisting(place, found.Stat, error);
    return Outcome(error);
  }
  // A link to nothing yet: the kernel follows it (Find asked); its file is made when written.
  if (place.NameIsLink) return {true, {}};
  std::string probe;
  const Fd fd = CreateSibling(place, probe);
  if (fd.get() < 0) return Refused(Reason(errno));
  ::unlinkat(place.Folder.get(), probe.c_str(), 0);
  return {true, {}};
}

FileWriteResult WriteFileTarget(const std::string& fileName, const ContentWriter& write) {
  Place place;
  if (auto why = OpenPlace(fileName, place)) return Refused(*why);
  Found found;
  if (auto why = Find(place, found)) return Refused(*why);
  if (!found.Exists && !place.NameIsLink) return CreateNew(place, write);

  Fd out;
  if (found.Exists) {
    int error = 0;
    out = OpenExisting(place, found.Stat, error);
    if (error != 0) return Refused(Reason(error));
    if (MayReplaceByRename(place, found.Stat)) return ReplaceByRename(place, found.Stat, write);
  }
  // Written in place: the contents are made first, so a failure while making them leaves
  // the target as it was (and a link to nothing makes nothing).
  int error = 0;
  const Stream staged = Stage(write, error);
  if (error != 0) return Refused(Reason(error));
  if (!found.Exists) {
    std::string refusal;
    out = CreateThroughLink(place, refusal);
    if (out.get() < 0) return Refused(refusal);
  }
  return Outcome(RewriteInPlace(out, staged.get(), write));
}

}  // namespace scan
