#include "platform/linux/linux_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/backend.h"
#include "platform/errors.h"
#include "platform/linux/counter_file.h"
#include "platform/linux/defragmenter_command.h"
#include "platform/linux/device_file.h"
#include "platform/linux/device_removal.h"
#include "platform/linux/folder_walk.h"
#include "platform/linux/letter_paths.h"
#include "platform/linux/plain_file.h"
#include "platform/linux/read_errors.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/volume_file.h"
#include "platform/linux/volume_services.h"
#include "platform/linux/cluster_geometry.h"

namespace platform {

std::unique_ptr<Machine> MakeLinuxMachine() { return std::make_unique<linux_backend::LinuxMachine>(); }

namespace linux_backend {

namespace {

constexpr std::uint32_t kDnDriverLoaded = 0x2;
constexpr std::uint32_t kDnStarted = 0x8;
constexpr const char* kDevicePrefix = "\\\\?\\";
constexpr const char* kVolumePrefix = "\\\\.\\";

std::optional<char> LetterOfRoot(const std::string& root) {
  const auto p = ParseLetterPath(root);
  if (!p || !p->Relative.empty()) return std::nullopt;
  return p->Letter;
}

DeviceTarget TargetOfDisk(const DiskRecord& d, const std::shared_ptr<DiskContentCache>& contents) {
  DeviceTarget t;
  t.Contents = contents;
  t.DiskName = d.Block.Name;
  t.DevNode = d.Block.DevNode;
  t.DiskDevNode = d.Block.DevNode;
  t.Disk = DiskIdentity{"/sys/block/" + d.Block.Name, d.Block.Dev, d.Block.Bus == Transport::Loop};
  t.StatDir = "/sys/block/" + d.Block.Name;
  t.Length = d.Block.SectorCount * 512;
  t.Removable = d.Block.Removable;
  t.Optical = d.Block.Optical;
  t.DeviceNumber = d.DeviceNumber;
  t.Bus = d.Block.Bus;
  t.Scsi = d.Block.Scsi;
  t.AtaPort = d.Block.AtaPort;
  t.Vendor = d.Block.Vendor;
  t.Product = d.Block.Product;
  t.Revision = d.Block.Revision;
  return t;
}

}  // namespace

LinuxMachine::~LinuxMachine() {
  std::lock_guard lock(monitorMutex_);
  monitor_.reset();
}

std::shared_ptr<const Snapshot> LinuxMachine::Current(bool fresh) {
  std::lock_guard lock(mutex_);
  if (fresh || !snapshot_) snapshot_ = std::make_shared<const Snapshot>(TakeSnapshot(nodes_, *contents_));
  return snapshot_;
}

std::optional<std::vector<DeviceInterface>> LinuxMachine::EnumerateDeviceInterfaces(InterfaceClass cls) {
  const auto snap = Current(true);
  std::vector<DeviceInterface> out;
  for (const auto& d : snap->Disks)
    if (d.Block.Optical == (cls == InterfaceClass::CdRom)) out.push_back({d.InterfacePath, d.DevInst});
  return out;
}

FileHandle LinuxMachine::CreateFile(const std::string& path, std::uint32_t access, std::uint32_t, std::uint32_t) {
  // Devices and files are only ever opened read-only; sharing is not consulted. A disk or
  // volume asked for without data access (access 0) only answers its counters, which need
  // no rights, so its device node is not opened.
  const bool countersOnly = access == 0;
  if (path.rfind(kDevicePrefix, 0) == 0) return OpenDevice(path, countersOnly);
  if (path.rfind(kVolumePrefix, 0) == 0) {
    const auto letter = ParseLetterPath(path.substr(4));
    if (letter && letter->Relative.empty() && path.size() == 6) return OpenVolume(letter->Letter, countersOnly);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (ParseLetterPath(path)) return OpenLetterPath(path);
  SetLastError(ERROR_FILE_NOT_FOUND);  // no other names are opened
  return nullptr;
}

FileHandle LinuxMachine::OpenDevice(const std::string& path, bool countersOnly) {
  auto snap = Current(false);
  const DiskRecord* disk = snap->FindDisk(path);
  if (disk == nullptr) {
    snap = Current(true);  // a device that arrived since the last enumeration
    disk = snap->FindDisk(path);
  }
  if (disk == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const DeviceTarget target = TargetOfDisk(*disk, contents_);
  if (countersOnly) return std::make_unique<CounterFile>(target);
  return DeviceFile::Open(target);
}

FileHandle LinuxMachine::OpenVolume(char letter, bool countersOnly) {
  const auto snap = Current(false);
  const VolumeRecord* v = snap->FindVolume(letter);
  if (v == nullptr || v->DevNode.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  DeviceTarget t;
  if (v->DiskIndex >= 0) t = TargetOfDisk(snap->Disks[static_cast<std::size_t>(v->DiskIndex)], contents_);
  t.DevNode = v->DevNode;
  t.StatDir = v->StatDir;
  t.IsVolume = true;
  t.PartitionNumber = v->PartitionNumber;
  t.StartingOffset = v->StartingOffset;
  t.Length = v->Length;
  if (v->DiskIndex < 0) {
    // the root file system on a device that is not a listed disk: it is its own disk
    t.DiskDevNode = v->DevNode;
    t.Disk.SysBlockDir = v->StatDir;
    t.Disk.Dev = v->Dev;
  }
  if (countersOnly) return std::make_unique<CounterFile>(t);
  auto device = DeviceFile::Open(t);
  if (!device) return nullptr;
  VolumeFile::Parts parts;
  parts.Metadata = ReopenBuffered(device->Fd());
  if (!parts.Metadata.Valid()) parts.MetadataError = ErrorOfErrno(errno);
  parts.Device = std::move(device);
  parts.IsMounted = [volume = *v] {
    if (MountOfVolume(volume, ReadMountInfo())) return true;
    SetLastError(ERROR_NOT_READY);
    return false;
  };
  return std::make_unique<VolumeFile>(std::move(parts));
}

std::optional<std::string> LinuxMachine::MountPointOf(char letter) {
  if (mountPoints_) return mountPoints_(letter);
  const auto snap = Current(false);
  const VolumeRecord* v = snap->FindVolume(letter);
  if (v == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  const auto mount = MountOfVolume(*v, ReadMountInfo());
  if (!mount) {
    SetLastError(ERROR_NOT_READY);
    return std::nullopt;
  }
  return mount->MountPoint;
}

FileHandle LinuxMachine::OpenLetterPath(const std::string& path) {
  const auto parsed = ParseLetterPath(path);
  if (!parsed) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  const auto mountPoint = MountPointOf(parsed->Letter);
  if (!mountPoint) return nullptr;
  // The name is looked at first (O_PATH) and only a regular file or a folder is opened:
  // never a pipe or a device that sits under the volume's letter.
  const UniqueFd named = OpenBeneath(*mountPoint, parsed->Relative, O_PATH);
  if (!named.Valid()) {
    SetLastError(errno == EXDEV ? ERROR_ACCESS_DENIED : ErrorOfErrno(errno));
    return nullptr;
  }
  UniqueFd fd = ReopenChecked(named, true);
  if (!fd.Valid()) return nullptr;
  LearnClusterGeometry(parsed->Letter, fd.Get());
  return std::make_unique<PlainFile>(std::move(fd));
}

// FAT and exFAT number clusters from their data area, which statfs does not tell: the
// volume's handle learns it from the boot sector (once per volume, then it is remembered).
void LinuxMachine::LearnClusterGeometry(char letter, int fileFd) {
  struct stat st {};
  struct statfs fs {};
  if (::fstat(fileFd, &st) != 0 || ::fstatfs(fileFd, &fs) != 0) return;
  if (!CountsClustersFromDataArea(static_cast<long>(fs.f_type)) || RememberedClusterGeometry(fileFd)) return;
  const std::uint32_t error = GetLastError();
  if (auto volume = OpenVolume(letter, false)) {
    RetrievalPointerBase base{};
    (void)QueryLayout(*volume, FSCTL_GET_RETRIEVAL_POINTER_BASE, base);
  }
  SetLastError(error);
}

std::uint32_t LinuxMachine::GetLogicalDrives() { return Current(true)->LetterMask(); }

std::uint32_t LinuxMachine::GetDriveType(const std::string& root) {
  const auto letter = LetterOfRoot(root);
  if (!letter) return DRIVE_NO_ROOT_DIR;
  const VolumeRecord* v = Current(false)->FindVolume(*letter);
  return v != nullptr ? v->DriveType : DRIVE_NO_ROOT_DIR;
}

bool LinuxMachine::GetVolumeInformation(const std::string& root, VolumeInformation& info) {
  const auto letter = LetterOfRoot(root);
  const auto snap = Current(false);
  const VolumeRecord* v = letter ? snap->FindVolume(*letter) : nullptr;
  if (v == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // The disk as it is now: a file system made since the last listing is seen.
  const auto content =
      v->DiskIndex >= 0 ? contents_->ForName(snap->Disks[static_cast<std::size_t>(v->DiskIndex)].Block.Name) : nullptr;
  return QueryVolumeInformation(*v, content.get(), ReadMountInfo(), info);
}

bool LinuxMachine::GetDiskFreeSpaceEx(const std::string& root, DiskFreeSpace& space) {
  const auto letter = LetterOfRoot(root);
  const auto snap = Current(false);
  const VolumeRecord* v = letter ? snap->FindVolume(*letter) : nullptr;
  if (v == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return QueryFreeSpace(*v, ReadMountInfo(), space);
}

bool LinuxMachine::GetDiskFreeSpace(const std::string& root, DiskClusterInfo& info) {
  const auto letter = LetterOfRoot(root);
  if (!letter) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const auto mountPoint = MountPointOf(*letter);
  if (!mountPoint) return false;
  return QueryClusterInfo(*mountPoint, info);
}

std::string LinuxMachine::GetWindowsDirectory() { return "C:\\usr"; }
std::string LinuxMachine::GetSystemDirectory() { return "C:\\usr\\bin"; }

std::int32_t LinuxMachine::GetDriveIconIndex(const std::string& root) {
  // The shell's small drive icons: removable drive, hard disk, CD drive.
  switch (GetDriveType(root)) {
    case DRIVE_REMOVABLE: return 7;
    case DRIVE_CDROM: return 11;
    default: return 8;
  }
}

std::optional<std::vector<FindData>> LinuxMachine::ListDirectory(const std::string& directory) {
  const auto parsed = ParseLetterPath(directory);
  if (!parsed) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  const auto mountPoint = MountPointOf(parsed->Letter);
  if (!mountPoint) return std::nullopt;
  UniqueFd fd = OpenBeneath(*mountPoint, parsed->Relative, O_RDONLY | O_DIRECTORY);
  if (!fd.Valid()) {
    SetLastError(errno == EXDEV ? ERROR_ACCESS_DENIED : errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorOfErrno(errno));
    return std::nullopt;
  }
  return ReadDirectoryEntries(std::move(fd));
}

std::optional<std::vector<FindData>> LinuxMachine::ListFolder(const FolderNode& folder) {
  const auto mountPoint = MountPointOf(folder.Letter);
  if (!mountPoint) return std::nullopt;
  UniqueFd fd = folders_.OpenFolder(*mountPoint, folder);
  if (!fd.Valid()) return std::nullopt;
  return ReadDirectoryEntries(std::move(fd));
}

FileHandle LinuxMachine::OpenListedFile(const FolderNode& folder, const std::string& name, std::uint64_t volumeId,
                                        std::uint64_t fileId) {
  const auto mountPoint = MountPointOf(folder.Letter);
  if (!mountPoint) return nullptr;
  UniqueFd fd = folders_.OpenFile(*mountPoint, folder, name, volumeId, fileId);
  if (!fd.Valid()) return nullptr;
  LearnClusterGeometry(folder.Letter, fd.Get());
  return std::make_unique<PlainFile>(std::move(fd));
}

std::uint32_t LinuxMachine::GetTickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
  return static_cast<std::uint32_t>(ms);
}

void LinuxMachine::Sleep(std::uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void LinuxMachine::Beep(std::uint32_t, std::uint32_t) {
  // No sound device is assumed; a bell written to a terminal this program does not own
  // would disturb another program's output.
}

bool LinuxMachine::ShellOpen(const std::string& file) {
  std::string target = file;
  if (const auto parsed = ParseLetterPath(file)) {
    const auto mountPoint = MountPointOf(parsed->Letter);
    if (!mountPoint) return false;
    target = *mountPoint + (mountPoint->back() == '/' ? "" : "/") + parsed->Relative;
  }
  if (target.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (target.front() == '-') target = "./" + target;  // never read as an option
  // The opener is started by a child that exits at once, so it is never left a zombie and
  // the caller does not wait for the desktop program.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return false;
  }
  UniqueFd readEnd(report[0]), writeEnd(report[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    SetLastError(ErrorOfErrno(errno));
    return false;
  }
  if (child == 0) {
    if (::fork() == 0) {
      ::setsid();
      char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
      ::execvp("xdg-open", argv);
      const int err = errno;
      [[maybe_unused]] const ssize_t n = ::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }
  writeEnd.Reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int execError = 0;
  ssize_t n;
  while ((n = ::read(readEnd.Get(), &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  if (n == sizeof execError) {
    SetLastError(ErrorOfErrno(execError));
    return false;
  }
  return true;
}

bool LinuxMachine::HasFacility(const std::string& name) {
  // The file-system control call is ioctl(2), which every kernel offers, and this backend
  // answers the volume-map requests through it (volume handles: mounted check, bitmap, NTFS
  // data; file handles: extents). Whether one volume can answer shows when it is asked.
  static constexpr std::array<std::string_view, 1> kOffered{"NtFsControlFile"};
  return std::find(kOffered.begin(), kOffered.end(), name) != kOffered.end();
}

std::vector<std::string> LinuxMachine::DefragmenterCommand(const std::string& root) {
  const auto letter = LetterOfRoot(root);
  if (!letter) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  const auto mountPoint = MountPointOf(*letter);
  if (!mountPoint) return {};
  const auto fsType = FileSystemTypeAt(*mountPoint);
  if (!fsType) {
    SetLastError(ERROR_NOT_READY);
    return {};
  }
  return DefragmenterCommandFor(*fsType, *mountPoint);
}

ConfigRet LinuxMachine::GetParent(std::uint32_t devInst, std::uint32_t& parent) {
  const auto path = nodes_.PathOf(devInst);
  if (!path || !PathExists(*path)) return CR_NO_SUCH_DEVNODE;
  const auto up = ParentDevicePath(*path);
  if (!up) return CR_NO_SUCH_DEVNODE;
  parent = nodes_.NumberOf(*up);
  return CR_SUCCESS;
}

ConfigRet LinuxMachine::GetDevNodeStatus(std::uint32_t devInst, DevNodeStatus& status) {
  const auto path = nodes_.PathOf(devInst);
  if (!path || !PathExists(*path)) return CR_NO_SUCH_DEVNODE;
  status.Status = kDnDriverLoaded | kDnStarted | (IsRemovableNode(*path) ? std::uint32_t{DN_REMOVABLE} : 0u);
  status.ProblemNumber = 0;
  return CR_SUCCESS;
}

EjectResult LinuxMachine::RequestDeviceEject(std::uint32_t devInst) {
  const auto path = nodes_.PathOf(devInst);
  if (!path || !PathExists(*path)) return EjectResult{CR_NO_SUCH_DEVNODE, 0, {}, {}, {}, {}, {}};
  const auto snap = Current(true);
  std::vector<BlockDisk> disks;
  for (const auto& d : snap->Disks) disks.push_back(d.Block);
  auto result = RemoveDiskAt(*path, disks);
  if (result.Result == CR_SUCCESS) (void)Current(true);  // the removed disks and their letters are gone
  return result;
}

// Taking a whole branch of the device tree away (a controller with every disk on it) is
// never done: removal acts on one disk.
EjectResult LinuxMachine::QueryAndRemoveSubTree(std::uint32_t) {
  SetLastError(ERROR_ACCESS_DENIED);
  return EjectResult{CR_FAILURE, PNP_VetoIllegalDeviceRequest, {}, {}, {}, {}, {}};
}

void LinuxMachine::WatchDeviceChanges(std::function<void(const DeviceChange&)> callback) {
  std::lock_guard lock(monitorMutex_);
  monitor_.reset();
  if (callback) monitor_ = DeviceMonitor::Start(std::move(callback));
}

}  // namespace linux_backend
}  // namespace platform
