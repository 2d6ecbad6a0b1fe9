// Services of the Linux machine beyond the disks: device arrival and removal, the device
// tree, the shell "open" request, the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/backend.h"
#include "platform/linux/device_file.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

using namespace platform;

namespace {

// Shared by the thread that reports changes and the test that waits for them: `mutex` guards
// `events`, and `changed` is notified after each addition.
struct EventLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DeviceChange> events;

  // Searches the whole log on every wake-up, so an event that came before the call is found too,
  // and events of other devices are passed over. Returns false after 10 seconds without a match.
  bool WaitFor(DeviceChangeKind kind, const std::string& name) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& e : events)
        if (e.Kind == kind && e.Name == name) return true;
      return false;
    });
  }
};

TEST(DeviceChanges, AttachingAndDetachingAnImageAreReported) {
  if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
  testsupport::TempDir dir;
  testsupport::WriteAt(dir.Path() + "/d.img", 0, std::vector<std::uint8_t>(1 << 20, 0));
  auto machine = MakeLinuxMachine();
  EventLog log;
  // Watching starts before the image is attached; otherwise the arrival could be missed.
  machine->WatchDeviceChanges([&](const DeviceChange& c) {
    std::lock_guard lock(log.mutex);
    log.events.push_back(c);
    log.changed.notify_all();
  });
  // Declared outside the block because the removal is awaited after `loop` is gone: the end of the
  // block detaches the device.
  std::string name;
  {
    testsupport::LoopDevice loop(dir.Path() + "/d.img", 512, false);
    if (loop.Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop.Error());
    name = loop.Name();
    EXPECT_TRUE(log.WaitFor(DeviceChangeKind::Arrival, name));
  }
  EXPECT_TRUE(log.WaitFor(DeviceChangeKind::Removal, name));
  machine->WatchDeviceChanges({});  // stops and joins the monitor thread
  // A second watch after the first was ended: it must start again, and it leaves a monitor running
  // for the reset below.
  machine->WatchDeviceChanges([](const DeviceChange&) {});
  machine.reset();  // destruction with a running monitor
}

TEST(DeviceTree, NodesOfEnumeratedDisks) {
  if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
  testsupport::TempDir dir;
  testsupport::WriteAt(dir.Path() + "/d.img", 0, std::vector<std::uint8_t>(1 << 20, 0));
  testsupport::LoopDevice loop(dir.Path() + "/d.img", 512, false);
  if (loop.Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop.Error());
  auto machine = MakeLinuxMachine();
  // 0 means not found; the checks below also show that it names no device node.
  std::uint32_t devInst = 0;
  for (const auto& i : machine->EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{})) {
    auto f = machine->CreateFile(i.DevicePath, GENERIC_READ, 3, 0);
    // A path that did not open gives a null pointer here, which the cast passes through, so that
    // disk is skipped.
    auto* d = dynamic_cast<linux_backend::DeviceFile*>(f.get());
    if (d != nullptr && d->Target().DevNode == loop.Node()) devInst = i.DevInst;
  }
  ASSERT_NE(devInst, 0u);
  DevNodeStatus status;
  ASSERT_EQ(machine->GetDevNodeStatus(devInst, status), CR_SUCCESS);
  EXPECT_EQ(status.Status & DN_REMOVABLE, 0u);  // an image is not a plug-in device
  std::uint32_t parent = 0;
  EXPECT_EQ(machine->GetParent(devInst, parent), CR_NO_SUCH_DEVNODE);  // a virtual device has no parent device
  EXPECT_EQ(machine->GetDevNodeStatus(0, status), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(machine->GetDevNodeStatus(999999, status), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(machine->RequestDeviceEject(devInst).Result, CR_FAILURE);
  EXPECT_EQ(machine->QueryAndRemoveSubTree(devInst).Result, CR_FAILURE);
}

// The opener gets the file name as one argument; nothing in it is run by a shell.
TEST(ShellOpen, PassesTheNameAsOneArgumentWithoutAShell) {
  testsupport::TempDir dir;
  const std::string record = dir.Path() + "/opened";
  const std::string opener = dir.Path() + "/xdg-open";
  // This xdg-open records its argument count and first argument. It writes to a temporary name and
  // renames it, so the wait below never sees a half-written record.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record << ".tmp' && mv '" << record << ".tmp' '"
                        << record << "'\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // getenv may return null, from which a std::string must not be built.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);
  auto machine = MakeLinuxMachine();
  // A shell would split this name at the space and run `touch` after the semicolon. Passed as one
  // argument, it is recorded as "1|" and the whole name.
  const std::string name = dir.Path() + "/report one;touch " + dir.Path() + "/pwned.txt";
  const bool ok = machine->ShellOpen(name);
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(ok);
  // ShellOpen may return before the opener has finished, so the record is awaited for up to 100 ×
  // 50 ms = 5 seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string recorded;
  std::getline(std::ifstream(record), recorded);
  EXPECT_EQ(recorded, "1|" + name);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/pwned.txt"));
}

TEST(Clock, TickCountFollowsSleep) {
  auto machine = MakeLinuxMachine();
  const std::uint32_t before = machine->GetTickCount();
  machine->Sleep(50);
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x22 is 50.
  const std::uint32_t elapsed = machine->GetTickCount() - before;
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_FALSE(machine->HasFacility("volume-bitmap"));  // not answered by this backend yet
}

}  // namespace
