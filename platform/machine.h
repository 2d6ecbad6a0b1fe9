#pragma once
// The seam between the engines and the computer: every storage request the engines make,
// with the control codes and layouts of layouts.h. Backends: linux/ (real drives), remote/
// (the same, through the privileged helper) and sim/ (a machine described in JSON).
//
// Conventions every backend keeps:
// - A failed request returns false (or an empty/invalid result) and sets the per-thread
//   last error (errors.h); nothing is invented for a request the backend cannot answer
//   (it fails with ERROR_INVALID_FUNCTION).
// - Byte buffers are exactly the sizes the caller passes; an answer longer than the output
//   buffer fails with ERROR_INSUFFICIENT_BUFFER (or ERROR_MORE_DATA where the request
//   pages, as the volume bitmap and retrieval pointers do) after filling what fits.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/layouts.h"

namespace platform {

// One finished read of a QueuedReader.
struct QueuedRead {
  bool Ok = false;
  std::uint32_t Error = 0;  // the last-error code of a failed read
  std::uint32_t Bytes = 0;  // bytes read; fewer than asked when the device ended first
  std::uint64_t DeviceMicroseconds = 0;  // the device's time for it (see QueuedReader)
};

// Reads of an open disk queued ahead, up to Depth() at once, into buffers of the reader's
// own: the surface scan needs to know only whether and how fast each read succeeded, and
// never looks at the data. Reads complete in the order they were queued. A read's device
// time runs from the later of its submission and the previous read's completion to its own
// completion: a request that waited in the queue behind another is not charged for it.
class QueuedReader {
 public:
  virtual ~QueuedReader() = default;  // waits for the reads still in flight
  QueuedReader() = default;
  QueuedReader(const QueuedReader&) = delete;
  QueuedReader& operator=(const QueuedReader&) = delete;

  // Queues a read of `bytes` (a multiple of 512, at most the reader's size) at byte
  // `offset`, when fewer than Depth() are queued; false and the last error otherwise.
  [[nodiscard]] virtual bool Submit(std::int64_t offset, std::uint32_t bytes) = 0;
  // Waits for the oldest queued read (there must be one).
  [[nodiscard]] virtual QueuedRead Complete() = 0;
  // How many reads may be queued at once: the depth asked for, or fewer where the device
  // could not keep that many apart (see OpenQueuedReader).
  [[nodiscard]] virtual std::uint32_t Depth() const = 0;
};

// An open device, volume or file. Closing is destruction.
class File {
 public:
  virtual ~File() = default;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Byte position of the next read (SetFilePointer with FILE_BEGIN).
  [[nodiscard]] virtual bool SetFilePointer(std::int64_t offset) = 0;
  // Reads up to buffer.size() bytes at the position and advances it.
  [[nodiscard]] virtual bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) = 0;
  // A device or file-system control request.
  [[nodiscard]] virtual bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in,
                                             std::span<std::uint8_t> out, std::uint32_t& bytesReturned) = 0;
  // The requests the disk has in flight, as IOCTL_DISK_PERFORMANCE's QueueDepth; nullopt
  // (and the last error) when they cannot be counted. The precise scan asks before every
  // timed read, so backends answer it as cheaply as they can.
  [[nodiscard]] virtual std::optional<std::uint32_t> QueueDepth();
  // A reader of `depth` queued reads of up to `maxBytes` each on this disk; nullptr and
  // ERROR_INVALID_FUNCTION where the backend has none (the caller reads with ReadFile).
  [[nodiscard]] virtual std::unique_ptr<QueuedReader> OpenQueuedReader(std::uint32_t depth, std::uint32_t maxBytes);
  // A number naming this handle in requests that carry a handle (MOVE_FILE_DATA).
  [[nodiscard]] virtual std::uint64_t Id() const { return reinterpret_cast<std::uintptr_t>(this); }
};
using FileHandle = std::unique_ptr<File>;  // null is the invalid handle

enum class InterfaceClass { Disk, CdRom };

struct DeviceInterface {
  std::string DevicePath;  // \\?\<bus>#<class>&ven_..&prod_..&rev_..#<instance>#{guid}
  std::uint32_t DevInst = 0;
};

struct VolumeInformation {
  std::string VolumeName;
  std::uint32_t SerialNumber = 0;
  std::uint32_t MaxComponentLength = 255;
  std::uint32_t FileSystemFlags = 0;
  std::string FileSystemName;
};

struct DiskFreeSpace {
  std::uint64_t FreeBytesAvailable = 0;
  std::uint64_t TotalBytes = 0;
  std::uint64_t TotalFreeBytes = 0;
};

// GetDiskFreeSpace: the volume counted in clusters.
struct DiskClusterInfo {
  std::uint32_t SectorsPerCluster = 0;
  std::uint32_t BytesPerSector = 0;
  std::uint64_t NumberOfFreeClusters = 0;
  std::uint64_t TotalNumberOfClusters = 0;
};

