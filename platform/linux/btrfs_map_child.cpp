/*
 * Reads the chunk map in a forked process that has given up root, so that the volume's bytes are
 * parsed with few rights. The child writes the encoded map to a pipe; the parent collects it under
 * limits on size and silence, reaps the child and decodes the bytes only after exit status 0.
 * Encode and Decode share one row format and must change together. Trouble on the way becomes a
 * map marked Corrupt, so callers handle it like a failed direct read.
 */
#include "platform/linux/btrfs_map_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/linux/btrfs_address_map.h"
#include "platform/linux/unique_fd.h"
#include "platform/little_endian.h"

namespace platform::linux_backend {

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// Applies to each wait for data, not to the whole answer: every piece that arrives starts it
// again.
constexpr int kAnswerTimeoutMs = 120000;  // a failing disk may take long, but not forever
constexpr std::size_t kMaxWhy = 200;
constexpr std::size_t kRowBytes = 8 + 8 + 1 + 1 + 16;
// The largest reply Encode can form from a parsed map: 207 bytes in front and 262144 rows of 34
// bytes, 8913103 in all.
constexpr std::size_t kMaxAnswer = 1 + 2 + kMaxWhy + 4 + kMaxBtrfsChunks * kRowBytes;

bool DropRights() {
  // Direct system calls: this process has one thread, and only it must change.
  if (::syscall(SYS_setgroups, 0, nullptr) != 0) return false;
  // Groups go before the user, because a process that has left user 0 normally loses the right to
  // change them.
  if (::syscall(SYS_setresgid, kNogroup, kNogroup, kNogroup) != 0) return false;
  if (::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::geteuid() != 0 && ::getegid() != 0;
}

template <typename T>
void Put(std::vector<std::uint8_t>& b, T v) {
  const std::size_t at = b.size();
  b.resize(at + sizeof(T));
  WriteLe<T>(b.data(), at, v);
}

// failure, why (u16 length + bytes), count, rows {logical, length, profile, copies, copy[2]}
std::vector<std::uint8_t> Encode(const BtrfsChunkMap& map) {
  std::vector<std::uint8_t> b;
  b.push_back(static_cast<std::uint8_t>(map.Failure));
  const std::size_t why = std::min(map.Why.size(), kMaxWhy);
  Put<std::uint16_t>(b, static_cast<std::uint16_t>(why));
  b.insert(b.end(), map.Why.begin(), map.Why.begin() + static_cast<std::ptrdiff_t>(why));
  Put<std::uint32_t>(b, static_cast<std::uint32_t>(map.Chunks.size()));
  for (const auto& c : map.Chunks) {
    Put<std::uint64_t>(b, c.Logical);
    Put<std::uint64_t>(b, c.Length);
    b.push_back(static_cast<std::uint8_t>(c.Profile));
    b.push_back(static_cast<std::uint8_t>(c.Copies.size()));
    // Missing copies are written as 0 so that rows have a fixed size, which Decode uses to check
    // the total length.
    for (std::size_t i = 0; i < 2; ++i) Put<std::uint64_t>(b, i < c.Copies.size() ? c.Copies[i] : 0);
  }
  return b;
}

BtrfsChunkMap Broken(const char* why) {
  BtrfsChunkMap map;
  map.Failure = BtrfsMapFailure::Corrupt;
  map.Why = why;
  return map;
}

// The child has handled the volume's bytes, so its answer is checked again here instead of being
// taken as it comes.
BtrfsChunkMap Decode(const std::vector<std::uint8_t>& b) {
  if (b.size() < 1 + 2 + 4) return Broken("the file-system reader gave no answer");
  const std::uint8_t failure = b[0];
  if (failure > static_cast<std::uint8_t>(BtrfsMapFailure::SeveralDevices)) return Broken("the file-system reader answered nonsense");
  const std::size_t why = ReadLe<std::uint16_t>(b.data(), 1);
  if (why > kMaxWhy || b.size() < 3 + why + 4) return Broken("the file-system reader answered nonsense");
  BtrfsChunkMap map;
  map.Failure = static_cast<BtrfsMapFailure>(failure);
  map.Why.assign(b.begin() + 3, b.begin() + 3 + static_cast<std::ptrdiff_t>(why));
  const std::size_t count = ReadLe<std::uint32_t>(b.data(), 3 + why);
  std::size_t at = 3 + why + 4;
  // The length must match exactly: a count of 2 needs 68 bytes after it, no more and no fewer. A
  // failed map must not carry rows.
  if (count > kMaxBtrfsChunks || b.size() - at != count * kRowBytes || (!map.Ok() && count != 0))
    return Broken("the file-system reader answered nonsense");
  for (std::size_t i = 0; i < count; ++i, at += kRowBytes) {
    BtrfsChunk c;
    c.Logical = ReadLe<std::uint64_t>(b.data(), at);
    c.Length = ReadLe<std::uint64_t>(b.data(), at + 8);
    const std::uint8_t profile = b[at + 16], copies = b[at + 17];
    if (profile > static_cast<std::uint8_t>(BtrfsProfile::Other)) return Broken("the file-system reader answered nonsense");
    c.Profile = static_cast<BtrfsProfile>(profile);
    const std::size_t wanted = c.Profile == BtrfsProfile::Single ? 1 : c.Profile == BtrfsProfile::Dup ? 2 : 0;
    if (copies != wanted || c.Length == 0 || c.Length > INT64_MAX || c.Logical > INT64_MAX - c.Length)
      return Broken("the file-system reader answered nonsense");
    for (std::size_t k = 0; k < copies; ++k) c.Copies.push_back(ReadLe<std::uint64_t>(b.data(), at + 18 + 8 * k));
    if (!map.Chunks.empty() && c.Logical - map.Chunks.back().Logical < map.Chunks.back().Length)
      return Broken("the file-system reader answered nonsense");
    map.Chunks.push_back(std::move(c));
  }
  return map;
}

[[noreturn]] void ServeChild(int volume, int out) {
  const auto bytes = Encode(ReadBtrfsChunkMap(volume));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // The non-zero status makes the parent drop a partial answer. `_exit` skips the exit handlers
    // and stdio buffers inherited from the parent.
    if (n <= 0) ::_exit(1);
    done += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

BtrfsChunkMap ReadInChild(int fd) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Broken("no pipe for the file-system reader");
  UniqueFd ours(pipeFds[0]), theirs(pipeFds[1]);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return Broken("the file-system reader could not start");
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the death signal was set, that signal never comes; the changed
    // parent id reveals it.
    if (::getppid() != parent) ::_exit(1);
    ::prctl(PR_SET_DUMPABLE, 0);
    // Keep the volume as descriptor 3 and the pipe as 4, nothing else.
    const int volume = ::fcntl(fd, F_DUPFD, 10);
    const int out = ::fcntl(theirs.Get(), F_DUPFD, 10);
    // Both were first copied to 10 or above. Otherwise, with the pipe end on 3, placing the volume
    // there would close the pipe before it was copied.
    if (volume < 0 || out < 0 || ::dup2(volume, 3) != 3 || ::dup2(out, 4) != 4) ::_exit(1);
    ::close_range(5, ~0U, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      // With 0 to 2 open this descriptor is a spare one above 4. If one of them was closed, it may
      // itself be a standard stream and must stay.
      if (devnull > 4) ::close(devnull);
    }
    if (!DropRights()) ::_exit(1);
    ServeChild(3, 4);
  }
  // While the parent holds a write end, the pipe never reports its end and the loop below would
  // run into the timeout.
  theirs.Reset();
  std::vector<std::uint8_t> answer;
  bool stopped = false;
  for (;;) {
    pollfd p{ours.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kAnswerTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      stopped = true;
      break;
    }
    std::uint8_t chunk[65536];
    const ssize_t n = ::read(ours.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.insert(answer.end(), chunk, chunk + n);
    // Bounds the memory a child can make the parent use.
    if (answer.size() > kMaxAnswer) {
      stopped = true;
      break;
    }
  }
  // Closed before the wait, so a child still writing gets an error or a signal instead of blocking
  // on a full pipe.
  ours.Reset();
  if (stopped) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal is refused even if all its bytes arrived.
  if (stopped || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Broken("the file-system reader stopped answering");
  return Decode(answer);
}

}  // namespace

BtrfsChunkMap ReadBtrfsChunkMapIsolated(int fd, MetadataIsolation isolation) {
  // Auto forks only for an effective user of 0. Forcing Child without the right to change groups
  // makes DropRights fail, and the result is a Corrupt map.
  const bool child = isolation == MetadataIsolation::Child || (isolation == MetadataIsolation::Auto && ::geteuid() == 0);
  return child ? ReadInChild(fd) : ReadBtrfsChunkMap(fd);
}

}  // namespace platform::linux_backend
