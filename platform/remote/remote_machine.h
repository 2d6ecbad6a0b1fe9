#pragma once
// The machine the programs use when they are not root: requests that need rights go to
// drvprobe-helper over its socket; sector reads run here, on the read-only descriptors
// the helper hands back; the user's own files (directory listings, files under a letter),
// the clock and the desktop are served locally, with the user's own rights.
#include <functional>
#include <memory>

#include "platform/machine.h"
#include "platform/remote/helper_connection.h"

namespace platform::remote {

class RemoteMachine final : public Machine {
 public:
  // `connection` talks to a helper that has answered Hello. `local` serves what needs
  // no rights (may be null: those requests then fail). `onClose` runs after the
  // connection is shut down when the machine is destroyed (the launcher reaps the helper).
  RemoteMachine(std::shared_ptr<HelperConnection> connection, std::unique_ptr<Machine> local,
                std::function<void()> onClose = {});
  ~RemoteMachine() override;

  std::optional<std::vector<DeviceInterface>> EnumerateDeviceInterfaces(InterfaceClass cls) override;
  FileHandle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t flags) override;
  std::uint32_t GetLogicalDrives() override;
  std::uint32_t GetDriveType(const std::string& root) override;
  bool GetVolumeInformation(const std::string& root, VolumeInformation& info) override;
  bool GetDiskFreeSpaceEx(const std::string& root, DiskFreeSpace& space) override;
  // Answered on the user's side: statvfs of the mount point the helper names needs no rights.
  bool GetDiskFreeSpace(const std::string& root, DiskClusterInfo& info) override;
  std::string GetWindowsDirectory() override;
  std::string GetSystemDirectory() override;
  std::int32_t GetDriveIconIndex(const std::string& root) override;
  std::optional<std::vector<FindData>> ListDirectory(const std::string& directory) override;
  // A walk's folders and files are the user's own: reached on this side, with the user's rights.
  std::optional<std::vector<FindData>> ListFolder(const FolderNode& folder) override;
  FileHandle OpenListedFile(const FolderNode& folder, const std::string& name, std::uint64_t volumeId,
                            std::uint64_t fileId) override;
  std::uint32_t GetTickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  void Beep(std::uint32_t frequency, std::uint32_t milliseconds) override;
  bool ShellOpen(const std::string& file) override;
  bool HasFacility(const std::string& name) override;
  std::vector<std::string> DefragmenterCommand(const std::string& root) override;
  ConfigRet GetParent(std::uint32_t devInst, std::uint32_t& parent) override;
  ConfigRet GetDevNodeStatus(std::uint32_t devInst, DevNodeStatus& status) override;
  EjectResult RequestDeviceEject(std::uint32_t devInst) override;
  EjectResult QueryAndRemoveSubTree(std::uint32_t devInst) override;
  void WatchDeviceChanges(std::function<void(const DeviceChange&)> callback) override;

 private:
  std::optional<Message> CallWithLetter(MessageType type, const std::string& root);

  std::shared_ptr<HelperConnection> connection_;
  std::unique_ptr<Machine> local_;
  std::function<void()> onClose_;
};

// Asks the helper where a letter's volume is mounted (for serving the user's files
// locally); nullopt with the last error set when it has no mount point.
[[nodiscard]] std::optional<std::string> AskMountPoint(HelperConnection& connection, char letter);

// Whether a disk's sysfs directory named by the helper is one ("/sys/block/<name>").
[[nodiscard]] bool IsSysBlockDir(const std::string& dir);

// Whether a directory named by the helper lies in sysfs (it is only read).
[[nodiscard]] bool IsSysfsDir(const std::string& dir);

// True for the paths the helper opens: device interface paths ("\\?\...") and volume
// paths ("\\.\X:"); everything else is a file of the user's.
[[nodiscard]] bool IsDevicePath(const std::string& path);

}  // namespace platform::remote
