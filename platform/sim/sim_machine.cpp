/*
 * Plays a Windows-like machine from a declared description, so that disk, volume, file and device
 * calls get answers without real hardware. A description enters as JSON text or a file, is parsed
 * into one shared state, and the calls read that state, mostly under its mutex. Declared failures
 * are looked up before a normal answer is given, and results travel through the last error or a
 * ConfigRet. Ejects and fired events change which disks and volumes are present, which later calls
 * then see, and a watcher hears of the change once the mutex is released. Time is virtual: pauses
 * and beeps only move a counter forward.
 */
#include "platform/sim/sim_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/sim/description_parser.h"
#include "platform/sim/host_files.h"
#include "platform/sim/json_reader.h"
#include "platform/sim/request_names.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/sim_state.h"

namespace platform::sim {

namespace {

// "X" from "X:\", "X:", "x:\..."; 0 when the text does not start with a drive letter.
char LetterOf(const std::string& root) {
  // Needs two characters and a colon in second place, so "C", "" and "\\.\C:" all give 0, which
  // callers treat as no letter. Lower case is folded by 32, the ASCII distance: 'x' (120) becomes
  // 'X' (88).
  if (root.size() < 2 || root[1] != ':') return 0;
  const char c = root[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c >= 'A' && c <= 'Z') return c;
  return 0;
}

// "\\.\X:" names the volume of letter X.
char VolumeLetterOf(const std::string& path) {
  // The form is exactly six characters, four of prefix and two for letter and colon. "\\.\C:\" has
  // seven and is therefore not taken as a volume name.
  if (path.size() != 6 || path.compare(0, 4, "\\\\.\\") != 0) return 0;
  return LetterOf(path.substr(4));
}

constexpr std::string_view kPhysicalDrive = "\\\\.\\PhysicalDrive";

}  // namespace

// The state sits behind a shared_ptr because CreateFile passes the same pointer to the handles it
// opens, which work on the machine's state and not on a copy.
SimMachine::SimMachine(MachineDescription description) : state_(std::make_shared<SimState>(std::move(description))) {}
SimMachine::~SimMachine() = default;

std::unique_ptr<SimMachine> SimMachine::FromJsonText(std::string_view text, const std::string& name,
                                                     const std::filesystem::path& baseDirectory) {
  // Failures while reading the description leave here as a MachineLoadError of the form "name:
  // place: message". The bad_alloc handler must stay ahead of the std::exception one, which would
  // otherwise catch it first.
  try {
    std::error_code ec;
    // The error_code form of current_path gives an empty path on failure instead of throwing.
    const auto base = baseDirectory.empty() ? std::filesystem::current_path(ec) : baseDirectory;
    return std::make_unique<SimMachine>(ParseDescription(text, base));
  } catch (const DescriptionProblem& p) {
    throw MachineLoadError(Printable(name, 200) + ": " + p.place + ": " + Printable(p.what(), 300));
  } catch (const std::bad_alloc&) {
    throw MachineLoadError(Printable(name, 200) + ": (top level): the description is too large");
  } catch (const std::exception& e) {
    // Anything else the reading ran into still ends as one line about this description.
    throw MachineLoadError(Printable(name, 200) + ": (top level): " + Printable(e.what(), 300));
  }
}

std::unique_ptr<SimMachine> SimMachine::FromFile(const std::string& path) {
  std::string text;
  try {
    text = ReadDescriptionFile(path);
  } catch (const DescriptionProblem& p) {
    throw MachineLoadError(Printable(path, 200) + ": " + p.place + ": " + p.what());
  }
  // Made absolute first because a bare "machine.json" has an empty parent path. The description's
  // own folder then serves as the base directory, not whatever directory is current later.
  const auto parent = std::filesystem::absolute(std::filesystem::path(path)).parent_path();
  return FromJsonText(text, path, parent);
}

const MachineDescription& SimMachine::Description() const { return state_->desc; }

std::optional<std::vector<DeviceInterface>> SimMachine::EnumerateDeviceInterfaces(InterfaceClass cls) {
  std::lock_guard lock(state_->mutex);
  // A declared failure gives nullopt with its error code, while a machine without matching disks
  // gives an empty list and ERROR_SUCCESS. Callers must tell the two apart.
  if (auto e = state_->Failure(state_->desc.failures, "EnumerateDeviceInterfaces")) {
    SetLastError(*e);
    return std::nullopt;
  }
  std::vector<DeviceInterface> out;
  for (std::size_t i = 0; i < state_->desc.disks.size(); ++i) {
    const auto& d = state_->desc.disks[i];
    if (d.interfaceClass == cls && state_->DiskPresent(i)) out.push_back({d.path, d.devInst});
  }
  SetLastError(ERROR_SUCCESS);
  return out;
}

// Tries the path as a disk, then as a volume, then as a file on a volume, and the first form that
// matches decides the outcome. Access, share and flags are ignored. Each failure returns an empty
// handle with the last error set.
FileHandle SimMachine::CreateFile(const std::string& path, std::uint32_t /*access*/, std::uint32_t /*share*/,
                                  std::uint32_t /*flags*/) {
  auto fail = [](std::uint32_t error) {
    SetLastError(error);
    return FileHandle{};
  };
  std::unique_lock lock(state_->mutex);
  auto& s = *state_;
  // A machine-wide failure is looked up with the path before the path is resolved, so it can apply
  // even to a path that names nothing.
  if (auto e = s.Failure(s.desc.failures, "CreateFile", std::nullopt, std::nullopt, &path)) return fail(*e);

  // A device interface path, or \\.\PhysicalDriveN.
  for (std::size_t i = 0; i < s.desc.disks.size(); ++i) {
    const auto& d = s.desc.disks[i];
    // The number is compared as text: "\\.\PhysicalDrive1" matches deviceNumber 1, but
    // "\\.\PhysicalDrive01" does not. Only disks of the Disk interface class can be reached this
    // way; others need their interface path.
    const bool byNumber = path.size() > kPhysicalDrive.size() &&
                          SamePath(path.substr(0, kPhysicalDrive.size()), std::string(kPhysicalDrive)) &&
                          d.interfaceClass == InterfaceClass::Disk &&
                          path.substr(kPhysicalDrive.size()) == std::to_string(d.deviceNumber);
    if (!byNumber && !SamePath(path, d.path)) continue;
    // A matching disk that is absent ends the search, and its absence takes precedence over a
    // failure declared for it.
    if (!s.DiskPresent(i)) return fail(ERROR_FILE_NOT_FOUND);
    if (auto e = s.Failure(d.failures, "CreateFile")) return fail(*e);
    SetLastError(ERROR_SUCCESS);
    return OpenDiskHandle(state_, path, i);
  }

  // A volume, \\.\X:
  if (const char letter = VolumeLetterOf(path)) {
    // Readiness is not checked here, so a volume without a medium can still be opened as a volume,
    // while a file on it fails with ERROR_NOT_READY below. A missing letter also differs: file not
    // found here, path not found for a file.
    const auto v = s.VolumeByLetter(letter);
    if (!v) return fail(ERROR_FILE_NOT_FOUND);
    if (auto e = s.Failure(s.desc.volumes[*v].failures, "CreateFile")) return fail(*e);
    SetLastError(ERROR_SUCCESS);
    return OpenVolumeHandle(state_, path, *v);
  }

  // A file, X:\dir\file.
  if (const char letter = LetterOf(path); letter && path.size() >= 3 && (path[2] == '\\' || path[2] == '/')) {
    const auto v = s.VolumeByLetter(letter);
    if (!v) return fail(ERROR_PATH_NOT_FOUND);
    const auto& volume = s.desc.volumes[*v];
    if (!volume.ready) return fail(ERROR_NOT_READY);
    if (auto e = s.Failure(volume.failures, "CreateFile", std::nullopt, std::nullopt, &path)) return fail(*e);
    // Starts with a usable code, which stands if a path helper returns nothing without setting its
    // own.
    std::uint32_t error = ERROR_FILE_NOT_FOUND;
    // Dropping the two characters of "C:" leaves "\dir\file" to split into parts.
    const auto parts = SplitVolumePath(std::string_view(path).substr(2), error);
    if (!parts) return fail(error);
    // A file may be declared in the description, exist in the volume's host directory, or both.
    // The handle receives whichever are found, and the open fails if neither is.
    const DeclaredFile* declared = FindDeclared(volume, JoinVolumePath(*parts));
    int fd = -1;
    if (!volume.hostDirectory.empty()) {
      const auto host = ConfinedHostPath(volume.hostDirectory, *parts, error);
      if (host) {
        // Read-only; O_NONBLOCK so that a special file cannot hold the caller.
        fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        struct stat st {};
        // The type is read from the open descriptor, so it describes the very object that was
        // opened. Anything but a regular file or directory, such as a pipe, is closed here because
        // no handle owns the descriptor yet.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))) {
          ::close(fd);
          return fail(ERROR_ACCESS_DENIED);
        }
        if (fd < 0) return fail(ERROR_ACCESS_DENIED);
      } else if (error == ERROR_ACCESS_DENIED || !declared) {
        // Access denied is final even for a declared file. With another error a declared file goes
        // on without host bytes, with fd still -1.
        return fail(error);
      }
    }
    // A path without parts, such as "C:\", names the root, which exists but cannot be opened here,
    // hence access denied and not file not found.
    if (fd < 0 && !declared) return fail(parts->empty() ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    SetLastError(ERROR_SUCCESS);
    // Ownership of fd passes to the handle, so it must not be closed here afterwards.
    return OpenHostFileHandle(state_, path, *v, fd, declared);
  }
  return fail(ERROR_FILE_NOT_FOUND);
}

std::uint32_t SimMachine::GetLogicalDrives() {
  std::lock_guard lock(state_->mutex);
  std::uint32_t mask = 0;
  // Bit 0 stands for A, so present volumes C and E give 4 + 16 = 20. The shift relies on letters
  // being upper case A to Z.
  for (std::size_t i = 0; i < state_->desc.volumes.size(); ++i)
    if (state_->VolumePresent(i)) mask |= 1u << (state_->desc.volumes[i].letter - 'A');
  SetLastError(ERROR_SUCCESS);
  return mask;
}

std::uint32_t SimMachine::GetDriveType(const std::string& root) {
  std::lock_guard lock(state_->mutex);
  // An unknown letter is reported through the return value alone; the last error is left as it
  // was.
  const auto v = state_->VolumeByLetter(LetterOf(root));
  return v ? state_->desc.volumes[*v].driveType : DRIVE_NO_ROOT_DIR;
}

// The volume of a root whose file-system services can answer, or null with the last error
// set: no such letter, a declared failure of `service`, no medium, or no file system.
const VolumeSpec* SimMachine::ReadyVolume(const std::string& root, const char* service) {
  // Takes no lock itself, so callers must already hold the mutex. The returned pointer refers into
  // the shared description and is not a copy.
  const auto v = state_->VolumeByLetter(LetterOf(root));
  if (!v) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  const auto& declared = state_->desc.volumes[*v];
  std::optional<std::uint32_t> error;
  // The order sets which error wins: a declared failure hides a missing medium, which in turn
  // hides a missing file system.
  if (auto e = state_->Failure(declared.failures, service)) error = e;
  else if (!declared.ready) error = ERROR_NOT_READY;
  else if (declared.fileSystem.empty()) error = ERROR_UNRECOGNIZED_VOLUME;
  if (error) {
    SetLastError(*error);
    return nullptr;
  }
  return &declared;
}

bool SimMachine::GetVolumeInformation(const std::string& root, VolumeInformation& info) {
  std::lock_guard lock(state_->mutex);
  const VolumeSpec* declared = ReadyVolume(root, "GetVolumeInformation");
  if (!declared) return false;
  info.VolumeName = declared->label;
  info.SerialNumber = declared->serial;
  info.MaxComponentLength = declared->maxComponentLength;
  info.FileSystemFlags = declared->fileSystemFlags;
  info.FileSystemName = declared->fileSystem;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SimMachine::GetDiskFreeSpaceEx(const std::string& root, DiskFreeSpace& space) {
  std::lock_guard lock(state_->mutex);
  const VolumeSpec* declared = ReadyVolume(root, "GetDiskFreeSpaceEx");
  if (!declared) return false;
  // Sizes the description does not give are reported as 0, with success. No quota is modelled, so
  // the bytes available to the caller equal the total free bytes.
  space.TotalBytes = declared->totalBytes.value_or(0);
  space.TotalFreeBytes = declared->freeBytes.value_or(0);
  space.FreeBytesAvailable = space.TotalFreeBytes;
  SetLastError(ERROR_SUCCESS);
  return true;
}

// The declared cluster size and count; free clusters from the free bytes (which the
// description derives from the bitmap unless it gives them).
bool SimMachine::GetDiskFreeSpace(const std::string& root, DiskClusterInfo& info) {
  std::lock_guard lock(state_->mutex);
  const VolumeSpec* declared = ReadyVolume(root, "GetDiskFreeSpaceEx");  // a declared failure of free space fails both forms
  if (!declared) return false;
  // Sectors are fixed at 512 bytes, so a cluster must be a whole number of them. The check also
  // keeps a cluster size of zero away from the division below.
  if (declared->bytesPerCluster < 512 || declared->bytesPerCluster % 512 != 0) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  info.SectorsPerCluster = declared->bytesPerCluster / 512;
  info.BytesPerSector = 512;
  // A negative cluster count is reported as 0.
  info.TotalNumberOfClusters = static_cast<std::uint64_t>(std::max<std::int64_t>(0, declared->totalClusters));
  // Rounds down to whole clusters and never exceeds the total. With 4096-byte clusters, 10,000,000
  // free bytes give 2441 clusters, or 2000 if the volume has only 2000.
  info.NumberOfFreeClusters =
      std::min(declared->freeBytes.value_or(0) / declared->bytesPerCluster, info.TotalNumberOfClusters);
  SetLastError(ERROR_SUCCESS);
  return true;
}

std::string SimMachine::GetWindowsDirectory() { return state_->desc.windowsDirectory; }
std::string SimMachine::GetSystemDirectory() { return state_->desc.systemDirectory; }

std::int32_t SimMachine::GetDriveIconIndex(const std::string& root) {
  std::lock_guard lock(state_->mutex);
  const auto v = state_->VolumeByLetter(LetterOf(root));
  // An unknown letter gets index 0, the same value a volume may declare.
  return v ? state_->desc.volumes[*v].iconIndex : 0;
}

std::optional<std::vector<FindData>> SimMachine::ListDirectory(const std::string& directory) {
  std::lock_guard lock(state_->mutex);
  auto fail = [](std::uint32_t error) -> std::optional<std::vector<FindData>> {
    SetLastError(error);
    return std::nullopt;
  };
  const auto v = state_->VolumeByLetter(LetterOf(directory));
  if (!v) return fail(ERROR_PATH_NOT_FOUND);
  const auto& declared = state_->desc.volumes[*v];
  if (!declared.ready) return fail(ERROR_NOT_READY);
  if (auto e = state_->Failure(declared.failures, "ListDirectory", std::nullopt, std::nullopt, &directory)) return fail(*e);
  std::uint32_t error = 0;
  // A drive letter was found only if the text has at least two characters, so cutting off "X:"
  // stays in range.
  const auto parts = SplitVolumePath(std::string_view(directory).substr(2), error);
  if (!parts) return fail(error);
  auto list = ListVolumeDirectory(declared, *parts, error);
  if (!list) return fail(error);
  // An empty directory is still a successful result: the caller gets an empty list, with
  // ERROR_NO_MORE_FILES as the last error.
  SetLastError(list->empty() ? ERROR_NO_MORE_FILES : ERROR_SUCCESS);
  return list;
}

std::uint32_t SimMachine::GetTickCount() {
  std::lock_guard lock(state_->mutex);
  // Keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days of virtual time.
  // VirtualClock gives the full count.
  return static_cast<std::uint32_t>(state_->clockMs);
}

void SimMachine::Sleep(std::uint32_t milliseconds) {
  std::lock_guard lock(state_->mutex);
  // Returns at once; only the virtual clock moves, so long waits cost no real time.
  state_->clockMs += milliseconds;
}

// Short pauses add up on the virtual clock, a millisecond at a time.
void SimMachine::PauseMicroseconds(std::uint32_t microseconds) {
  std::lock_guard lock(state_->mutex);
  // The remainder is carried over so that short pauses are not lost. With 700 pending, a pause of
  // 2500 makes 3200: the clock gains 3 ms and 200 stay pending.
  const std::uint64_t total = state_->pendingMicroseconds + microseconds;
  state_->clockMs += total / 1000;
  state_->pendingMicroseconds = total % 1000;
}

void SimMachine::Beep(std::uint32_t frequency, std::uint32_t milliseconds) {
  std::lock_guard lock(state_->mutex);
  state_->beeps.emplace_back(frequency, milliseconds);
  state_->clockMs += milliseconds;  // a beep holds the caller for its length
}

bool SimMachine::ShellOpen(const std::string& file) {
  std::lock_guard lock(state_->mutex);
  state_->shellOpens.push_back(file);  // recorded; a simulated machine starts no program
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SimMachine::HasFacility(const std::string& name) {
  const auto& missing = state_->desc.missingFacilities;
  // Facilities are present unless listed as missing, so an unknown name also counts as present.
  // The comparison is exact, including case.
  return std::find(missing.begin(), missing.end(), name) == missing.end();
}

std::vector<std::string> SimMachine::DefragmenterCommand(const std::string& root) {
  std::lock_guard lock(state_->mutex);
  const VolumeSpec* declared = ReadyVolume(root, "DefragmenterCommand");
  if (!declared) return {};
  // A volume without a declared command yields an empty list and ERROR_NOT_SUPPORTED, which
  // separates it from a volume that could not answer.
  if (declared->defragmenter.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return {};
  }
  SetLastError(ERROR_SUCCESS);
  return declared->defragmenter;
}

ConfigRet SimMachine::GetParent(std::uint32_t devInst, std::uint32_t& parent) {
  std::lock_guard lock(state_->mutex);
  // Disks are searched before the other device nodes. A matching disk settles the answer, even
  // when it is absent. On failure, parent is left unchanged.
  for (std::size_t i = 0; i < state_->desc.disks.size(); ++i) {
    const auto& d = state_->desc.disks[i];
    if (d.devInst != devInst) continue;
    if (!state_->DiskPresent(i)) return CR_NO_SUCH_DEVNODE;
    // Zero means that no parent is declared, so a walk up the tree ends here with
    // CR_NO_SUCH_DEVNODE.
    if (d.parentDevInst == 0) return CR_NO_SUCH_DEVNODE;
    parent = d.parentDevInst;
    return CR_SUCCESS;
  }
  for (const auto& n : state_->desc.devices) {
    if (n.devInst != devInst) continue;
    if (n.parent == 0) return CR_NO_SUCH_DEVNODE;
    parent = n.parent;
    return CR_SUCCESS;
  }
  return CR_NO_SUCH_DEVNODE;
}

ConfigRet SimMachine::GetDevNodeStatus(std::uint32_t devInst, DevNodeStatus& status) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < state_->desc.disks.size(); ++i) {
    if (state_->desc.disks[i].devInst != devInst) continue;
    if (!state_->DiskPresent(i)) return CR_NO_SUCH_DEVNODE;
    // Disks declare no status of their own; a present one reports this fixed status and problem 0.
    // Other nodes report their declared values.
    status = {0x0000180A, 0};
    return CR_SUCCESS;
  }
  for (const auto& n : state_->desc.devices) {
    if (n.devInst != devInst) continue;
    status = {n.status, n.problem};
    return CR_SUCCESS;
  }
  return CR_NO_SUCH_DEVNODE;
}

namespace {

// The disks at or below a device node.
bool Below(const MachineDescription& d, std::uint32_t node, std::uint32_t devInst) {
  // Climbs from devInst through its parents until it meets node, so a node counts as below itself.
  // If disk 30 has parent 20 and 20 has parent 10, the walk 30, 20, 10 finds node 10. The limit of
  // 64 steps ends the walk if declared parents form a loop.
  for (int depth = 0; depth < 64 && devInst != 0; ++depth) {
    if (devInst == node) return true;
    std::uint32_t parent = 0;
    for (const auto& disk : d.disks)
      if (disk.devInst == devInst) parent = disk.parentDevInst;
    for (const auto& n : d.devices)
      if (n.devInst == devInst) parent = n.parent;
    devInst = parent;
  }
  return false;
}

}  // namespace

// Works in two stages: under the mutex it picks the answer and removes the disks, then it tells
// the watcher about each removal. The changes and the watcher are copied out so that the callback
// can call the machine again.
EjectResult SimMachine::RequestDeviceEject(std::uint32_t devInst) {
  std::vector<DeviceChange> changes;
  EjectResult result;
  std::function<void(const DeviceChange&)> watcher;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    // Recorded before the node is looked up, so requests for unknown devices appear in Ejects as
    // well.
    s.ejects.push_back({devInst, false});
    const DeviceNodeSpec* node = nullptr;
    for (const auto& n : s.desc.devices)
      if (n.devInst == devInst) node = &n;
    bool isDisk = false;
    for (std::size_t i = 0; i < s.desc.disks.size(); ++i)
      isDisk = isDisk || (s.desc.disks[i].devInst == devInst && s.DiskPresent(i));
    if (!node && !isDisk) {
      result.Result = CR_NO_SUCH_DEVNODE;
      return result;
    }
    result.Result = CR_SUCCESS;
    if (node && !node->eject.empty()) {
      // Answers are used in order and the last one repeats. With a veto followed by a success, the
      // first request is vetoed and the second and later ones succeed. The subtraction relies on
      // the list being non-empty, checked just above.
      auto& used = s.ejectAnswers[devInst];
      const auto& answer = node->eject[std::min(used, node->eject.size() - 1)];
      ++used;
      result.Result = static_cast<ConfigRet>(answer.result);
      result.VetoType = answer.vetoType;
      result.VetoName = answer.vetoName;
      result.Holders = answer.holders;
      result.Unmounted = answer.unmounted;
      result.StillMounted = answer.stillMounted;
    }
    // Removal needs both a success code and no veto type; a success code that carries a veto
    // leaves the disks in place.
    if (result.Result == CR_SUCCESS && result.VetoType == 0) {
      // The device and everything below it is gone: disks, and with them their volumes.
      for (std::size_t i = 0; i < s.desc.disks.size(); ++i)
        if (s.DiskPresent(i) && Below(s.desc, devInst, s.desc.disks[i].devInst)) {
          // Roots of the disk's volumes are added after those the declared answer already listed.
          for (const auto& v : s.desc.volumes)
            if (v.disk == i) result.Unmounted.push_back(RootOf(v.letter));
          changes.push_back(s.SetDiskPresent(i, false));
        }
      result.PoweredOff = "device " + std::to_string(devInst);
      // Copied only when the eject goes through, so a refused one notifies nobody.
      watcher = s.watcher;
    }
  }
  if (watcher)
    for (const auto& c : changes) watcher(c);
  return result;
}