struct FindData {  // one entry of a directory listing
  std::string FileName;
  std::uint32_t Attributes = 0;  // FILE_ATTRIBUTE_*
  std::uint64_t Size = 0;
  std::int64_t LastWriteTime = 0;  // seconds since 1970-01-01 UTC
  // The file's identity, so that walks can tell a directory they have already entered (a
  // bind mount of an ancestor): the device and the file number on it. Both 0 when the
  // backend cannot tell; walkers then rely on the reparse-point attribute alone.
  std::uint64_t VolumeId = 0;
  std::uint64_t FileId = 0;
  // Not 0: the entry could not be examined (its attributes, size and identity are unknown),
  // with the error why. An entry with an empty name stands for the rest of a folder whose
  // listing failed part-way.
  std::uint32_t Error = 0;
};

// A folder reached by a walk: its name in its parent folder, and that parent; the volume's
// root has no parent and no name. Backends reach a folder from the root one name at a time
// (never through a path text), so a name may hold any character the file system allows, a
// backslash too, and a folder may lie deeper than any path could say. The identity is the
// one its parent's listing gave (both 0 when unknown); a folder that no longer has it is
// not entered.
struct FolderNode {
  char Letter = 0;
  std::shared_ptr<const FolderNode> Parent;
  std::string Name;
  std::uint64_t VolumeId = 0;
  std::uint64_t FileId = 0;
};
using FolderRef = std::shared_ptr<const FolderNode>;
[[nodiscard]] FolderRef RootFolder(char letter);
[[nodiscard]] FolderRef SubFolder(const FolderRef& parent, const FindData& entry);
// The folder's letter path "X:\dir\sub" ("X:\" for the root), for display and for backends
// that only know paths.
[[nodiscard]] std::string LetterPathOf(const FolderNode& folder);
enum : std::uint32_t {
  FILE_ATTRIBUTE_READONLY = 0x1,
  FILE_ATTRIBUTE_HIDDEN = 0x2,
  FILE_ATTRIBUTE_SYSTEM = 0x4,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_NORMAL = 0x80,
  FILE_ATTRIBUTE_TEMPORARY = 0x100,
  FILE_ATTRIBUTE_SPARSE_FILE = 0x200,
  FILE_ATTRIBUTE_REPARSE_POINT = 0x400,  // on Linux: a symbolic link
  FILE_ATTRIBUTE_COMPRESSED = 0x800,
  FILE_ATTRIBUTE_OFFLINE = 0x1000,
  FILE_ATTRIBUTE_ENCRYPTED = 0x4000,
};

// Configuration-manager results.
enum ConfigRet : std::uint32_t { CR_SUCCESS = 0, CR_FAILURE = 0x13, CR_NO_SUCH_DEVNODE = 0x0D, CR_REMOVE_VETOED = 0x17 };

struct DevNodeStatus {
  std::uint32_t Status = 0;
  std::uint32_t ProblemNumber = 0;
};
enum : std::uint32_t { DN_REMOVABLE = 0x4000 };

// Why a removal was refused (the configuration manager's veto types).
enum : std::uint32_t {
  PNP_VetoTypeUnknown = 0,
  PNP_VetoOutstandingOpen = 5,      // a program holds the volume; VetoName is the volume
  PNP_VetoDevice = 6,
  PNP_VetoIllegalDeviceRequest = 8,  // not a device that can be removed this way
  PNP_VetoNonDisableable = 10,       // the system runs from it
  PNP_VetoInsufficientRights = 12,
};

struct EjectResult {
  ConfigRet Result = CR_FAILURE;
  std::uint32_t VetoType = 0;  // 0 = not vetoed
  std::string VetoName;
  // A veto by open files: the programs holding them, "name (pid)", as far as they can be
  // told. Unmounted: the mount points given up (also when a later step failed, so nothing
  // unmounted goes unsaid); StillMounted: the disk's file systems that are still mounted
  // after a failure or veto. On success: the device that was powered off.
  std::vector<std::string> Holders;
  std::vector<std::string> Unmounted;
  std::string PoweredOff;
  std::vector<std::string> StillMounted;
};

enum class DeviceChangeKind { Arrival, Removal };
struct DeviceChange {
  DeviceChangeKind Kind = DeviceChangeKind::Arrival;
  std::string Name;  // kernel or simulated device name, for logs only
};

class Machine {
 public:
  virtual ~Machine() = default;
  Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Device-interface enumeration of present devices; nullopt when the set cannot be made.
  [[nodiscard]] virtual std::optional<std::vector<DeviceInterface>> EnumerateDeviceInterfaces(InterfaceClass cls) = 0;

