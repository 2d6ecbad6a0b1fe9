#include "scan/scan_report_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#include "scan/text_format.h"

namespace scan {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // the kernel's own limit for a path

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }
FileWriteResult Refused(std::string reason) { return {false, std::move(reason)}; }

// Why a file of this type is never written.
std::optional<std::string> RefusedType(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return "폴더입니다";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "일반 파일이 아니라 장치입니다";
  if (S_ISFIFO(mode)) return "일반 파일이 아니라 FIFO(파이프)입니다";
  if (S_ISSOCK(mode)) return "일반 파일이 아니라 소켓입니다";
  return "일반 파일이 아닙니다";
}

// The file a name stands for once its symbolic links are followed.
struct Target {
  fs::path Path;
  bool Exists = false;
  struct stat Stat {};
};

struct Resolved {
  std::optional<Target> target;
  std::string reason;
};

Resolved Resolve(const std::string& fileName) {
  fs::path path(fileName);
  if (fileName.empty() || path.filename().empty()) return {std::nullopt, "파일 이름이 없습니다"};
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    Target t;
    t.Path = path;
    if (::lstat(path.c_str(), &t.Stat) != 0) {
      if (errno != ENOENT) return {std::nullopt, Reason(errno)};
      return {t, {}};  // a new file (its folder is checked when the file is made)
    }
    if (!S_ISLNK(t.Stat.st_mode)) {
      if (auto why = RefusedType(t.Stat.st_mode)) return {std::nullopt, *why};
      t.Exists = true;
      return {t, {}};
    }
    std::error_code ec;
    const fs::path link = fs::read_symlink(path, ec);
    if (ec) return {std::nullopt, ec.message()};
    path = link.is_absolute() ? link : path.parent_path() / link;
    if (path.filename().empty()) return {std::nullopt, "폴더입니다"};
  }
  return {std::nullopt, Reason(ELOOP)};
}

// An open descriptor, closed once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and says whether the close reported an error (a late write failure).
  [[nodiscard]] int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// A new file beside `target` that did not exist before. Returns its path, or empty with errno.
fs::path CreateSibling(const fs::path& target, int& fd, mode_t mode) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = target;
    candidate.replace_filename("." + target.filename().string() + Format(".%08x.tmp", random()));
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return candidate;
    if (errno != EEXIST) break;
  }
  return {};
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Copies the temporary file's bytes into the existing file itself (kept inode, links,
// owner, permissions, attributes), as writing through "> name" would.
int RewriteInPlace(const Target& t, const fs::path& temporary) {
  Fd in(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  Fd out(::open(t.Path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (out.get() < 0) return errno;
  struct stat now {};
  if (::fstat(out.get(), &now) != 0) return errno;
  if (!S_ISREG(now.st_mode) || !SameFile(now, t.Stat)) return EBUSY;  // changed under us
  if (::ftruncate(out.get(), 0) != 0) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) return errno;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) return errno;
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) return errno;
  return out.Close();
}

}  // namespace

FileWriteResult CheckFileTarget(const std::string& fileName) {
  const Resolved r = Resolve(fileName);
  if (!r.target) return Refused(r.reason);
  const Target& t = *r.target;
  if (t.Exists && ::access(t.Path.c_str(), W_OK) != 0) return Refused(Reason(errno));
  int fd = -1;
  const fs::path probe = CreateSibling(t.Path, fd, 0600);
  if (probe.empty()) return Refused(Reason(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {true, {}};
}

FileWriteResult WriteFileTarget(const std::string& fileName, const ContentWriter& write) {
  const Resolved r = Resolve(fileName);
  if (!r.target) return Refused(r.reason);
  const Target& t = *r.target;
  // Writing through "> name" would need the right to write the file; a rename would not.
  if (t.Exists && ::access(t.Path.c_str(), W_OK) != 0) return Refused(Reason(errno));

  int fd = -1;
  const fs::path temporary = CreateSibling(t.Path, fd, 0666);  // a new file gets the umask's bits
  if (temporary.empty()) return Refused(Reason(errno));
  auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return Refused(Reason(error));
  };
  if (t.Exists) {
    // The replacement keeps the old file's owner (where this process may give it) and bits;
    // chown first, as it clears set-id bits.
    if (::fchown(fd, t.Stat.st_uid, t.Stat.st_gid) != 0) { /* not ours to give: keep our own */ }
    if (::fchmod(fd, t.Stat.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(fd);
      return fail(error);
    }
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  int error = write(file);
  if (std::fflush(file) != 0 && error == 0) error = errno;
  if (::fsync(::fileno(file)) != 0 && error == 0) error = errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error != 0) return fail(error);

  if (t.Exists && t.Stat.st_nlink > 1) {
    error = RewriteInPlace(t, temporary);
    ::unlink(temporary.c_str());
    return error == 0 ? FileWriteResult{true, {}} : Refused(Reason(error));
  }
  // The name must still stand for what was checked: the same regular file, or nothing.
  struct stat now {};
  if (::lstat(t.Path.c_str(), &now) == 0) {
    if (auto why = RefusedType(now.st_mode)) {
      ::unlink(temporary.c_str());
      return Refused(*why);
    }
    if (!t.Exists || !SameFile(now, t.Stat)) return fail(EBUSY);
  } else if (t.Exists || errno != ENOENT) {
    return fail(t.Exists ? EBUSY : errno);
  }
  if (::rename(temporary.c_str(), t.Path.c_str()) != 0) return fail(errno);
  return {true, {}};
}

}  // namespace scan
