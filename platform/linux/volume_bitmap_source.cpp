/*
 * Opens a volume's allocation bitmap, either by parsing the file system in this process or through
 * a separate reader process. In the second case the child gets copies of the volume descriptor and
 * of one end of a socket pair, sends a hello with the geometry, and then answers one page request
 * at a time. The bitmap object owns both the process and the socket, and gives them up at the
 * first missing or malformed answer. Failures set the last error, mostly with a one-line reason in
 * `why`.
 */
#include "platform/linux/volume_bitmap_source.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/fs_bitmap_support.h"
#include "platform/linux/fs_reader_protocol.h"
#include "platform/linux/read_errors.h"
#include "platform/linux/unique_fd.h"

#ifndef DRVPROBE_FSREADER_PATH
#define DRVPROBE_FSREADER_PATH "/usr/local/libexec/drvprobe/drvprobe-fsreader"
#endif

namespace platform::linux_backend {

namespace {

constexpr const char* kReaderName = "drvprobe-fsreader";
// Read() cuts its requests by the first constant while the protocol has the second; the build
// stops if they drift apart.
static_assert(kBitmapPageBytes == kReaderPageBytes);

// ---- in-process recognition -------------------------------------------------------------

VolumeReadAt ReaderOf(int fd, std::uint64_t volumeBytes) {
  // The descriptor is captured as a plain number, not owned, so it must stay open as long as the
  // returned function is used.
  return [fd, volumeBytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    // Subtracting instead of adding avoids a sum that wraps around. With a volume of 1000 bytes
    // and offset 900, 100 bytes pass and 101 are refused.
    if (offset > volumeBytes || out.size() > volumeBytes - offset) {
      SetLastError(ERROR_SECTOR_NOT_FOUND);
      return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A result of 0 means the device ended before the stated volume size; errno says nothing
        // then, so that case has its own error.
        SetLastError(n == 0 ? ERROR_SECTOR_NOT_FOUND : ErrorOfErrno(errno));
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
}

using Opener = std::unique_ptr<AllocationBitmap> (*)(int fd, const VolumeReadAt& read, std::uint64_t bytes,
                                                     std::string& why);

std::unique_ptr<AllocationBitmap> ExtOpener(int fd, const VolumeReadAt&, std::uint64_t bytes, std::string& why) {
  return OpenExtBitmap(fd, bytes, why);
}

std::unique_ptr<AllocationBitmap> FatOpener(int, const VolumeReadAt& read, std::uint64_t bytes, std::string& why) {
  return OpenFatBitmap(read, bytes, why);
}

std::unique_ptr<AllocationBitmap> ExfatOpener(int, const VolumeReadAt& read, std::uint64_t bytes, std::string& why) {
  return OpenExfatBitmap(read, bytes, why);
}

std::unique_ptr<AllocationBitmap> NtfsOpener(int, const VolumeReadAt& read, std::uint64_t bytes, std::string& why) {
  return OpenNtfsBitmap(read, bytes, why);
}

// Every file system with a bitmap reader; the first that recognises the volume reads it.
// The strongest signatures first: a FAT boot sector has no magic of its own beyond its
// field ranges, so it is tried last, after ext's superblock magic.
constexpr std::array<Opener, 4> kOpeners{
    NtfsOpener,
    ExfatOpener,
    ExtOpener,
    FatOpener,
};

// An opener that returns null with an empty `why` did not recognise the volume, and the next one
// is tried. Null with a reason means the volume was recognised but cannot be read, which ends the
// search.
std::unique_ptr<AllocationBitmap> OpenHere(int fd, std::uint64_t volumeBytes, std::string& why) {
  const VolumeReadAt read = ReaderOf(fd, volumeBytes);
  for (const Opener open : kOpeners) {
    why.clear();
    // Clears what an earlier opener left behind, so the test below sees just this opener's error.
    SetLastError(ERROR_SUCCESS);
    if (auto bitmap = open(fd, read, volumeBytes, why)) return bitmap;
    if (!why.empty()) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_CORRUPT);
      return nullptr;
    }
  }
  SetLastError(ERROR_INVALID_FUNCTION);
  return nullptr;
}

// ---- the reader program --------------------------------------------------------------------

// One packet of at most `limit` bytes within `timeoutMs`.
enum class Received { Packet, Gone, Late, Oversized, Failed };

Received ReceivePacket(int socket, std::vector<std::uint8_t>& bytes, std::size_t limit, int timeoutMs) {
  pollfd p{socket, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Received::Failed;
    if (ready == 0) return Received::Late;
    break;
  }
  bytes.resize(limit + 1);  // one byte more shows an oversized packet
  for (;;) {
    // MSG_TRUNC makes recv return the packet's real length even when the buffer is shorter: with a
    // limit of 100, a packet of 300 bytes gives 300 and counts as oversized. MSG_DONTWAIT keeps
    // the call from blocking past the timed wait above.
    const ssize_t n = ::recv(socket, bytes.data(), bytes.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Received::Failed;
    if (n == 0) return Received::Gone;  // a seqpacket peer that closed; the reader never sends an empty packet
    if (static_cast<std::size_t>(n) > limit) return Received::Oversized;
    bytes.resize(static_cast<std::size_t>(n));
    return Received::Packet;
  }
}

bool SendPacket(int socket, const std::vector<std::uint8_t>& bytes) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a reader that has exited would raise SIGPIPE and could end
    // this process. It now shows as a failed send.
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(bytes.size());
  }
}

// Our own reader process, by its pid: killed (it may be stuck reading a bad disk) and reaped.
class ReaderProcess {
 public:
  explicit ReaderProcess(pid_t pid) : pid_(pid) {}
  ~ReaderProcess() { (void)End(); }
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  // How it ended, for the one-line reason: waits for it after killing it.
  std::string End() {
    // Makes a second call harmless, as when the destructor runs after Broken(). It also matters
    // for kill: pid 0 would address the whole process group and -1 every process we may signal.
    if (pid_ <= 0) return {};
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Until waitpid reaps the child, its pid cannot be reused, so the kill above reached our own
    // process. From here on the number may belong to another one.
    pid_ = -1;
    // Killing a child that has already ended changes nothing, so its own signal or exit status
    // still shows here. SIGKILL is left out because it is normally ours.
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) return " (signal " + std::to_string(WTERMSIG(status)) + ")";
    if (WIFEXITED(status)) return " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    return {};
  }
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Why the reader cannot go on, in one line, with ERROR_IO_DEVICE; the process is ended.
std::string Broken(Received how, ReaderProcess& process) {
  SetLastError(ERROR_IO_DEVICE);
  switch (how) {
    // A late reader is still running, so its status would just show our own kill; the text goes
    // without it.
    case Received::Late: (void)process.End(); return "the file-system reader did not answer in time";
    case Received::Gone:
    case Received::Failed: return "the file-system reader ended unexpectedly" + process.End();
    case Received::Oversized:
    // Here a packet did arrive in time and within the limit, but its content could not be parsed.
    case Received::Packet: break;
  }
  (void)process.End();
  return "the file-system reader answered something malformed";
}

// The owner's side: a bitmap whose every answer comes from the reader.
class ReaderBitmap final : public AllocationBitmap {
 public:
  ReaderBitmap(std::unique_ptr<ReaderProcess> process, UniqueFd socket, VolumeGeometry geometry, int timeoutMs)
      : process_(std::move(process)), socket_(std::move(socket)), geometry_(std::move(geometry)), timeoutMs_(timeoutMs) {}
  // The socket closes first; process_ is destroyed after this body, which kills and reaps the
  // reader.
  ~ReaderBitmap() override { socket_.Reset(); }

