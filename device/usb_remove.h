#pragma once
// Safe removal of an external drive. The drive's device is found by its storage device
// number among the present disk or CD-ROM interfaces, and the system is asked to remove
// it so that it can be unplugged. Nothing is ever forced: no process is ended, and a
// volume in use keeps the drive mounted and usable, with the programs holding it named.
#include <cstdint>
#include <string>
#include <vector>

#include "device/system_drives.h"
#include "platform/machine.h"

namespace device {

inline constexpr int kRemoveRequests = 3;
inline constexpr std::uint32_t kRemoveRetryMs = 200;
inline constexpr std::size_t kHoldersShown = 3;  // programs named in the in-use message

inline constexpr const char* kRemoveConfirm = "선택한 USB장치에대해 안전제거를 하시겠습니까?";
inline constexpr const char* kRefusalTitle = "[!알림!]";
inline constexpr const char* kRefusalText = "알수없는 불륨/OS볼륨/IDE채널은 제거할 수 없습니다!";
inline constexpr const char* kInUseTitle = "제거에러..";
inline constexpr const char* kInUseText = "사용중인 볼륨은 제거될 수 없습니다. \n\n모든 프로그램을 종료한후 다시 시도해 주세요!.";
inline constexpr const char* kNotFoundText = "선택한 드라이브를 찾을 수 없습니다.\n\n드라이브 목록을 새로 고친 후 다시 시도해 주세요.";
inline constexpr const char* kFailedText = "장치를 제거하지 못했습니다.";
inline constexpr const char* kHoldersCaption = "사용 중인 프로그램: ";
inline constexpr const char* kUnmountedCaption = "마운트 해제됨: ";
inline constexpr const char* kStillMountedCaption = "마운트 유지됨: ";
inline constexpr const char* kRemovedTitle = "[!알림!]";
inline constexpr const char* kRemovedText = "장치를 안전하게 제거했습니다.\n\n이제 장치를 분리해도 됩니다.";

enum class RemoveStatus {
  Removed,
  NotFound,  // the path cannot be opened, has no device number, or no interface carries it
  Vetoed,    // the system refused every request
  Refused,   // the system will not remove this device at all (retrying cannot help)
};

struct RemoveAttempt {
  RemoveStatus Status = RemoveStatus::NotFound;
  // The system's last answer, with the mount points every request gave up: an earlier
  // request may have unmounted some before it was refused.
  platform::EjectResult Answer;
  int Requests = 0;
};

enum class RemovalOutcome { Removed, Refused, NotFound, InUse, Failed };

// What the removal of a chosen drive ended with, and what the user is told about it.
struct RemovalResult {
  RemovalOutcome Outcome = RemovalOutcome::Failed;
  std::string Title;    // empty when there is nothing to tell
  std::string Message;  // "\n" breaks lines
  platform::EjectResult Answer;
  int Requests = 0;
};

class TUSBRemove {
 public:
  explicit TUSBRemove(platform::Machine& machine) : machine_(machine) {}

  // The device instance of the present disk (or, for DRIVE_CDROM, CD-ROM) interface whose
  // storage device number is `deviceNumber`; 0 when there is none or the type is another.
  [[nodiscard]] std::uint32_t FindDiskDevInst(std::uint32_t deviceNumber, std::uint32_t driveType) const;

  // Removes the device behind a device path or a volume path ("X:..."): its parent when the
  // parent is a removable device, otherwise the disk itself, never a controller or hub
  // above it. Up to kRemoveRequests requests, kRemoveRetryMs apart.
  [[nodiscard]] RemoveAttempt RemoveDevice(const std::string& path, std::uint32_t driveType) const;

  // The removal worker's work for one drive of the inventory: the refusals (unknown drive
  // type, an IDE drive, any volume of the drive on the system volume), then RemoveDevice.
  // A removal says that the drive can be unplugged now; a refusal after some unmounts says
  // which file systems were unmounted and which are still mounted.
  [[nodiscard]] RemovalResult RemoveDrive(const _DRIVES_INFO& drive, const std::string& selectedPath) const;

  // "name (pid), name (pid), name (pid), …": at most kHoldersShown names.
  [[nodiscard]] static std::string HolderList(const std::vector<std::string>& holders);

  // "\n\n마운트 해제됨: …\n마운트 유지됨: …" when a refused removal had unmounted anything, else "".
  [[nodiscard]] static std::string MountState(const platform::EjectResult& answer);

 private:
  platform::Machine& machine_;
};

}  // namespace device
