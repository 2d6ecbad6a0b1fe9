/*
 * Ejects the physical device behind a drive record and turns the outcome into a title and message.
 * RemoveDrive turns away records that must not be ejected, then RemoveDevice resolves the path to
 * a storage device number, finds the matching device node and sends the eject requests. Its
 * RemoveAttempt carries the last answer back, and RemoveDrive picks the text from it. Nothing is
 * stored between calls.
 */
#include "device/usb_remove.h"

#include <algorithm>
#include <array>

#include "platform/layouts.h"

namespace device {

namespace {

constexpr std::uint32_t kOpenShare = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;

// Vetoes that another request cannot change: stop asking at once.
constexpr std::array<std::uint32_t, 3> kFinalVetoes = {
    platform::PNP_VetoIllegalDeviceRequest, platform::PNP_VetoNonDisableable, platform::PNP_VetoInsufficientRights};

// A device node that no longer exists ends the attempt whatever the veto type; a veto outside the
// list lets RemoveDevice ask again.
bool IsFinal(const platform::EjectResult& answer) {
  if (answer.Result == platform::CR_NO_SUCH_DEVNODE) return true;
  for (auto v : kFinalVetoes)
    if (answer.VetoType == v) return true;
  return false;
}

// An empty optional keeps a failed query apart from device number 0, which is a valid number.
std::optional<std::uint32_t> DeviceNumberOf(platform::File& file) {
  platform::StorageDeviceNumber number{};
  if (!platform::QueryLayout(file, platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, number)) return std::nullopt;
  return static_cast<std::uint32_t>(number.DeviceNumber);
}

RemovalResult Tell(RemovalOutcome outcome, const char* title, std::string message) {
  RemovalResult r;
  r.Outcome = outcome;
  r.Title = title;
  r.Message = std::move(message);
  return r;
}

}  // namespace

// Disks and CD-ROMs are numbered separately, so disk 0 and CD-ROM 0 can both exist; the drive type
// must choose the class before numbers are compared. 0 means another drive type, a failed
// enumeration or no match.
std::uint32_t TUSBRemove::FindDiskDevInst(std::uint32_t deviceNumber, std::uint32_t driveType) const {
  platform::InterfaceClass cls;
  if (driveType == platform::DRIVE_REMOVABLE || driveType == platform::DRIVE_FIXED) cls = platform::InterfaceClass::Disk;
  else if (driveType == platform::DRIVE_CDROM) cls = platform::InterfaceClass::CdRom;
  else return 0;
  const auto interfaces = machine_.EnumerateDeviceInterfaces(cls);
  if (!interfaces) return 0;
  for (const auto& i : *interfaces) {
    auto file = machine_.CreateFile(i.DevicePath, 0, kOpenShare, 0);
    if (!file) continue;
    const auto number = DeviceNumberOf(*file);
    if (number && *number == deviceNumber) return i.DevInst;
  }
  return 0;
}

RemoveAttempt TUSBRemove::RemoveDevice(const std::string& path, std::uint32_t driveType) const {
  RemoveAttempt attempt;
  // A path such as "E:" is opened as the volume of its letter, anything else as given; the size
  // test guards path[1].
  const std::string opened = path.size() >= 2 && path[1] == ':' ? platform::VolumePathOf(path[0]) : path;
  std::optional<std::uint32_t> number;
  // The handle ends with this statement, before the eject request, because an open handle of our
  // own could block the removal.
  if (auto file = machine_.CreateFile(opened, 0, kOpenShare, 0)) number = DeviceNumberOf(*file);
  if (!number) return attempt;
  const std::uint32_t disk = FindDiskDevInst(*number, driveType);
  if (disk == 0) return attempt;

  // A removable parent is the device that is unplugged (the USB device of a stick). Any
  // other parent is a controller or hub that other devices hang on: then only the disk
  // itself is asked for, and the system decides whether it can go.
  std::uint32_t target = disk;
  std::uint32_t parent = 0;
  platform::DevNodeStatus status;
  if (machine_.GetParent(disk, parent) == platform::CR_SUCCESS &&
      machine_.GetDevNodeStatus(parent, status) == platform::CR_SUCCESS && (status.Status & platform::DN_REMOVABLE) != 0)
    target = parent;

  // A volume unmounted by an early request may be absent from later answers, so the names are
  // merged without duplicates: E: from the first request and F: from the second leave both in the
  // final answer.
  std::vector<std::string> unmounted;
  for (int i = 0; i < kRemoveRequests; ++i) {
    if (i > 0) machine_.Sleep(kRemoveRetryMs);
    attempt.Answer = machine_.RequestDeviceEject(target);
    ++attempt.Requests;
    for (const auto& m : attempt.Answer.Unmounted)
      if (std::find(unmounted.begin(), unmounted.end(), m) == unmounted.end()) unmounted.push_back(m);
    attempt.Answer.Unmounted = unmounted;
    // Both conditions are needed: a successful call that still names a veto type does not count as
    // removed.
    if (attempt.Answer.Result == platform::CR_SUCCESS && attempt.Answer.VetoType == platform::PNP_VetoTypeUnknown) {
      attempt.Status = RemoveStatus::Removed;
      return attempt;
    }
    if (IsFinal(attempt.Answer)) {
      attempt.Status =
          attempt.Answer.Result == platform::CR_NO_SUCH_DEVNODE ? RemoveStatus::NotFound : RemoveStatus::Refused;
      return attempt;
    }
  }
  // Reached when the requests run out, whether by vetoes or by other errors; RemoveDrive tells the
  // two apart.
  attempt.Status = RemoveStatus::Vetoed;
  return attempt;
}

std::string TUSBRemove::HolderList(const std::vector<std::string>& holders) {
  std::string list;
  for (std::size_t i = 0; i < holders.size() && i < kHoldersShown; ++i) list += (i ? ", " : "") + holders[i];
  if (holders.size() > kHoldersShown) list += ", …";
  return list;
}

// Empty when nothing was unmounted, even if StillMounted has entries.
std::string TUSBRemove::MountState(const platform::EjectResult& answer) {
  if (answer.Unmounted.empty()) return {};
  auto joined = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
  };
  std::string text = std::string("\n\n") + kUnmountedCaption + joined(answer.Unmounted);
  if (!answer.StillMounted.empty()) text += std::string("\n") + kStillMountedCaption + joined(answer.StillMounted);
  return text;
}

