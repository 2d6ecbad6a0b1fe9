#pragma once
// The machine as this computer's kernel shows it: disks from sysfs, reads with O_DIRECT,
// device requests through ioctls, sysfs, libblkid and SG_IO, volumes and letters from the
// partition tables and the mount table. Nothing is ever opened for writing.
//
// System folders: the Windows directory is "C:\usr" and the system directory
// "C:\usr\bin", real folders on the volume holding "/".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <mutex>

#include "platform/linux/device_monitor.h"
#include "platform/linux/device_nodes.h"
#include "platform/linux/folder_walk.h"
#include "platform/linux/storage_snapshot.h"
#include "platform/machine.h"

namespace platform::linux_backend {

class LinuxMachine final : public Machine {
 public:
  // Where letters' volumes are mounted, told by someone who can see them all. The remote
  // backend, running as the user, serves the user's files through a LinuxMachine and takes
  // the mount points from drvprobe-helper, so the letters match the helper's.
  using MountPointSource = std::function<std::optional<std::string>(char letter)>;

  LinuxMachine() = default;
  explicit LinuxMachine(MountPointSource mountPoints) : mountPoints_(std::move(mountPoints)) {}
  ~LinuxMachine() override;

  // The mount point of a letter's volume; sets the last error when there is none.
  [[nodiscard]] std::optional<std::string> MountPointOf(char letter);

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
  [[nodiscard]] std::optional<std::vector<FindData>> ListFolder(const FolderNode& folder) override;
  [[nodiscard]] FileHandle OpenListedFile(const FolderNode& folder, const std::string& name, std::uint64_t volumeId,
                                          std::uint64_t fileId) override;
  [[nodiscard]] std::uint32_t GetTickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  void Beep(std::uint32_t frequency, std::uint32_t milliseconds) override;
  [[nodiscard]] bool ShellOpen(const std::string& file) override;
  [[nodiscard]] bool HasFacility(const std::string& name) override;
  [[nodiscard]] std::vector<std::string> DefragmenterCommand(const std::string& root) override;
  [[nodiscard]] ConfigRet GetParent(std::uint32_t devInst, std::uint32_t& parent) override;
  [[nodiscard]] ConfigRet GetDevNodeStatus(std::uint32_t devInst, DevNodeStatus& status) override;
  [[nodiscard]] EjectResult RequestDeviceEject(std::uint32_t devInst) override;
  [[nodiscard]] EjectResult QueryAndRemoveSubTree(std::uint32_t devInst) override;
  void WatchDeviceChanges(std::function<void(const DeviceChange&)> callback) override;

 private:
  // The picture of drives and volumes; `fresh` re-reads it (enumeration, letter mask).
  [[nodiscard]] std::shared_ptr<const Snapshot> Current(bool fresh);
  [[nodiscard]] FileHandle OpenDevice(const std::string& path, bool countersOnly);
  [[nodiscard]] FileHandle OpenVolume(char letter, bool countersOnly);
  [[nodiscard]] FileHandle OpenLetterPath(const std::string& path);
  void LearnClusterGeometry(char letter, int fileFd);

  MountPointSource mountPoints_;
  DeviceNodes nodes_;
  FolderDescriptors folders_;
  std::shared_ptr<DiskContentCache> contents_ = std::make_shared<DiskContentCache>();
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::mutex monitorMutex_;
  std::unique_ptr<DeviceMonitor> monitor_;
};

}  // namespace platform::linux_backend
