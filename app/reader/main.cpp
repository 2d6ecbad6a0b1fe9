// drvprobe-fsreader: parses one volume's file-system metadata for a process that must not
// (the helper, or anything else running as root). It is started by its owner with the
// volume as descriptor 3 and a SOCK_SEQPACKET socket as descriptor 4, the volume's size in
// bytes as its one argument, and nothing else: no environment, no other descriptor. Before
// it reads a byte of the volume it limits itself, gives up root and puts a system-call
// allow-list in place (platform/linux/fs_reader_sandbox.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/errors.h"
#include "platform/linux/fs_reader_sandbox.h"
#include "platform/linux/fs_reader_service.h"

namespace {

constexpr int kVolumeFd = 3;
constexpr int kSocketFd = 4;

bool ParseBytes(const char* text, std::uint64_t& bytes) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v == 0) return false;
  bytes = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // _exit everywhere: nothing at exit (no sanitizer's leak check) may run inside the walls.
  struct stat volume{}, socket{};
  if (::fstat(kVolumeFd, &volume) != 0 || ::fstat(kSocketFd, &socket) != 0 || !S_ISSOCK(socket.st_mode)) ::_exit(2);
  ::close_range(kSocketFd + 1, ~0U, 0);
  std::uint64_t bytes = 0;
  if (argc != 2 || !ParseBytes(argv[1], bytes)) {
    platform::linux_backend::SendReaderFailure(kSocketFd, platform::ERROR_INVALID_PARAMETER,
                                               "the file-system reader was started wrongly");
    ::_exit(2);
  }
  std::string why;
  if (!platform::linux_backend::EnterReaderSandbox(why)) {
    platform::linux_backend::SendReaderFailure(kSocketFd, platform::ERROR_ACCESS_DENIED, why.c_str());
    ::_exit(1);
  }
  ::_exit(platform::linux_backend::ServeVolumeBitmap(kVolumeFd, kSocketFd, bytes));
}
