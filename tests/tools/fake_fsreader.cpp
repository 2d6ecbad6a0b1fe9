// A stand-in for drvprobe-fsreader that misbehaves on purpose, and a probe of the real
// reader's walls. Started as the reader is (volume on descriptor 3, socket on 4, the
// volume's size as the last argument) through a wrapper script that puts the mode first:
//   hello-then-<fault>  a good hello, then <fault> in answer to the first request
//   <fault>             <fault> instead of the hello
// where <fault> is die (SIGTERM), exit (status 3), hang (until killed), garbage (bytes of
// no packet's shape), oversized (a packet longer than any answer), or short (a page
// shorter than asked); implausible is a hello whose clusters do not fit in the volume.
//   sandbox-<call>  enters the reader's walls, then makes <call>; exit 0 when it returned
//                   what an allowed call returns (ids: checks the rights it kept).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/fs_reader_protocol.h"
#include "platform/linux/fs_reader_sandbox.h"

using namespace platform::linux_backend;

namespace {

constexpr int kSocket = 4;

void Send(const std::vector<std::uint8_t>& bytes) { (void)::send(kSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

[[noreturn]] void Fault(std::string_view fault, std::uint64_t volumeBytes) {
  if (fault == "die") ::raise(SIGTERM);
  if (fault == "hang")
    for (;;) ::pause();
  if (fault == "garbage") Send({'n', 'o', 'n', 's', 'e', 'n', 's', 'e'});
  if (fault == "oversized") Send(std::vector<std::uint8_t>(kReaderMaxAnswerBytes + 100, 1));
  if (fault == "short") Send(EncodeReaderPage(std::vector<std::uint8_t>(10, 0xFF)));
  if (fault == "implausible") {
    VolumeGeometry g;
    g.BytesPerCluster = 4096;
    g.TotalClusters = volumeBytes / 4096 + 1;
    g.FileSystem = "ext4";
    Send(EncodeReaderHello(g));
  }
  // The socket closes as the process ends.
  ::_exit(3);
}

// Returns only when the call was allowed.
int SandboxCall(std::string_view call) {
  if (call == "open") return ::open("/etc/passwd", O_RDONLY) >= 0 ? 0 : 5;
  if (call == "socket") return ::socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : 5;
  if (call == "exec-memory")
    return ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED ? 0 : 5;
  if (call == "write-stdout") return ::write(1, "x", 1) == 1 ? 0 : 5;
  if (call == "read-volume") {
    char byte = 0;
    return ::pread(3, &byte, 1, 0) == 1 ? 0 : 5;
  }
  if (call == "ids")
    return ::getuid() == 65534 && ::geteuid() == 65534 && ::getgid() == 65534 && ::getegid() == 65534 &&
                   ::prctl(PR_GET_DUMPABLE) == 0
               ? 0
               : 6;
  return 7;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) ::_exit(9);
  const std::string_view mode = argv[1];
  const std::uint64_t volumeBytes = std::strtoull(argv[2], nullptr, 10);
  if (mode.starts_with("sandbox-")) {
    std::string why;
    if (!EnterReaderSandbox(why)) ::_exit(8);
    ::_exit(SandboxCall(mode.substr(8)));
  }
  constexpr std::string_view kAfterHello = "hello-then-";
  if (!mode.starts_with(kAfterHello)) Fault(mode, volumeBytes);
  VolumeGeometry g;
  g.BytesPerCluster = 4096;
  g.TotalClusters = volumeBytes / 4096;
  g.FileSystem = "ext4";
  Send(EncodeReaderHello(g));
  std::vector<std::uint8_t> request(64);
  (void)::recv(kSocket, request.data(), request.size(), 0);
  Fault(mode.substr(kAfterHello.size()), volumeBytes);
}
