#pragma once
// A block device with real bad sectors: tests/tools/badsector_fs serves a file whose reads
// fail on chosen sectors (every other sector holds its own number), attached as a loop
// device. Killing the server makes every later read fail, as a device that went away.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace testsupport {

inline constexpr const char* kBadSectorFs = DRVPROBE_BINARY_DIR "/tests/badsector_fs";

class FuseDisk {
 public:
  // `bad`: badsector_fs's --bad list ("10", "2,64-70").
  FuseDisk(std::int64_t bytes, const std::string& bad, bool directIo = false) {
    if (dir_.Path().empty()) return;
    mount_ = dir_.Path() + "/mnt";
    std::filesystem::create_directories(mount_);
    server_ = ::fork();
    if (server_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string size = std::to_string(bytes);
      ::execl(kBadSectorFs, kBadSectorFs, mount_.c_str(), "--size", size.c_str(), "--bad", bad.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string image = mount_ + "/disk.img";
    for (int i = 0; i < 100 && !std::filesystem::exists(image); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (std::filesystem::exists(image)) loop_ = std::make_unique<LoopDevice>(
          image, LoopOptions{.AddPartitions = false, .DirectIo = directIo, .ReadOnly = directIo});
  }
  ~FuseDisk() {
    loop_.reset();  // detach first: the mount is busy while attached
    if (!mount_.empty()) Shell("fusermount3 -u '" + mount_ + "' || umount -l '" + mount_ + "'");
    KillServer();
  }
  FuseDisk(const FuseDisk&) = delete;
  FuseDisk& operator=(const FuseDisk&) = delete;

  void KillServer() {
    if (server_ <= 0) return;
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
  }
  [[nodiscard]] std::string Node() const { return loop_ ? loop_->Node() : ""; }

 private:
  TempDir dir_;
  std::string mount_;
  pid_t server_ = -1;
  std::unique_ptr<LoopDevice> loop_;
};

}  // namespace testsupport