  // Opens a device interface path, a volume path "\\.\X:" or a file path (letter root
  // form "X:\dir\file"). Access and sharing are advisory: no backend writes to a drive.
  [[nodiscard]] virtual FileHandle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                                              std::uint32_t flags) = 0;

  // Drive-letter services; a root is "X:\".
  [[nodiscard]] virtual std::uint32_t GetLogicalDrives() = 0;
  [[nodiscard]] virtual std::uint32_t GetDriveType(const std::string& root) = 0;
  [[nodiscard]] virtual bool GetVolumeInformation(const std::string& root, VolumeInformation& info) = 0;
  [[nodiscard]] virtual bool GetDiskFreeSpaceEx(const std::string& root, DiskFreeSpace& space) = 0;
  // The same volume in clusters; backends that cannot tell fail with ERROR_INVALID_FUNCTION.
  [[nodiscard]] virtual bool GetDiskFreeSpace(const std::string& root, DiskClusterInfo& info);
  [[nodiscard]] virtual std::string GetWindowsDirectory() = 0;
  [[nodiscard]] virtual std::string GetSystemDirectory() = 0;
  // The small system-icon index of a root (drive icons of the views).
  [[nodiscard]] virtual std::int32_t GetDriveIconIndex(const std::string& root) = 0;

  // Directory listing of "X:\dir" (FindFirstFile/FindNextFile over "X:\dir\*");
  // nullopt and the last error when the directory cannot be listed.
  [[nodiscard]] virtual std::optional<std::vector<FindData>> ListDirectory(const std::string& directory) = 0;
  // The same for a folder a walk reached (FolderNode); nullopt and the last error when it
  // cannot be listed, ERROR_CANT_ACCESS_FILE when it is no longer the folder listed. Only
  // folders, regular files and symbolic links are listed (pipes, sockets and devices are
  // no files of a volume). The default goes through the folder's letter path.
  [[nodiscard]] virtual std::optional<std::vector<FindData>> ListFolder(const FolderNode& folder);
  // Opens the regular file `name` of a folder a walk listed, to be asked for its extents,
  // only while it is still the file listed (`volumeId`/`fileId` as listed, 0 = unknown):
  // ERROR_FILE_INVALID when the name now lies on another volume, ERROR_CANT_ACCESS_FILE when
  // it is another file or no regular file. Nothing but the file listed is ever opened. The
  // default opens the letter path with CreateFile.
  [[nodiscard]] virtual FileHandle OpenListedFile(const FolderNode& folder, const std::string& name,
                                                  std::uint64_t volumeId, std::uint64_t fileId);

  // Milliseconds since an arbitrary start; wraps at 2^32 as the engines expect.
  [[nodiscard]] virtual std::uint32_t GetTickCount() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // A pause shorter than a tick, for polling loops that must neither spin nor lose much time
  // (the precise scan's wait for an idle disk). Backends with a virtual clock advance it.
  virtual void PauseMicroseconds(std::uint32_t microseconds);
  virtual void Beep(std::uint32_t frequency, std::uint32_t milliseconds) = 0;

  // Asks the desktop to open a file with its default program ("open" verb).
  [[nodiscard]] virtual bool ShellOpen(const std::string& file) = 0;

  // Whether a system facility the program relies on is present (start-up check).
  [[nodiscard]] virtual bool HasFacility(const std::string& name) = 0;

  // The command that runs the file system's own defragmenter on the volume of a root
  // ("X:\"), to be started as it is, never through a shell: the privilege launcher and the
  // tool by their absolute paths, the tool's options, and the volume's mount point as one
  // argument. Empty, with the last error, where there is none: ERROR_NOT_SUPPORTED (the file
  // system has no defragmenter), ERROR_FILE_NOT_FOUND (the tool or the launcher is not
  // installed), or the error of finding the volume. This program never moves a cluster
  // itself; the tool it names does, on its own authority.
  [[nodiscard]] virtual std::vector<std::string> DefragmenterCommand(const std::string& root);

  // Configuration manager: device tree and ejection.
  [[nodiscard]] virtual ConfigRet GetParent(std::uint32_t devInst, std::uint32_t& parent) = 0;
  [[nodiscard]] virtual ConfigRet GetDevNodeStatus(std::uint32_t devInst, DevNodeStatus& status) = 0;
  // Removes a device so that it can be unplugged: its file systems are given up and its
  // caches flushed first; a veto leaves everything in place and usable.
  [[nodiscard]] virtual EjectResult RequestDeviceEject(std::uint32_t devInst) = 0;
  [[nodiscard]] virtual EjectResult QueryAndRemoveSubTree(std::uint32_t devInst) = 0;

  // Device arrival and removal. The callback may run on any thread; receivers post
  // to their own thread. Replaces any earlier callback; an empty one stops watching.
  virtual void WatchDeviceChanges(std::function<void(const DeviceChange&)> callback) = 0;
};

// Text form of a drive letter's root and volume path.
[[nodiscard]] std::string RootOf(char letter);        // "C:\"
[[nodiscard]] std::string VolumePathOf(char letter);  // "\\.\C:"

// Convenience wrapper over File::DeviceIoControl for fixed layouts.
template <typename Answer>
[[nodiscard]] bool QueryLayout(File& file, std::uint32_t code, Answer& answer) {
  std::uint32_t returned = 0;
  return file.DeviceIoControl(code, {}, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&answer), sizeof(Answer)),
                              returned);
}

}  // namespace platform