  const VolumeGeometry& Geometry() const override { return geometry_; }

  bool Read(std::uint64_t first, std::span<std::uint8_t> bits, std::string& why) override {
    // One byte of the answer covers eight clusters, so a read has to start on a byte boundary of
    // the bitmap.
    if (first % 8 != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    std::size_t done = 0;
    while (done < bits.size()) {
      if (!socket_.Valid()) return Gone(why);
      // Larger reads are split into pages. The cluster number moves by eight per byte done: with
      // `first` 80 and 4096 bytes done, the next request starts at cluster 80 + 32768 = 32848.
      const auto bytes = static_cast<std::uint32_t>(std::min<std::size_t>(bits.size() - done, kBitmapPageBytes));
      std::vector<std::uint8_t> answer;
      const Received got =
          SendPacket(socket_.Get(), EncodeReaderRequest(first + done * 8, bytes))
              ? ReceivePacket(socket_.Get(), answer, kReaderMaxAnswerBytes, timeoutMs_)
              : Received::Gone;
      // A failed send was turned into Gone above, so it ends the reader just as a closed socket
      // does.
      if (got != Received::Packet) return Fail(got, why);
      const ReaderPage page = ParseReaderPage(answer, bits.subspan(done, bytes));
      if (page.Kind == ReaderAnswer::Garbage) return Fail(Received::Packet, why);
      // A well-formed refusal, for example of one page, does not break the conversation: the
      // socket stays open and later reads can still be asked.
      if (page.Kind == ReaderAnswer::Failed) {
        why = page.Why;
        SetLastError(page.Error);
        return false;
      }
      done += bytes;
    }
    // Clusters past the end read 0, whatever the reader said.
    FsClearBeyond(bits, first, geometry_.TotalClusters);
    return true;
  }

 private:
  // The reader died, hung or spoke nonsense: this handle's bitmap is gone for good.
  bool Fail(Received how, std::string& why) {
    // The invalid socket marks the loss: later calls to Read() stop at their validity test and go
    // straight to Gone().
    socket_.Reset();
    lost_ = Broken(how, *process_);
    return Gone(why);
  }
  bool Gone(std::string& why) {
    why = lost_;
    SetLastError(ERROR_IO_DEVICE);
    return false;
  }

  std::unique_ptr<ReaderProcess> process_;
  UniqueFd socket_;
  VolumeGeometry geometry_;
  int timeoutMs_;
  // Set once by Fail() and repeated to the caller by each later Read().
  std::string lost_;
};

std::string ExecutableDirectory() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  // readlink does not end its result with a null character, so the length has to come from its
  // return value.
  const std::string path(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  // Directories usually carry execute permission too, so access alone would accept one; hence the
  // test for a regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Ties the two spawn objects to a scope, so that each early return of SpawnReader() releases them.
struct SpawnActions {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  SpawnActions() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Starts `program` with the volume as descriptor 3, the socket as 4, default signal
// handling, no environment and no other descriptor. posix_spawn, not fork: this process
// has threads, and the child runs nothing of ours before exec.
pid_t SpawnReader(const std::string& program, int volumeFd, int socket, std::uint64_t volumeBytes) {
  // Above 4 first, so that neither dup2 overwrites the other's source.
  const UniqueFd volume(::fcntl(volumeFd, F_DUPFD_CLOEXEC, 10));
  // If the socket were descriptor 3, putting the volume there would destroy it before it could be
  // copied to 4. Both copies are close-on-exec and go when this function returns.
  const UniqueFd theirs(::fcntl(socket, F_DUPFD_CLOEXEC, 10));
  if (!volume.Valid() || !theirs.Valid()) return -1;
  SpawnActions spawn;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The actions run in the child in the order added. dup2 leaves 3 and 4 open across exec, and
  // closing from 5 upwards comes last because the sources of both copies lie there.
  if (posix_spawn_file_actions_adddup2(&spawn.Actions, volume.Get(), 3) != 0 ||
      posix_spawn_file_actions_adddup2(&spawn.Actions, theirs.Get(), 4) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(&spawn.Actions, 5) != 0 ||
      posix_spawnattr_setsigmask(&spawn.Attributes, &none) != 0 ||
      posix_spawnattr_setsigdefault(&spawn.Attributes, &all) != 0 ||
      posix_spawnattr_setflags(&spawn.Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0) {
    // These functions return their error instead of setting errno, but the caller builds its
    // message from errno.
    errno = EINVAL;
    return -1;
  }
  std::string bytes = std::to_string(volumeBytes);
  std::string path = program;
  // The reader learns the volume's size from its first argument, in decimal. The strings are local
  // copies because argv needs writable characters.
  char* argv[] = {path.data(), bytes.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path.c_str(), &spawn.Actions, &spawn.Attributes, argv, envp);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

}  // namespace

std::string FsReaderProgram() {
  // A reader lying next to the running program wins over the installed one. An empty result means
  // neither was found, which the opener below reports as not installed.
  const std::string beside = ExecutableDirectory();
  if (!beside.empty() && IsExecutableFile(beside + "/" + kReaderName)) return beside + "/" + kReaderName;
  if (IsExecutableFile(DRVPROBE_FSREADER_PATH)) return DRVPROBE_FSREADER_PATH;
  return {};
}

std::unique_ptr<AllocationBitmap> OpenVolumeBitmapInReader(const std::string& program, int volumeFd,
                                                           std::uint64_t volumeBytes, int timeoutMs, std::string& why) {
  why.clear();
  if (program.empty()) {
    why = std::string("the file-system reader (") + kReaderName + ") is not installed";
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  int pair[2];
  // Sequenced packets keep message boundaries, so one receive is one whole answer, and a closed
  // peer reads as 0 bytes.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return nullptr;
  }
  UniqueFd ours(pair[0]), theirs(pair[1]);
  const pid_t pid = SpawnReader(program, volumeFd, theirs.Get(), volumeBytes);
  if (pid < 0) {
    why = "the file-system reader could not be started: " + std::string(std::strerror(errno));
    SetLastError(ErrorOfErrno(errno));
    return nullptr;
  }
  theirs.Reset();  // its end lives only in the reader now: its exit shows as the socket's end
  // From here each return either hands the process on or destroys this owner, which kills and
  // reaps the child.
  auto process = std::make_unique<ReaderProcess>(pid);
  std::vector<std::uint8_t> packet;
  // The reader speaks first: its hello arrives without a request and carries the geometry or the
  // reason it cannot serve the volume.
  const Received got = ReceivePacket(ours.Get(), packet, kReaderMaxHelloBytes, timeoutMs);
  if (got != Received::Packet) {
    why = Broken(got, *process);
    return nullptr;
  }
  ReaderHello hello = ParseReaderHello(packet, volumeBytes);
  switch (hello.Kind) {
    case ReaderAnswer::Ok:
      return std::make_unique<ReaderBitmap>(std::move(process), std::move(ours), std::move(hello.Geometry), timeoutMs);
    case ReaderAnswer::Failed:
      why = std::move(hello.Why);
      SetLastError(hello.Error);
      return nullptr;
    case ReaderAnswer::Garbage: break;
  }
  why = Broken(Received::Packet, *process);
  return nullptr;
}

std::unique_ptr<AllocationBitmap> OpenVolumeBitmap(int volumeFd, std::uint64_t volumeBytes, MetadataIsolation isolation,
                                                   std::string& why) {
  why.clear();
  // Auto picks the separate process when the effective user is root and parses in this process
  // otherwise; Child asks for the reader whoever runs the program.
  const bool reader = isolation == MetadataIsolation::Child || (isolation == MetadataIsolation::Auto && ::geteuid() == 0);
  if (reader) return OpenVolumeBitmapInReader(FsReaderProgram(), volumeFd, volumeBytes, kReaderAnswerTimeoutMs, why);
  return OpenHere(volumeFd, volumeBytes, why);
}

}  // namespace platform::linux_backend
