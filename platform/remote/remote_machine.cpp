/*
 * Answers machine requests either by packing the arguments into a payload, sending it over one
 * shared helper connection and checking the reply before using it, or by passing the request to an
 * optional local machine. Opening a device yields a file object that keeps the helper's handle
 * number for control requests and the passed descriptor for reads; a volume path wraps that object
 * with a second descriptor for metadata. Where a reply carries a status, the fields are read in
 * wire order and Finish is called before the status is acted on, so a refusal must still be well
 * formed. Open files share ownership of the connection, so it can outlive the machine.
 */
#include "platform/remote/remote_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/linux/aio_reader.h"
#include "platform/linux/disk_counters.h"
#include "platform/linux/read_errors.h"
#include "platform/linux/sector_reader.h"
#include "platform/linux/volume_file.h"

namespace platform::remote {

namespace {

// A device or volume opened by the helper: reads on the passed descriptor, control
// requests through the helper's own handle.
class RemoteFile final : public File {
 public:
  // Members initialise in declaration order: descriptor_ is filled before reader_ borrows its
  // number, and disk_ takes its copy before disk is moved into the reader. Reordering the fields
  // would break both.
  RemoteFile(std::shared_ptr<HelperConnection> connection, std::uint32_t handle, UniqueFd descriptor,
             linux_backend::DiskIdentity disk, std::uint32_t descriptorError, std::string statDir,
             std::uint32_t deviceNumber)
      : connection_(std::move(connection)),
        handle_(handle),
        descriptor_(std::move(descriptor)),
        disk_(disk),
        reader_(descriptor_.Get(), std::move(disk)),
        descriptorError_(descriptorError),
        statDir_(std::move(statDir)),
        deviceNumber_(deviceNumber) {}

  // Only the helper's handle number is released here. The local descriptor closes with
  // descriptor_, which is declared before reader_ and so is destroyed after it.
  ~RemoteFile() override {
    PayloadWriter w;
    w.U32(handle_);
    connection_->Tell(MessageType::Close, w);  // never waits, whichever thread lets the file go
  }

  // The position is kept in reader_ on this side, so a seek sends nothing to the helper.
  bool SetFilePointer(std::int64_t offset) override { return reader_.SetFilePointer(offset); }

  // Runs here, on the passed descriptor, exactly as the Linux backend reads.
  bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) override {
    bytesRead = 0;
    // A file can be open without a descriptor: control requests still work through the handle,
    // while reads fail with the stored reason. CreateFile never stores ERROR_SUCCESS there, so a
    // failed read has a real error code.
    if (!descriptor_.Valid()) {
      SetLastError(descriptorError_);
      return false;
    }
    return reader_.ReadFile(buffer, bytesRead);
  }

  bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       std::uint32_t& bytesReturned) override {
    bytesReturned = 0;
    // The precise scan asks for the counters before every chunk; they need no rights.
    if (code == IOCTL_DISK_PERFORMANCE && !statDir_.empty()) return LocalPerformance(out, bytesReturned);
    PayloadWriter w;
    // The answer buffer travels both ways, so a failed request leaves it as it was.
    w.U32(handle_).U32(code).Blob(in).Blob(std::span<const std::uint8_t>(out.data(), out.size()));
    // The limit covers the whole message: handle, code, input and the full output buffer. A large
    // output buffer can therefore fail here even when the input is tiny, before anything is sent.
    if (w.Bytes().size() > kMaxPayload) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const auto answer = connection_->Call(MessageType::Control, w);
    if (!answer) return false;
    PayloadReader r(answer->Payload);
    std::uint8_t ok = 0;
    std::uint32_t error = 0, returned = 0;
    std::vector<std::uint8_t> bytes;
    // The helper must echo a buffer of exactly the caller's size, even on failure. With a 512-byte
    // out, a 500-byte blob or a returned count of 513 is rejected, and out stays untouched.
    if (!r.U8(ok) || !r.U32(error) || !r.U32(returned) || !r.Blob(bytes) || !r.Finish() ||
        bytes.size() != out.size() || returned > out.size()) {
      SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    // The copy comes before the status check on purpose: a failed request may also carry bytes and
    // a count, and the caller gets both. The emptiness test avoids calling memcpy with a possibly
    // null pointer.
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size());
    bytesReturned = returned;
    if (ok == 0) {
      // A refusal that names no error becomes ERROR_GEN_FAILURE, so a false return is never paired
      // with ERROR_SUCCESS.
      SetLastError(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
      return false;
    }
    return true;
  }

  // Queued reads run here too, on the passed descriptor.
  std::unique_ptr<QueuedReader> OpenQueuedReader(std::uint32_t depth, std::uint32_t maxBytes) override {
    // Queued reads have no fallback through the helper; without a descriptor the caller gets null
    // and the same error as ReadFile.
    if (!descriptor_.Valid()) {
      SetLastError(descriptorError_);
      return nullptr;
    }
    return linux_backend::OpenDiskQueuedReader(descriptor_.Get(), disk_, depth, maxBytes);
  }

  // Without a statistics directory the base class decides. Otherwise a failed read of the
  // in-flight count is split into two errors, so that a disk that has gone can be told from
  // counters that are not available.
  std::optional<std::uint32_t> QueueDepth() override {
    if (statDir_.empty()) return File::QueueDepth();
    const auto inFlight = counters_.InFlight();
    if (!inFlight)
      SetLastError(linux_backend::DiskIsGone(disk_) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_FUNCTION);
    return inFlight;
  }

 private:
  // As the Linux backend answers it, from the block layer's statistics in sysfs.
  bool LocalPerformance(std::span<std::uint8_t> out, std::uint32_t& returned) {
    // The size is tested before the counters are read, because the whole structure is stored at
    // once. A larger buffer is accepted, and only sizeof(DiskPerformance) is reported as returned.
    if (out.size() < sizeof(DiskPerformance)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    const auto performance = counters_.Read();
    if (!performance) {
      SetLastError(linux_backend::DiskIsGone(disk_) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_FUNCTION);
      return false;
    }
    StoreStruct(out, *performance);
    returned = sizeof(DiskPerformance);
    return true;
  }

  std::shared_ptr<HelperConnection> connection_;
  std::uint32_t handle_;
  UniqueFd descriptor_;
  linux_backend::DiskIdentity disk_;
  linux_backend::SectorReader reader_;
  std::uint32_t descriptorError_;
  std::string statDir_;
  std::uint32_t deviceNumber_;
  // Must stay below statDir_ and deviceNumber_, since its initialiser uses both. One reader lives
  // as long as the file and serves both LocalPerformance and QueueDepth.
  linux_backend::DiskCounterReader counters_{statDir_, deviceNumber_};
};

// Two results are kept apart: the return value says whether the status could be read, and ok says
// whether the helper granted the request. A refusal sets the last error here, so callers must not
// overwrite it unless the rest of the answer is malformed.
bool ReadStatus(PayloadReader& r, bool& ok) {
  std::uint8_t flag = 0;
  std::uint32_t error = 0;
  if (!r.U8(flag) || !r.U32(error)) return false;
  ok = flag != 0;
  if (!ok) SetLastError(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
  return true;
}

void MalformedAnswer() { SetLastError(ERROR_GEN_FAILURE); }

}  // namespace

// The directory is read even for a refusal, but only a granted answer must hold an absolute path.
// A grant with "media/x" counts as malformed, while a refusal with an empty directory keeps the
// helper's own error.
std::optional<std::string> AskMountPoint(HelperConnection& connection, char letter) {
  PayloadWriter w;
  w.U8(static_cast<std::uint8_t>(letter));
  const auto answer = connection.Call(MessageType::MountPoint, w);
  if (!answer) return std::nullopt;
  PayloadReader r(answer->Payload);
  bool ok = false;
  std::string directory;
  if (!ReadStatus(r, ok) || !r.Text(directory) || !r.Finish() || (ok && directory.rfind('/', 0) != 0)) {
    MalformedAnswer();
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return directory;
}

// The name after the prefix must be 1 to 64 characters and a single path component.
// "/sys/block/sda" passes; "/sys/block/", "/sys/block/sda/sda1" and "/sys/block/.." do not.
bool IsSysBlockDir(const std::string& dir) {
  const std::string prefix = "/sys/block/";
  if (dir.rfind(prefix, 0) != 0 || dir.size() == prefix.size() || dir.size() > prefix.size() + 64) return false;
  const std::string name = dir.substr(prefix.size());
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

// Looser than IsSysBlockDir: subdirectories are allowed, up to 511 characters. The test for "/.."
// also turns down a component that merely starts with two dots, such as "/sys/..x". Only the text
// is checked; symbolic links are not resolved.
bool IsSysfsDir(const std::string& dir) {
  return dir.rfind("/sys/", 0) == 0 && dir.find("/..") == std::string::npos && dir.size() < 512;
}

// Each prefix is four characters once the escapes are undone, and CreateFile relies on that when
// it takes the drive letter from index 4.
bool IsDevicePath(const std::string& path) { return path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0; }

RemoteMachine::RemoteMachine(std::shared_ptr<HelperConnection> connection, std::unique_ptr<Machine> local,
                             std::function<void()> onClose)
    : connection_(std::move(connection)), local_(std::move(local)), onClose_(std::move(onClose)) {}

// The order matters: the callback is cleared first, then the connection is shut down, and onClose_
// runs last. Shutdown is explicit because open files may still hold the connection, so dropping
// this pointer need not end it.
RemoteMachine::~RemoteMachine() {
  if (local_) local_->WatchDeviceChanges({});
  connection_->Shutdown();
  if (onClose_) onClose_();
}

std::optional<std::vector<DeviceInterface>> RemoteMachine::EnumerateDeviceInterfaces(InterfaceClass cls) {
  PayloadWriter w;
  w.U8(cls == InterfaceClass::Disk ? 0 : 1);
  const auto answer = connection_->Call(MessageType::Enumerate, w);
  if (!answer) return std::nullopt;
  PayloadReader r(answer->Payload);
  bool ok = false;
  std::uint32_t count = 0;
  // The count is checked against the limit before the vector is sized from it, so a bad answer
  // cannot cause a huge allocation.
  if (!ReadStatus(r, ok) || !r.U32(count) || count > kMaxInterfaces) {
    MalformedAnswer();
    return std::nullopt;
  }
  std::vector<DeviceInterface> found(count);
  for (auto& i : found) {
    // A failed read only ends the loop; Finish below gives the verdict on the whole list, so a
    // partly filled vector is not returned when it reports failure.
    if (!r.Text(i.DevicePath) || !r.U32(i.DevInst)) break;
  }
  if (!r.Finish()) {
    MalformedAnswer();
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return found;
}

FileHandle RemoteMachine::CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                                     std::uint32_t flags) {
  // Ordinary paths never reach the helper; without a local machine they fail here.
  if (!IsDevicePath(path)) {
    if (!local_) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return nullptr;
    }
    return local_->CreateFile(path, access, share, flags);
  }
  // A handle without data access only asks for counters, which need no rights: the user's
  // own side opens it, so the activity monitor does not hold a handle in the helper.
  if (access == 0 && local_) {
    // A failed local open is not final: control falls through and the helper is asked for the same
    // path.
    if (FileHandle own = local_->CreateFile(path, access, share, flags)) return own;
  }
  PayloadWriter w;
  // Only the path is sent. The access, share and flags arguments matter solely to the local
  // machine.
  w.Text(path);
  auto answer = connection_->Call(MessageType::Open, w);
  if (!answer) return nullptr;
  PayloadReader r(answer->Payload);
  bool ok = false;
  std::uint32_t handle = 0, descriptorError = 0;
  std::uint8_t hasDescriptor = 0, loop = 0;
  std::uint64_t dev = 0;
  std::uint32_t deviceNumber = 0;
  linux_backend::DiskIdentity disk;
  std::string statDir;
  if (!ReadStatus(r, ok) || !r.U32(handle) || !r.U8(hasDescriptor) || !r.U32(descriptorError) ||
      !r.Text(disk.SysBlockDir) || !r.U64(dev) || !r.U8(loop) || !r.Text(statDir) || !r.U32(deviceNumber) ||
      !r.Finish()) {
    MalformedAnswer();
    return nullptr;
  }
  if (!ok) return nullptr;
  disk.Dev = static_cast<dev_t>(dev);
  disk.Loop = loop != 0;
  // The reset clears Dev and Loop as well, so a rejected directory leaves no half-valid identity.
  if (!IsSysBlockDir(disk.SysBlockDir)) disk = {};  // it is only read, but only ever in sysfs
  if (!IsSysfsDir(statDir)) statDir.clear();         // then the helper answers the counters
  // The flag and the descriptor that actually arrived must agree. A promised but missing one
  // becomes ERROR_INVALID_HANDLE, and one that arrived unannounced is closed on the next line.
  if (hasDescriptor != 0 && !answer->Descriptor.Valid()) descriptorError = ERROR_INVALID_HANDLE;
  if (hasDescriptor == 0) answer->Descriptor.Reset();
  const bool volume = path.rfind("\\\\.\\", 0) == 0;
  linux_backend::UniqueFd metadata;
  // Starts as a failure code in every case, so an absent metadata descriptor is never explained by
  // ERROR_SUCCESS.
  std::uint32_t metadataError = descriptorError == ERROR_SUCCESS ? ERROR_INVALID_HANDLE : descriptorError;
  if (volume && answer->Descriptor.Valid()) {
    // The volume's file system is read here, with the user's rights, on the partition's
    // descriptor; its reader reads at any offset, so the descriptor's description loses
    // O_DIRECT (this handle only ever reads file-system structures and sectors of the
    // volume, which the page cache may serve).
    metadata = linux_backend::UniqueFd(::fcntl(answer->Descriptor.Get(), F_DUPFD_CLOEXEC, 3));
    struct stat st {};
    const int flags = metadata.Valid() ? ::fcntl(metadata.Get(), F_GETFL) : -1;
    if (flags < 0 || ::fcntl(metadata.Get(), F_SETFL, flags & ~O_DIRECT) != 0 || ::fstat(metadata.Get(), &st) != 0 ||
        !S_ISBLK(st.st_mode)) {
      // When duplication fails, flags is -1 and the condition stops at its first test, so errno
      // still belongs to that fcntl call. Later failures, including a descriptor that is not a
      // block device, report ERROR_ACCESS_DENIED.
      metadataError = metadata.Valid() ? ERROR_ACCESS_DENIED : linux_backend::ErrorOfErrno(errno);
      metadata.Reset();
    }
  }
  auto file = std::make_unique<RemoteFile>(connection_, handle, std::move(answer->Descriptor), std::move(disk),
                                      descriptorError == ERROR_SUCCESS ? ERROR_INVALID_HANDLE : descriptorError,
                                      std::move(statDir), deviceNumber);
  if (!volume) return file;
  linux_backend::VolumeFile::Parts parts;
  parts.Device = std::move(file);
  parts.Metadata = std::move(metadata);
  parts.MetadataError = metadataError;
  // For "\\.\C:" index 4 is 'C'. A path with nothing after the prefix gives a null character.
  const char letter = path.size() > 4 ? path[4] : '\0';
  // The lambda holds its own reference to the connection, so it does not depend on this machine's
  // lifetime. The helper is asked again at every call, so a later unmount is noticed.
  parts.IsMounted = [connection = connection_, letter] { return AskMountPoint(*connection, letter).has_value(); };
  return std::make_unique<linux_backend::VolumeFile>(std::move(parts));
}

std::uint32_t RemoteMachine::GetLogicalDrives() {
  const auto answer = connection_->Call(MessageType::LogicalDrives, PayloadWriter{});
  if (!answer) return 0;
  PayloadReader r(answer->Payload);
  std::uint32_t mask = 0;
  if (!r.U32(mask) || !r.Finish()) {
    MalformedAnswer();
    return 0;
  }
  // Keeps bits 0 to 25, one for each letter A to Z; the mask is 0x03FFFFFF and higher bits are
  // dropped.
  return mask & ((1u << 26) - 1);
}

// A root without a drive letter fails with ERROR_PATH_NOT_FOUND before any message is sent, so
// callers see one nullopt for both a bad root and a failed call.
std::optional<Message> RemoteMachine::CallWithLetter(MessageType type, const std::string& root) {
  const auto letter = LetterOfRoot(root);
  if (!letter) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  PayloadWriter w;
  w.U8(static_cast<std::uint8_t>(*letter));
  return connection_->Call(type, w);
}

std::uint32_t RemoteMachine::GetDriveType(const std::string& root) {
  const auto answer = CallWithLetter(MessageType::DriveType, root);
  if (!answer) return DRIVE_NO_ROOT_DIR;
  PayloadReader r(answer->Payload);
  std::uint32_t type = 0;
  // A value above the highest known type is handled like a malformed answer, while a missing
  // answer gives DRIVE_NO_ROOT_DIR above.
  if (!r.U32(type) || !r.Finish() || type > DRIVE_RAMDISK) return DRIVE_UNKNOWN;
  return type;
}

bool RemoteMachine::GetVolumeInformation(const std::string& root, VolumeInformation& info) {
  const auto answer = CallWithLetter(MessageType::VolumeInformation, root);
  if (!answer) return false;
  PayloadReader r(answer->Payload);
  bool ok = false;
  // Fields are parsed into a temporary, so info changes only when the answer is complete and
  // granted. GetDiskFreeSpaceEx follows the same rule.
  VolumeInformation got;
  if (!ReadStatus(r, ok) || !r.Text(got.VolumeName) || !r.U32(got.SerialNumber) || !r.U32(got.MaxComponentLength) ||
      !r.U32(got.FileSystemFlags) || !r.Text(got.FileSystemName) || !r.Finish()) {
    MalformedAnswer();
    return false;
  }
  if (ok) info = std::move(got);
  return ok;
}

bool RemoteMachine::GetDiskFreeSpaceEx(const std::string& root, DiskFreeSpace& space) {
  const auto answer = CallWithLetter(MessageType::DiskFreeSpace, root);
  if (!answer) return false;
  PayloadReader r(answer->Payload);
  bool ok = false;
  DiskFreeSpace got;
  if (!ReadStatus(r, ok) || !r.U64(got.FreeBytesAvailable) || !r.U64(got.TotalBytes) || !r.U64(got.TotalFreeBytes) ||
      !r.Finish()) {
    MalformedAnswer();
    return false;
  }
  if (ok) space = got;
  return ok;
}

bool RemoteMachine::GetDiskFreeSpace(const std::string& root, DiskClusterInfo& info) {
  if (!local_) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  return local_->GetDiskFreeSpace(root, info);
}

namespace {
// An empty string stands for both a failed call and a malformed answer; the latter sets no error
// here.
std::string TextAnswer(HelperConnection& connection, MessageType type) {
  const auto answer = connection.Call(type, PayloadWriter{});
  if (!answer) return {};
  PayloadReader r(answer->Payload);
  std::string text;
  if (!r.Text(text) || !r.Finish()) return {};
  return text;
}
}  // namespace

std::string RemoteMachine::GetWindowsDirectory() { return TextAnswer(*connection_, MessageType::WindowsDirectory); }
std::string RemoteMachine::GetSystemDirectory() { return TextAnswer(*connection_, MessageType::SystemDirectory); }

std::int32_t RemoteMachine::GetDriveIconIndex(const std::string& root) {
  const auto answer = CallWithLetter(MessageType::DriveIconIndex, root);
  // Zero doubles as the failure value, so callers cannot tell it from a genuine index 0.
  if (!answer) return 0;
  PayloadReader r(answer->Payload);
  std::int32_t index = 0;
  if (!r.I32(index) || !r.Finish()) return 0;
  return index;
}

std::optional<std::vector<FindData>> RemoteMachine::ListDirectory(const std::string& directory) {
  if (!local_) {
    // Returns nullopt, not an empty list, so a missing local machine is distinct from an empty
    // directory. ListFolder does the same.
    SetLastError(ERROR_INVALID_FUNCTION);
    return std::nullopt;
  }
  return local_->ListDirectory(directory);
}

std::optional<std::vector<FindData>> RemoteMachine::ListFolder(const FolderNode& folder) {
  if (!local_) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return std::nullopt;
  }
  return local_->ListFolder(folder);
}

FileHandle RemoteMachine::OpenListedFile(const FolderNode& folder, const std::string& name, std::uint64_t volumeId,
                                         std::uint64_t fileId) {
  if (!local_) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return local_->OpenListedFile(folder, name, volumeId, fileId);
}

std::uint32_t RemoteMachine::GetTickCount() {
  if (local_) return local_->GetTickCount();
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are widened to 64 bits before scaling, then the sum is cut to 32 bits: 5 s and
  // 250000000 ns give 5250. The count wraps after about 49.7 days, so intervals need unsigned
  // subtraction.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

void RemoteMachine::Sleep(std::uint32_t milliseconds) {
  if (local_) return local_->Sleep(milliseconds);
  // 2500 ms splits into 2 s and 500000000 ns; the remainder keeps the nanoseconds below one
  // second, as nanosleep requires.
  timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  // When a signal interrupts the pause, nanosleep writes the time left back into pause, so the
  // next round sleeps only the rest.
  while (::nanosleep(&pause, &pause) != 0) {
  }
}

void RemoteMachine::Beep(std::uint32_t frequency, std::uint32_t milliseconds) {
  if (local_) local_->Beep(frequency, milliseconds);
}

bool RemoteMachine::ShellOpen(const std::string& file) {
  if (!local_) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  return local_->ShellOpen(file);
}

bool RemoteMachine::HasFacility(const std::string& name) { return local_ && local_->HasFacility(name); }

// The tool asks for its own rights through pkexec; the user's side names it from the mount
// table it sees, with the helper's letters.
std::vector<std::string> RemoteMachine::DefragmenterCommand(const std::string& root) {
  if (!local_) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return {};
  }
  return local_->DefragmenterCommand(root);
}

ConfigRet RemoteMachine::GetParent(std::uint32_t devInst, std::uint32_t& parent) {
  PayloadWriter w;
  w.U32(devInst);
  const auto answer = connection_->Call(MessageType::GetParent, w);
  if (!answer) return CR_FAILURE;
  PayloadReader r(answer->Payload);
  std::uint32_t result = 0, got = 0;
  if (!r.U32(result) || !r.U32(got) || !r.Finish()) return CR_FAILURE;
  // The caller's parent is written only on CR_SUCCESS; other result codes pass through unchanged.
  // A failed call and a malformed answer both become CR_FAILURE, as in GetDevNodeStatus.
  if (result == CR_SUCCESS) parent = got;
  return static_cast<ConfigRet>(result);
}

ConfigRet RemoteMachine::GetDevNodeStatus(std::uint32_t devInst, DevNodeStatus& status) {
  PayloadWriter w;
  w.U32(devInst);
  const auto answer = connection_->Call(MessageType::DevNodeStatus, w);
  if (!answer) return CR_FAILURE;
  PayloadReader r(answer->Payload);
  std::uint32_t result = 0;
  DevNodeStatus got;
  if (!r.U32(result) || !r.U32(got.Status) || !r.U32(got.ProblemNumber) || !r.Finish()) return CR_FAILURE;
  if (result == CR_SUCCESS) status = got;
  return static_cast<ConfigRet>(result);
}

EjectResult RemoteMachine::RequestDeviceEject(std::uint32_t devInst) {
  PayloadWriter w;
  w.U32(devInst);
  const auto answer = connection_->Call(MessageType::Eject, w);
  EjectResult result;
  if (!answer) return result;
  PayloadReader r(answer->Payload);
  // A fresh result is returned on a bad answer, so fields already parsed into result do not leak
  // out.
  if (!ReadEjectResult(r, result) || !r.Finish()) return EjectResult{};
  return result;
}

// Whole branches of the device tree are never taken away; the helper offers no such request.
EjectResult RemoteMachine::QueryAndRemoveSubTree(std::uint32_t) {
  SetLastError(ERROR_ACCESS_DENIED);
  return {CR_FAILURE, PNP_VetoIllegalDeviceRequest, {}, {}, {}, {}};
}

void RemoteMachine::WatchDeviceChanges(std::function<void(const DeviceChange&)> callback) {
  // Without a local machine the callback is dropped and no change is ever reported.
  if (local_) local_->WatchDeviceChanges(std::move(callback));
}

}  // namespace platform::remote
