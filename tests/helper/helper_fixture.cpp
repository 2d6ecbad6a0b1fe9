#include "tests/helper/helper_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace helper_test {

std::string HelperBinary() { return std::string(DRVPROBE_BINARY_DIR) + "/app/drvprobe-helper"; }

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
  if (dir_.Path().empty()) {
    error_ = "cannot make a folder for the image";
    return;
  }
  const std::string image = dir_.Path() + "/disk.img";
  std::vector<std::uint8_t> mib(1 << 20);
  for (std::size_t m = 0; m < megabytes; ++m) {
    for (std::size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<std::uint8_t>((m * 131 + i * 7 + i / 512) & 0xFF);
    testsupport::WriteAt(image, m << 20, mib);
  }
  auto r = Shell("printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q '" + image + "'");
  if (r.Status != 0) {
    error_ = "sfdisk: " + r.Output;
    return;
  }
  loop_ = std::make_unique<testsupport::LoopDevice>(image);
  if (loop_->Node().empty() || !loop_->Error().empty()) {
    error_ = "loop device: " + loop_->Error();
    return;
  }
  r = Shell("mkfs.ext4 -q -F -L helpertest " + loop_->PartitionNode(1));
  if (r.Status != 0) error_ = "mkfs.ext4: " + r.Output;
}

// The loop device goes before the folder holding its image.
PartitionedLoopDisk::~PartitionedLoopDisk() { loop_.reset(); }

const std::string& PartitionedLoopDisk::Node() const {
  static const std::string none;
  return loop_ ? loop_->Node() : none;
}

}  // namespace helper_test