// Gives the same answers and has the same effects as an eject, using up the same list of declared
// answers; only the record differs.
EjectResult SimMachine::QueryAndRemoveSubTree(std::uint32_t devInst) {
  auto result = RequestDeviceEject(devInst);
  // Locked only now because RequestDeviceEject takes the mutex itself.
  std::lock_guard lock(state_->mutex);
  if (!state_->ejects.empty()) state_->ejects.back().subtree = true;
  return result;
}

void SimMachine::WatchDeviceChanges(std::function<void(const DeviceChange&)> callback) {
  std::lock_guard lock(state_->mutex);
  // There is one watcher: a new callback replaces the earlier one, and an empty function stops the
  // notices.
  state_->watcher = std::move(callback);
}

// Returns a reference to the live list, so ClearRequests also empties what a caller sees through
// it. Copy the list to keep it.
const std::vector<RecordedRequest>& SimMachine::Requests() const { return state_->requests; }

void SimMachine::ClearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
  // The count of dropped requests belongs to the list just cleared, so both start again together.
  state_->droppedRequests = 0;
}

std::uint64_t SimMachine::DroppedRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->droppedRequests;
}

std::vector<std::string> SimMachine::ShellOpens() const {
  std::lock_guard lock(state_->mutex);
  return state_->shellOpens;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> SimMachine::Beeps() const {
  std::lock_guard lock(state_->mutex);
  return state_->beeps;
}

std::vector<RecordedEject> SimMachine::Ejects() const {
  std::lock_guard lock(state_->mutex);
  return state_->ejects;
}

// Applies the next declared event, in the order of the description, and returns false once none is
// left. Nothing fires by itself as the virtual clock advances; the caller has to step through the
// events.
bool SimMachine::FireNextEvent() {
  DeviceChange change;
  std::function<void(const DeviceChange&)> watcher;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.nextEvent >= s.desc.events.size()) return false;
    const auto& e = s.desc.events[s.nextEvent++];
    const bool arrive = e.kind == DeviceChangeKind::Arrival;
    if (e.target == EventTarget::Disk) {
      // A disk event goes through SetDiskPresent, as an eject does, and that call also supplies
      // the change to report.
      change = s.SetDiskPresent(e.index, arrive);
    } else {
      // Only this volume's own flag changes, and the watcher receives its letter with a colon,
      // such as "E:".
      s.volumes[e.index].present = arrive;
      change = {e.kind, std::string(1, s.desc.volumes[e.index].letter) + ":"};
    }
    watcher = s.watcher;
  }
  if (watcher) watcher(change);  // outside the lock: the watcher may ask the machine things
  return true;
}

std::size_t SimMachine::PendingEvents() const {
  std::lock_guard lock(state_->mutex);
  return state_->desc.events.size() - state_->nextEvent;
}

std::uint64_t SimMachine::VirtualClock() const {
  std::lock_guard lock(state_->mutex);
  return state_->clockMs;
}

}  // namespace platform::sim

namespace platform {

std::unique_ptr<Machine> LoadSimulatedMachine(const std::string& file) { return sim::SimMachine::FromFile(file); }

// "demo" stands in for the file name in error messages. No base directory is passed, so the
// current one applies.
std::unique_ptr<Machine> LoadDemoMachine() { return sim::SimMachine::FromJsonText(sim::kDemoMachineText, "demo"); }

}  // namespace platform
