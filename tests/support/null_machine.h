/*
 * Answers the whole Machine interface with failures or neutral values, so that a derived test
 * machine has to override only what its test uses. Most requests go through Unanswered, which
 * records the error and hands back the empty answer it was given. The device node calls report
 * through their own result instead, and the clock, sleep, beep, icon, facility and watch calls
 * leave the last error as it was.
 */
#pragma once
// A machine where every request fails with "invalid function": no drives, no volumes, no
// facilities, a clock standing at 0. Test machines derive from it and answer only the
// requests their test is about, so a request nobody expected fails loudly instead of
// meeting a hand-written empty answer.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/layouts.h"
#include "platform/machine.h"

namespace testsupport {

class NullMachine : public platform::Machine {
 public:
  std::optional<std::vector<platform::DeviceInterface>> EnumerateDeviceInterfaces(platform::InterfaceClass) override {
    // An empty optional means the listing failed; a vector without entries would mean it worked
    // and found nothing.
    return Unanswered(std::optional<std::vector<platform::DeviceInterface>>{});
  }
  platform::FileHandle CreateFile(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return Unanswered(platform::FileHandle{});
  }
  std::uint32_t GetLogicalDrives() override { return Unanswered(0u); }
  std::uint32_t GetDriveType(const std::string&) override {
    return Unanswered(static_cast<std::uint32_t>(platform::DRIVE_NO_ROOT_DIR));
  }
  bool GetVolumeInformation(const std::string&, platform::VolumeInformation&) override { return Unanswered(false); }
  bool GetDiskFreeSpaceEx(const std::string&, platform::DiskFreeSpace&) override { return Unanswered(false); }
  bool GetDiskFreeSpace(const std::string&, platform::DiskClusterInfo&) override { return Unanswered(false); }
  std::string GetWindowsDirectory() override { return Unanswered(std::string()); }
  std::string GetSystemDirectory() override { return Unanswered(std::string()); }
  std::int32_t GetDriveIconIndex(const std::string&) override { return 0; }
  std::optional<std::vector<platform::FindData>> ListDirectory(const std::string&) override {
    return Unanswered(std::optional<std::vector<platform::FindData>>{});
  }
  std::uint32_t GetTickCount() override { return 0; }
  void Sleep(std::uint32_t) override {}
  void Beep(std::uint32_t, std::uint32_t) override {}
  bool ShellOpen(const std::string&) override { return Unanswered(false); }
  // Returns a plain no without setting an error, since an absent facility is an ordinary answer.
  bool HasFacility(const std::string&) override { return false; }
  std::vector<std::string> DefragmenterCommand(const std::string&) override {
    return Unanswered(std::vector<std::string>{});
  }
  platform::ConfigRet GetParent(std::uint32_t, std::uint32_t&) override { return platform::CR_FAILURE; }
  platform::ConfigRet GetDevNodeStatus(std::uint32_t, platform::DevNodeStatus&) override { return platform::CR_FAILURE; }
  platform::EjectResult RequestDeviceEject(std::uint32_t) override { return {}; }
  platform::EjectResult QueryAndRemoveSubTree(std::uint32_t) override { return {}; }
  // The callback is dropped, so a test on this base hears of no device change unless it overrides
  // this.
  void WatchDeviceChanges(std::function<void(const platform::DeviceChange&)>) override {}

 protected:
  // T is deduced from the argument, which is why callers spell out the full type, such as an empty
  // optional of the right vector. The error is set after the answer has been built, so building it
  // cannot overwrite the code.
  template <typename T>
  static T Unanswered(T answer) {
    platform::SetLastError(platform::ERROR_INVALID_FUNCTION);
    return answer;
  }
};

}  // namespace testsupport