RemovalResult TUSBRemove::RemoveDrive(const _DRIVES_INFO& drive, const std::string& selectedPath) const {
  if (drive.DriveLetters.empty()) return Tell(RemovalOutcome::Refused, kRefusalTitle, kRefusalText);
  const std::uint32_t driveType = machine_.GetDriveType(platform::RootOf(drive.DriveLetters[0]));
  // The directory's first character is its drive letter: "C:\Windows" matches the letters "DC".
  const std::string windows = machine_.GetWindowsDirectory();
  // Every volume of the drive counts: a drive with the system volume on its second
  // partition is as much the system's drive as one with it on the first.
  const bool holdsSystem = !windows.empty() && drive.DriveLetters.find(windows[0]) != std::string::npos;
  if (driveType == platform::DRIVE_UNKNOWN || drive.DeviceType.find("IDE") != std::string::npos || holdsSystem)
    return Tell(RemovalOutcome::Refused, kRefusalTitle, kRefusalText);

  const RemoveAttempt attempt = RemoveDevice(selectedPath, driveType);
  RemovalResult r;
  switch (attempt.Status) {
    case RemoveStatus::Removed: r = Tell(RemovalOutcome::Removed, kRemovedTitle, kRemovedText); break;
    case RemoveStatus::NotFound: r = Tell(RemovalOutcome::NotFound, kRefusalTitle, kNotFoundText); break;
    case RemoveStatus::Refused: {
      r = Tell(RemovalOutcome::Refused, kRefusalTitle, kRefusalText);
      if (!attempt.Answer.VetoName.empty()) r.Message += "\n\n" + attempt.Answer.VetoName;
      break;
    }
    case RemoveStatus::Vetoed: {
      const auto& a = attempt.Answer;
      // No veto type and a result other than a vetoed removal mean the request itself failed, so
      // the drive is not reported as in use.
      if (a.VetoType == platform::PNP_VetoTypeUnknown && a.Result != platform::CR_REMOVE_VETOED) {
        r = Tell(RemovalOutcome::Failed, kInUseTitle, kFailedText);
        if (!a.VetoName.empty()) r.Message += "\n\n" + a.VetoName;
        break;
      }
      r = Tell(RemovalOutcome::InUse, kInUseTitle, kInUseText);
      if (!a.VetoName.empty()) r.Message += "\n\n" + a.VetoName;
      if (!a.Holders.empty()) r.Message += std::string(a.VetoName.empty() ? "\n\n" : "\n") + kHoldersCaption + HolderList(a.Holders);
      break;
    }
  }
  // The drive is still attached here although some volumes may be gone, so the user is told which.
  if (r.Outcome == RemovalOutcome::InUse || r.Outcome == RemovalOutcome::Failed) r.Message += MountState(attempt.Answer);
  r.Answer = attempt.Answer;
  r.Requests = attempt.Requests;
  return r;
}

}  // namespace device
