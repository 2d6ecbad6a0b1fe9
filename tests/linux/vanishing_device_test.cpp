// A real block device whose medium has bad sectors and then goes away: tests/tools/
// badsector_fs serves the image over FUSE, attached as a loop device with direct I/O.
// A bad sector is a medium error; once the FUSE server is killed every read fails, and
// the backend says the device is gone rather than calling every sector bad.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/linux/device_file.h"
#include "tests/linux/fuse_disk.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

using namespace platform;

namespace {

TEST(VanishingDevice, BadSectorsAreMediumErrorsADeadDeviceIsGone) {
  if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  if (::access(testsupport::kBadSectorFs, X_OK) != 0) GTEST_SKIP() << "badsector_fs was not built (libfuse3-dev)";
  testsupport::FuseDisk disk(1048576, "10");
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
