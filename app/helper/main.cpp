// drvprobe-helper: the only part of drvprobe that runs as root. Started by the programs
// through pkexec with one end of a socket pair as its standard input and output, it
// answers the requests that need rights (see platform/remote/helper_server.h) and exits
// when the caller closes the socket. It never writes to a drive.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/helper/device_descriptors.h"
#include "platform/linux/linux_machine.h"
#include "platform/remote/helper_server.h"

namespace {

// Nothing is taken from the caller's world: no environment, no other descriptors, no
// working directory, no core dumps of what was read.
int PrepareProcess() {
  ::clearenv();
  ::umask(077);
  ::prctl(PR_SET_DUMPABLE, 0);
  std::signal(SIGPIPE, SIG_IGN);
  if (::chdir("/") != 0) return -1;
  ::close_range(3, ~0U, 0);
  struct stat st{};
  if (::fstat(0, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  const int socket = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (socket < 0 || devnull < 0) return -1;
  // Standard output must never carry stray text into the protocol.
  ::dup2(devnull, 0);
  ::dup2(devnull, 1);
  ::close(devnull);
  return socket;
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::fputs("drvprobe-helper: must be started as root through pkexec by drvprobe\n", stderr);
    return 2;
  }
  const int socket = PrepareProcess();
  if (socket < 0) {
    std::fputs("drvprobe-helper: standard input is not the caller's socket; drvprobe starts this program\n", stderr);
    return 2;
  }
  platform::remote::UniqueFd owned(socket);
  platform::linux_backend::LinuxMachine machine;
  platform::remote::HelperServer server(machine, helper::OpenDeviceDescriptor,
                                        [&machine](char letter) { return machine.MountPointOf(letter); });
  return server.Serve(owned.Get());
}
