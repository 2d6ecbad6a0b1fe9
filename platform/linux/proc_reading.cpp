/*
 * Reads whole /proc entries and returns either the text or the errno of the call that failed, so a
 * caller can tell a vanished process from a refused one. Labels are built on the same file read,
 * while the mount id parser works on text already in memory. No state is kept between calls.
 */
#include "platform/linux/proc_reading.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/linux/unique_fd.h"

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

}  // namespace

// ESRCH can come from the read itself, when the process ends after its file was opened.
bool ProcRead::Gone() const { return !Text && (Error == ENOENT || Error == ESRCH); }

ProcRead ReadProcFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return {std::nullopt, errno};
  std::string text;
  char buffer[8192];
  // A /proc file does not announce its length, so the loop runs until read returns 0. An error
  // midway discards the text gathered so far.
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, errno};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return {std::move(text), 0};
}

ProcRead ReadProcLink(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return {std::nullopt, errno};
  // readlink writes no terminating zero; its return value is the length.
  target.resize(static_cast<std::size_t>(n));
  return {std::move(target), 0};
}

std::vector<long> ProcessIds(const std::string& proc) {
  std::vector<long> pids;
  std::unique_ptr<DIR, DirCloser> d(::opendir(proc.c_str()));
  if (!d) return pids;
  while (const dirent* e = ::readdir(d.get()))
    if (IsNumber(e->d_name)) pids.push_back(std::atol(e->d_name));
  // Sorted as numbers, so 9 comes before 10.
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::string ProcessLabel(const std::string& proc, long pid) {
  auto comm = ReadProcFile(proc + "/" + std::to_string(pid) + "/comm").Text.value_or("?");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm + " (" + std::to_string(pid) + ")";
}

int MountIdOfFdInfo(const std::string& fdinfo) {
  std::istringstream lines(fdinfo);
  for (std::string line; std::getline(lines, line);) {
    int id = -1;
    // The space in the format also matches the tab the kernel writes, so "mnt_id:\t29" gives 29.
    if (std::sscanf(line.c_str(), "mnt_id: %d", &id) == 1) return id;
  }
  return -1;
}

}  // namespace platform::linux_backend
