// A real block device whose medium has bad sectors and then goes away: tests/tools/
// badsector_fs serves the image over FUSE, attached as a loop device with direct I/O.
// A bad sector is a medium error; once the FUSE server is killed every read fails, and
// the backend says the device is gone rather than calling every sector bad.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/backend.h"
#include "platform/linux/device_file.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

using namespace platform;

namespace {

constexpr const char* kTool = DRVPROBE_BINARY_DIR "/tests/badsector_fs";

class FuseDisk {
 public:
  FuseDisk() {
    if (dir_.Path().empty()) return;
    mount_ = dir_.Path() + "/mnt";
    std::filesystem::create_directories(mount_);
    server_ = ::fork();
    if (server_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(kTool, kTool, mount_.c_str(), "--size", "1048576", "--bad", "10", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string image = mount_ + "/disk.img";
    for (int i = 0; i < 100 && !std::filesystem::exists(image); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (std::filesystem::exists(image)) loop_ = std::make_unique<testsupport::LoopDevice>(image, 512, false);
  }
  ~FuseDisk() {
    loop_.reset();  // detach first: the mount is busy while attached
    if (!mount_.empty()) testsupport::Shell("fusermount3 -u '" + mount_ + "' || umount -l '" + mount_ + "'");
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
  testsupport::TempDir dir_;
  std::string mount_;
  pid_t server_ = -1;
  std::unique_ptr<testsupport::LoopDevice> loop_;
};

TEST(VanishingDevice, BadSectorsAreMediumErrorsADeadDeviceIsGone) {
  if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  if (::access(kTool, X_OK) != 0) GTEST_SKIP() << "badsector_fs was not built (libfuse3-dev)";
  FuseDisk disk;
  if (disk.Node().empty()) DRVPROBE_SETUP_FAILED("the FUSE image could not be served and attached");
  auto machine = MakeLinuxMachine();
  FileHandle file;
  for (const auto& i : machine->EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{})) {
    auto f = machine->CreateFile(i.DevicePath, GENERIC_READ, 3, 0);
    auto* d = dynamic_cast<linux_backend::DeviceFile*>(f.get());
    if (d != nullptr && d->Target().DevNode == disk.Node()) file = std::move(f);
  }
  ASSERT_NE(file, nullptr);
  alignas(4096) static std::uint8_t buffer[4096];
  std::uint32_t got = 0;
  const auto read = [&](std::int64_t sector) {
    return file->SetFilePointer(sector * 512) && file->ReadFile(std::span(buffer, 512), got);
  };
  ASSERT_TRUE(read(9));
  EXPECT_EQ(ReadLe<std::uint64_t>(buffer, 0), 9u);  // every sector holds its number
  EXPECT_FALSE(read(10));
  EXPECT_EQ(GetLastError(), ERROR_CRC);
  EXPECT_EQ(ClassifyReadError(GetLastError()), ReadFailure::Medium);
  ASSERT_TRUE(read(11));

  disk.KillServer();
  EXPECT_FALSE(read(12));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(ClassifyReadError(GetLastError()), ReadFailure::DeviceGone);
}

}  // namespace
