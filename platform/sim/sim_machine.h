#pragma once
// A whole simulated machine read from one JSON description (docs/machine-format.md):
// disks with their answers, volumes with their letters, a device tree, scripted events.
// Time is virtual: reads advance the clock by their declared latency and Sleep advances
// it, so nothing waits in real time. Every device-control request is recorded so tests
// can check the exact bytes sent. Safe to use from several threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/machine.h"
#include "platform/sim/machine_description.h"

namespace platform::sim {

// The demo machine's description (examples/demo-machine.json), compiled in.
extern const std::string_view kDemoMachineText;

struct RecordedRequest {
  std::string path;  // the path the handle was opened with
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
  std::uint32_t outputSize = 0;
};

struct RecordedEject {
  std::uint32_t devInst = 0;
  bool subtree = false;  // QueryAndRemoveSubTree rather than RequestDeviceEject
};

struct SimState;

class SimMachine final : public Machine {
 public:
  // Throws MachineLoadError with one line "NAME: PLACE: PROBLEM". Relative image and host
  // directory paths are taken from `baseDirectory` (the current directory when empty).
  [[nodiscard]] static std::unique_ptr<SimMachine> FromJsonText(std::string_view text, const std::string& name,
                                                                const std::filesystem::path& baseDirectory = {});
  // Relative paths inside the file are taken from the file's own directory.
  [[nodiscard]] static std::unique_ptr<SimMachine> FromFile(const std::string& path);

  explicit SimMachine(MachineDescription description);
  ~SimMachine() override;

  // Machine
  [[nodiscard]] std::optional<std::vector<DeviceInterface>> EnumerateDeviceInterfaces(InterfaceClass cls) override;
  [[nodiscard]] FileHandle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                                      std::uint32_t flags) override;
  [[nodiscard]] std::uint32_t GetLogicalDrives() override;
  [[nodiscard]] std::uint32_t GetDriveType(const std::string& root) override;
  [[nodiscard]] bool GetVolumeInformation(const std::string& root, VolumeInformation& info) override;
  [[nodiscard]] bool GetDiskFreeSpaceEx(const std::string& root, DiskFreeSpace& space) override;
  [[nodiscard]] bool GetDiskFreeSpace(const std::string& root, DiskClusterInfo& info) override;
  [[nodiscard]] std::string GetWindowsDirectory() override;
  [[nodiscard]] std::string GetSystemDirectory() override;
  [[nodiscard]] std::int32_t GetDriveIconIndex(const std::string& root) override;
  [[nodiscard]] std::optional<std::vector<FindData>> ListDirectory(const std::string& directory) override;
  [[nodiscard]] std::uint32_t GetTickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  void PauseMicroseconds(std::uint32_t microseconds) override;
  void Beep(std::uint32_t frequency, std::uint32_t milliseconds) override;
  [[nodiscard]] bool ShellOpen(const std::string& file) override;
  [[nodiscard]] bool HasFacility(const std::string& name) override;
  [[nodiscard]] std::vector<std::string> DefragmenterCommand(const std::string& root) override;
  [[nodiscard]] ConfigRet GetParent(std::uint32_t devInst, std::uint32_t& parent) override;
  [[nodiscard]] ConfigRet GetDevNodeStatus(std::uint32_t devInst, DevNodeStatus& status) override;
  [[nodiscard]] EjectResult RequestDeviceEject(std::uint32_t devInst) override;
  [[nodiscard]] EjectResult QueryAndRemoveSubTree(std::uint32_t devInst) override;
  void WatchDeviceChanges(std::function<void(const DeviceChange&)> callback) override;

  // For tests and tools. The reference stays valid until the next request or ClearRequests;
  // read it while no other thread uses the machine.
  [[nodiscard]] const std::vector<RecordedRequest>& Requests() const;
  void ClearRequests();
  // Requests beyond the record limit ("recordLimit", default 100000) are counted, not kept.
  [[nodiscard]] std::uint64_t DroppedRequests() const;
  [[nodiscard]] std::vector<std::string> ShellOpens() const;
  [[nodiscard]] std::vector<std::pair<std::uint32_t, std::uint32_t>> Beeps() const;  // frequency, ms
  [[nodiscard]] std::vector<RecordedEject> Ejects() const;

  // Applies the next scripted arrival or removal and tells the watcher; false when none is left.
  bool FireNextEvent();
  [[nodiscard]] std::size_t PendingEvents() const;

  // Milliseconds of virtual time since the machine started (GetTickCount without wrapping).
  [[nodiscard]] std::uint64_t VirtualClock() const;
  [[nodiscard]] const MachineDescription& Description() const;

 private:
  // Call with the state's mutex held.
  [[nodiscard]] const VolumeSpec* ReadyVolume(const std::string& root, const char* service);

  std::shared_ptr<SimState> state_;
};

}  // namespace platform::sim
