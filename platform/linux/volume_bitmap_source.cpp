#include "platform/linux/volume_bitmap_source.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/little_endian.h"
#include "platform/linux/read_errors.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr int kAnswerTimeoutMs = 120000;  // a failing disk may take long, but not forever
constexpr std::size_t kMaxWhy = 240;
constexpr std::size_t kMaxFsName = 32;
constexpr std::size_t kRequestBytes = 12;  // u64 first cluster, u32 byte count

// ---- in-process recognition -------------------------------------------------------------

VolumeReadAt ReaderOf(int fd, std::uint64_t volumeBytes) {
  return [fd, volumeBytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > volumeBytes || out.size() > volumeBytes - offset) {
      SetLastError(ERROR_SECTOR_NOT_FOUND);
      return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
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

std::unique_ptr<AllocationBitmap> OpenHere(int fd, std::uint64_t volumeBytes, std::string& why) {
  const VolumeReadAt read = ReaderOf(fd, volumeBytes);
  for (const Opener open : kOpeners) {
    why.clear();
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

// ---- the child ----------------------------------------------------------------------------

bool SendPacket(int socket, const std::vector<std::uint8_t>& bytes) {
  for (;;) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(bytes.size());
  }
}

// One packet, at most `limit` bytes; -1 on error or timeout, 0 when the peer has gone.
ssize_t ReceivePacket(int socket, std::vector<std::uint8_t>& bytes, std::size_t limit, int timeoutMs) {
  pollfd p{socket, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    break;
  }
  bytes.resize(limit + 1);  // one byte more shows an oversized packet
  for (;;) {
    const ssize_t n = ::recv(socket, bytes.data(), bytes.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || static_cast<std::size_t>(n) > limit) return -1;
    bytes.resize(static_cast<std::size_t>(n));
    return n;
  }
}

void PutU8(std::vector<std::uint8_t>& b, std::uint8_t v) { b.push_back(v); }
template <typename T>
void PutLe(std::vector<std::uint8_t>& b, T v) {
  const std::size_t at = b.size();
  b.resize(at + sizeof(T));
  WriteLe<T>(b.data(), at, v);
}
void PutText(std::vector<std::uint8_t>& b, const std::string& text, std::size_t max) {
  const std::size_t n = std::min(text.size(), max);
  PutLe<std::uint16_t>(b, static_cast<std::uint16_t>(n));
  b.insert(b.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<std::uint8_t> FailurePacket(std::uint32_t error, const std::string& why) {
  std::vector<std::uint8_t> b;
  PutU8(b, 0);
  PutLe<std::uint32_t>(b, error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
  PutText(b, why, kMaxWhy);
  return b;
}

bool DropRights() {
  // Direct system calls: this process has one thread, and only it must change.
  if (::syscall(SYS_setgroups, 0, nullptr) != 0) return false;
  if (::syscall(SYS_setresgid, kNogroup, kNogroup, kNogroup) != 0) return false;
  if (::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::geteuid() != 0 && ::getegid() != 0;
}

[[noreturn]] void ServeChild(int volumeFd, int socket, std::uint64_t volumeBytes) {
  std::string why;
  auto bitmap = OpenHere(volumeFd, volumeBytes, why);
  if (!bitmap) {
    (void)SendPacket(socket, FailurePacket(GetLastError(), why));
    ::_exit(0);
  }
  const VolumeGeometry& g = bitmap->Geometry();
  std::vector<std::uint8_t> hello;
  PutU8(hello, 1);
  PutLe<std::uint32_t>(hello, ERROR_SUCCESS);
  PutLe<std::uint64_t>(hello, g.TotalClusters);
  PutLe<std::uint32_t>(hello, g.BytesPerCluster);
  PutLe<std::uint64_t>(hello, g.ClusterZeroOffset);
  PutText(hello, g.FileSystem, kMaxFsName);
  PutU8(hello, g.Ntfs ? 1 : 0);
  if (g.Ntfs) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&*g.Ntfs);
    hello.insert(hello.end(), p, p + sizeof(NtfsVolumeData));
  }
  if (!SendPacket(socket, hello)) ::_exit(1);
  std::vector<std::uint8_t> request;
  std::vector<std::uint8_t> page;
  for (;;) {
    const ssize_t n = ReceivePacket(socket, request, kRequestBytes, -1);
    if (n <= 0) ::_exit(0);  // the parent closed the volume handle
    if (static_cast<std::size_t>(n) != kRequestBytes) ::_exit(1);
    const auto first = ReadLe<std::uint64_t>(request.data(), 0);
    const auto bytes = ReadLe<std::uint32_t>(request.data(), 8);
    if (bytes > kBitmapPageBytes || first % 8 != 0) ::_exit(1);
    page.assign(bytes, 0);
    why.clear();
    std::vector<std::uint8_t> answer;
    if (bitmap->Read(first, page, why)) {
      PutU8(answer, 1);
      PutLe<std::uint32_t>(answer, ERROR_SUCCESS);
      answer.insert(answer.end(), page.begin(), page.end());
    } else {
      answer = FailurePacket(GetLastError(), why);
    }
    if (!SendPacket(socket, answer)) ::_exit(1);
  }
}

std::string TextAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t max, bool& ok) {
  if (at + 2 > b.size()) {
    ok = false;
    return {};
  }
  const std::size_t n = ReadLe<std::uint16_t>(b.data(), at);
  if (n > max || at + 2 + n != b.size()) {
    ok = false;
    return {};
  }
  std::string text(b.begin() + static_cast<std::ptrdiff_t>(at + 2), b.end());
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';  // one line, whatever the child says
  return text;
}

// The parent's side: a reader whose every answer comes from the child.
class ChildBitmap final : public AllocationBitmap {
 public:
  ChildBitmap(pid_t child, UniqueFd socket, VolumeGeometry geometry)
      : child_(child), socket_(std::move(socket)), geometry_(std::move(geometry)) {}
  ~ChildBitmap() override {
    socket_.Reset();
    ::kill(child_, SIGKILL);  // our own child, by its pid; it may be stuck reading a bad disk
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  const VolumeGeometry& Geometry() const override { return geometry_; }

  bool Read(std::uint64_t first, std::span<std::uint8_t> bits, std::string& why) override {
    if (first % 8 != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    std::size_t done = 0;
    while (done < bits.size()) {
      if (!socket_.Valid()) return Broken(why);
      const auto bytes = static_cast<std::uint32_t>(std::min<std::size_t>(bits.size() - done, kBitmapPageBytes));
      std::vector<std::uint8_t> request;
      PutLe<std::uint64_t>(request, first + done * 8);
      PutLe<std::uint32_t>(request, bytes);
      std::vector<std::uint8_t> answer;
      if (!SendPacket(socket_.Get(), request) ||
          ReceivePacket(socket_.Get(), answer, 5 + std::max<std::size_t>(bytes, 2 + kMaxWhy), kAnswerTimeoutMs) < 5)
        return Broken(why);
      const bool ok = answer[0] == 1;
      const auto error = ReadLe<std::uint32_t>(answer.data(), 1);
      if (ok) {
        if (answer.size() != 5 + bytes) return Broken(why);
        std::memcpy(bits.data() + done, answer.data() + 5, bytes);
        done += bytes;
        continue;
      }
      bool shaped = answer[0] == 0;
      why = TextAt(answer, 5, kMaxWhy, shaped);
      if (!shaped) return Broken(why);
      SetLastError(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
      return false;
    }
    // Clusters past the end read 0, whatever the child said.
    const std::uint64_t total = geometry_.TotalClusters;
    for (std::size_t i = 0; i < bits.size() * 8; ++i) {
      const std::uint64_t c = first + i;
      if (c < total) continue;
      if (i % 8 == 0) {
        std::fill(bits.begin() + static_cast<std::ptrdiff_t>(i / 8), bits.end(), 0);
        break;
      }
      bits[i / 8] &= static_cast<std::uint8_t>(~(1u << (i % 8)));
    }
    return true;
  }

 private:
  // The child died, hung or spoke nonsense: this handle's bitmap is gone for good.
  bool Broken(std::string& why) {
    socket_.Reset();
    why = "the file-system reader stopped answering";
    SetLastError(ERROR_IO_DEVICE);
    return false;
  }

  pid_t child_;
  UniqueFd socket_;
  VolumeGeometry geometry_;
};

// Whether the geometry the child reports can be true of this volume.
bool Plausible(const VolumeGeometry& g, std::uint64_t volumeBytes) {
  const std::uint32_t c = g.BytesPerCluster;
  if (c < 512 || c > (1u << 26) || (c & (c - 1)) != 0) return false;
  if (g.TotalClusters == 0 || g.ClusterZeroOffset > volumeBytes) return false;
  return g.TotalClusters <= (volumeBytes - g.ClusterZeroOffset) / c;
}

std::unique_ptr<AllocationBitmap> OpenInChild(int volumeFd, std::uint64_t volumeBytes, std::string& why) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return nullptr;
  }
  UniqueFd ours(pair[0]), theirs(pair[1]);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    SetLastError(ErrorOfErrno(errno));
    return nullptr;
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::prctl(PR_SET_DUMPABLE, 0);
    // Keep the volume as descriptor 3 and the socket as 4, nothing else.
    const int volume = ::fcntl(volumeFd, F_DUPFD, 10);
    const int socket = ::fcntl(theirs.Get(), F_DUPFD, 10);
    if (volume < 0 || socket < 0 || ::dup2(volume, 3) != 3 || ::dup2(socket, 4) != 4) ::_exit(1);
    ::close_range(5, ~0U, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      if (devnull > 4) ::close(devnull);
    }
    if (!DropRights()) {
      (void)SendPacket(4, FailurePacket(ERROR_ACCESS_DENIED, "the file-system reader could not give up root"));
      ::_exit(1);
    }
    ServeChild(3, 4, volumeBytes);
  }
  theirs.Reset();
  std::vector<std::uint8_t> hello;
  const ssize_t n = ReceivePacket(ours.Get(), hello, 64 + kMaxWhy + sizeof(NtfsVolumeData), kAnswerTimeoutMs);
  auto broken = [&]() -> std::unique_ptr<AllocationBitmap> {
    ours.Reset();
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    why = "the file-system reader stopped answering";
    SetLastError(ERROR_IO_DEVICE);
    return nullptr;
  };
  if (n < 5) return broken();
  const auto error = ReadLe<std::uint32_t>(hello.data(), 1);
  if (hello[0] != 1) {
    bool shaped = hello[0] == 0;
    std::string text = TextAt(hello, 5, kMaxWhy, shaped);
    if (!shaped) return broken();
    ours.Reset();
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    why = std::move(text);
    SetLastError(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
    return nullptr;
  }
  // ok, error, total, cluster size, cluster 0, file-system name, NTFS flag [, NTFS data]
  constexpr std::size_t kFixed = 1 + 4 + 8 + 4 + 8;
  if (hello.size() < kFixed + 2) return broken();
  VolumeGeometry g;
  g.TotalClusters = ReadLe<std::uint64_t>(hello.data(), 5);
  g.BytesPerCluster = ReadLe<std::uint32_t>(hello.data(), 13);
  g.ClusterZeroOffset = ReadLe<std::uint64_t>(hello.data(), 17);
  const std::size_t nameLength = ReadLe<std::uint16_t>(hello.data(), kFixed);
  const std::size_t flagAt = kFixed + 2 + nameLength;
  if (nameLength > kMaxFsName || flagAt >= hello.size()) return broken();
  g.FileSystem.assign(hello.begin() + static_cast<std::ptrdiff_t>(kFixed + 2),
                      hello.begin() + static_cast<std::ptrdiff_t>(flagAt));
  const std::uint8_t hasNtfs = hello[flagAt];
  if (hasNtfs > 1 || hello.size() != flagAt + 1 + (hasNtfs ? sizeof(NtfsVolumeData) : 0)) return broken();
  if (hasNtfs) g.Ntfs = LoadStruct<NtfsVolumeData>(std::span<const std::uint8_t>(hello), flagAt + 1);
  if (!Plausible(g, volumeBytes)) return broken();
  return std::make_unique<ChildBitmap>(child, std::move(ours), std::move(g));
}

}  // namespace

std::unique_ptr<AllocationBitmap> OpenVolumeBitmap(int volumeFd, std::uint64_t volumeBytes, MetadataIsolation isolation,
                                                   std::string& why) {
  why.clear();
  const bool child = isolation == MetadataIsolation::Child || (isolation == MetadataIsolation::Auto && ::geteuid() == 0);
  return child ? OpenInChild(volumeFd, volumeBytes, why) : OpenHere(volumeFd, volumeBytes, why);
}

}  // namespace platform::linux_backend
