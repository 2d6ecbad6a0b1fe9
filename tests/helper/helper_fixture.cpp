#include "tests/helper/helper_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace helper_test {

std::string HelperBinary() { return std::string(DRVPROBE_BINARY_DIR) + "/app/drvprobe-helper"; }

ShellResult Shell(const std::string& command) {
  ShellResult r;
  const std::string line = command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), &::pclose);
  if (!pipe) return r;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) r.Output.append(chunk, n);
  const int status = ::pclose(pipe.release());
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!r.Output.empty() && (r.Output.back() == '\n' || r.Output.back() == ' ')) r.Output.pop_back();
  return r;
}

std::optional<std::string> EndToEndUnavailable() {
  if (::geteuid() != 0) return "needs root: the test starts the helper as root and attaches a loop device";
  if (::access("/dev/loop-control", F_OK) != 0) return "no /dev/loop-control: loop devices unavailable";
  if (::access(HelperBinary().c_str(), X_OK) != 0) return "drvprobe-helper is not built at " + HelperBinary();
  if (::getpwnam("nobody") == nullptr) return "no user 'nobody' to run the caller as";
  for (const char* tool : {"losetup", "partx", "sfdisk", "mkfs.ext4"}) {
    if (Shell(std::string("command -v ") + tool).Status != 0) return std::string("missing tool: ") + tool;
  }
  return std::nullopt;
}

PartitionedLoopDisk::PartitionedLoopDisk(std::size_t megabytes) {
  char name[] = "/tmp/drvprobe-helper-disk-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) {
    error_ = "cannot make an image file";
    return;
  }
  image_ = name;
  std::vector<std::uint8_t> mib(1 << 20);
  for (std::size_t m = 0; m < megabytes; ++m) {
    for (std::size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<std::uint8_t>((m * 131 + i * 7 + i / 512) & 0xFF);
    if (::write(fd, mib.data(), mib.size()) != static_cast<ssize_t>(mib.size())) error_ = "cannot write the image";
  }
  ::close(fd);
  if (!error_.empty()) return;
  auto r = Shell("printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q '" + image_ + "'");
  if (r.Status != 0) {
    error_ = "sfdisk: " + r.Output;
    return;
  }
  // Other test runs may take loop devices at the same moment: retry a lost race.
  for (int attempt = 0; attempt < 5 && node_.empty(); ++attempt) {
    r = Shell("losetup -f --show '" + image_ + "'");
    if (r.Status == 0 && r.Output.rfind("/dev/loop", 0) == 0) node_ = r.Output;
    else error_ = r.Output;
  }
  if (node_.empty()) return;
  error_.clear();
  // No partition parsers in the kernel for loop devices here: partx adds the nodes.
  Shell("partx -d " + node_);
  r = Shell("partx -a " + node_);
  if (r.Status != 0) {
    error_ = "partx: " + r.Output;
    return;
  }
  r = Shell("mkfs.ext4 -q -F -L helpertest " + node_ + "p1");
  if (r.Status != 0) error_ = "mkfs.ext4: " + r.Output;
}

PartitionedLoopDisk::~PartitionedLoopDisk() {
  if (!node_.empty()) {
    Shell("partx -d " + node_);
    Shell("losetup -d " + node_);
  }
  if (!image_.empty()) ::unlink(image_.c_str());
}

}  // namespace helper_test
