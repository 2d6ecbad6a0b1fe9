/*
 * Answers requests by decoding the whole payload, running the operation on one Machine and writing
 * a reply whose field order is fixed by its type. Serve reads messages in turn and gives them to
 * Handle, which picks the method. The methods share state: Enumerate and successful GetParent
 * requests record the device instances that DeviceTree and Eject later demand, and Open stores the
 * handles that Control and Close look up. An operation that fails still gets a normal reply with
 * an error code in it; the Refused type is for requests that cannot be decoded or have an unknown
 * type.
 */
#include "platform/remote/helper_server.h"

#include <unistd.h>

#include "platform/errors.h"
#include "platform/remote/request_policy.h"

namespace platform::remote {

namespace {

constexpr std::uint32_t kErrorTooManyOpenFiles = 4;

HelperServer::Reply Answer(MessageType request, const PayloadWriter& w) {
  return {ReplyTypeOf(request), w.Bytes(), {}};
}

// The Refused type does not say which request it answers, so the caller can match it only by the
// order of answers.
HelperServer::Reply Refuse(std::uint32_t error) {
  PayloadWriter w;
  w.U32(error);
  return {static_cast<std::uint16_t>(MessageType::Refused), w.Bytes(), {}};
}

HelperServer::Reply Malformed() { return Refuse(ERROR_INVALID_PARAMETER); }

std::uint32_t FailureCode() {
  // Handle clears the last error before dispatching, so zero here means that nothing set a reason.
  // ERROR_GEN_FAILURE then keeps a failed operation from being reported with a success code.
  const auto e = GetLastError();
  return e == ERROR_SUCCESS ? ERROR_GEN_FAILURE : e;
}

}  // namespace

HelperServer::Reply HelperServer::Handle(std::uint16_t type, std::span<const std::uint8_t> payload) {
  PayloadReader in(payload);
  // Without this, FailureCode could report an error left behind by an earlier request.
  SetLastError(ERROR_SUCCESS);
  switch (static_cast<MessageType>(type)) {
    case MessageType::Hello: {
      if (!in.Finish()) return Malformed();
      PayloadWriter w;
      w.U32(static_cast<std::uint32_t>(::getpid()));
      return Answer(MessageType::Hello, w);
    }
    case MessageType::Enumerate: return Enumerate(in);
    case MessageType::LogicalDrives:
    case MessageType::WindowsDirectory:
    case MessageType::SystemDirectory: {
      if (!in.Finish()) return Malformed();
      PayloadWriter w;
      const auto t = static_cast<MessageType>(type);
      if (t == MessageType::LogicalDrives) w.U32(machine_.GetLogicalDrives());
      if (t == MessageType::WindowsDirectory) w.Text(machine_.GetWindowsDirectory());
      if (t == MessageType::SystemDirectory) w.Text(machine_.GetSystemDirectory());
      return Answer(t, w);
    }
    case MessageType::DriveType:
    case MessageType::VolumeInformation:
    case MessageType::DiskFreeSpace:
    case MessageType::DriveIconIndex:
    case MessageType::MountPoint: return LetterRequest(static_cast<MessageType>(type), in);
    case MessageType::Open: return Open(in);
    case MessageType::Control: return Control(in);
    case MessageType::Close: return Close(in);
    case MessageType::GetParent:
    case MessageType::DevNodeStatus: return DeviceTree(static_cast<MessageType>(type), in);
    case MessageType::Eject: return Eject(in);
    default: return Refuse(ERROR_INVALID_FUNCTION);
  }
}

HelperServer::Reply HelperServer::Enumerate(PayloadReader& in) {
  std::uint8_t cls = 0;
  if (!in.U8(cls) || !in.Finish() || cls > 1) return Malformed();
  const auto found = machine_.EnumerateDeviceInterfaces(cls == 0 ? InterfaceClass::Disk : InterfaceClass::CdRom);
  PayloadWriter w;
  if (!found) {
    w.U8(0).U32(FailureCode()).U32(0);
    return Answer(MessageType::Enumerate, w);
  }
  const auto count = std::min<std::size_t>(found->size(), kMaxInterfaces);
  w.U8(1).U32(ERROR_SUCCESS).U32(static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    w.Text((*found)[i].DevicePath).U32((*found)[i].DevInst);
    // Only entries that are sent get recorded. With 300 devices found, the last 44 are dropped,
    // and a GetParent or Eject for one of them gets CR_NO_SUCH_DEVNODE unless it became known
    // another way.
    knownDevInsts_.insert((*found)[i].DevInst);
    listedDisks_.insert((*found)[i].DevInst);
    enumeratedPaths_.insert((*found)[i].DevicePath);
  }
  return Answer(MessageType::Enumerate, w);
}

HelperServer::Reply HelperServer::LetterRequest(MessageType type, PayloadReader& in) {
  std::uint8_t letter = 0;
  if (!in.U8(letter) || !in.Finish() || !IsDriveLetter(letter)) return Malformed();
  const std::string root = RootOf(static_cast<char>(letter));
  PayloadWriter w;
  switch (type) {
    case MessageType::DriveType: w.U32(machine_.GetDriveType(root)); break;
    case MessageType::DriveIconIndex: w.I32(machine_.GetDriveIconIndex(root)); break;
    case MessageType::MountPoint: {
      const auto directory = mountPoints_ ? mountPoints_(static_cast<char>(letter)) : std::nullopt;
      // Must come before FailureCode below, so that a server built without a resolver reports this
      // error and not the general one.
      if (!mountPoints_) SetLastError(ERROR_INVALID_FUNCTION);
      w.U8(directory ? 1 : 0).U32(directory ? ERROR_SUCCESS : FailureCode()).Text(directory.value_or(""));
      break;
    }
    case MessageType::VolumeInformation: {
      VolumeInformation info;
      const bool ok = machine_.GetVolumeInformation(root, info);
      // A failure has no shorter layout: the fields below are written either way, and the caller
      // tells from the first byte whether they count.
      w.U8(ok ? 1 : 0).U32(ok ? ERROR_SUCCESS : FailureCode());
      w.Text(info.VolumeName).U32(info.SerialNumber).U32(info.MaxComponentLength).U32(info.FileSystemFlags);
      w.Text(info.FileSystemName);
      break;
    }
    // Handle routes five types here and the other four have their own case, so this is
    // DiskFreeSpace.
    default: {
      DiskFreeSpace space;
      const bool ok = machine_.GetDiskFreeSpaceEx(root, space);
      w.U8(ok ? 1 : 0).U32(ok ? ERROR_SUCCESS : FailureCode());
      w.U64(space.FreeBytesAvailable).U64(space.TotalBytes).U64(space.TotalFreeBytes);
      break;
    }
  }
  return Answer(type, w);
}

bool HelperServer::IsEnumeratedPath(const std::string& path) {
  // A volume path of a letter the machine has.
  if (path.size() == 6 && path.rfind("\\\\.\\", 0) == 0 && path[5] == ':') {
    const char letter = path[4];
    // For "\\.\C:" the letter is at index 4 and the mask is shifted by 'C' - 'A' = 2. The range
    // check has to come first, since it keeps the shift between 0 and 25.
    return IsDriveLetter(static_cast<std::uint8_t>(letter)) &&
           (machine_.GetLogicalDrives() >> (letter - 'A') & 1) != 0 && path == VolumePathOf(letter);
  }
  // A device interface path this server has enumerated: in its last answer (as the
  // backend itself opens from its last enumeration), else in a fresh enumeration.
  if (enumeratedPaths_.count(path) != 0) return true;
  // Asking again lets a device that appeared after the caller's last Enumerate be opened; a class
  // that fails is skipped. Only paths are recorded here, not device instances, so this does not
  // make the device known to DeviceTree or Eject.
  for (auto cls : {InterfaceClass::Disk, InterfaceClass::CdRom}) {
    const auto found = machine_.EnumerateDeviceInterfaces(cls);
    if (!found) continue;
    for (const auto& i : *found) enumeratedPaths_.insert(i.DevicePath);
  }
  return enumeratedPaths_.count(path) != 0;
}

HelperServer::Reply HelperServer::Open(PayloadReader& in) {
  std::string path;
  if (!in.Text(path) || !in.Finish()) return Malformed();
  PayloadWriter w;
  // Writes every field of an Open reply with handle 0, which is never given out, and the same
  // error for the handle and the descriptor.
  auto fail = [&](std::uint32_t error) {
    w.U8(0).U32(error).U32(0).U8(0).U32(error).Text("").U64(0).U8(0).Text("").U32(0);
    return Answer(MessageType::Open, w);
  };
  if (handles_.size() >= kMaxOpenHandles) return fail(kErrorTooManyOpenFiles);
  // Nothing is opened on the caller's word: only paths this machine names itself.
  if (path.empty() || !IsEnumeratedPath(path)) return fail(ERROR_ACCESS_DENIED);
  FileHandle file = machine_.CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_NO_BUFFERING);
  if (!file) return fail(FailureCode());
  // From here on the last error describes the descriptor alone; anything CreateFile left behind
  // must not show up as the descriptor's error.
  SetLastError(ERROR_SUCCESS);
  if (!opener_) SetLastError(ERROR_INVALID_FUNCTION);
  PassedDescriptor passed = opener_ ? opener_(path, *file) : PassedDescriptor{};
  // A drive without a medium may still answer control requests; its reads then fail
  // with the reason the descriptor could not be made.
  const bool has = passed.Fd.Valid();
  const std::uint32_t descriptorError = has ? ERROR_SUCCESS : FailureCode();
  // Numbers start at 1 and skip 0 when the counter wraps, so 0 stays free to mean no handle.
  const std::uint32_t handle = nextHandle_++;
  if (nextHandle_ == 0) nextHandle_ = 1;
  handles_[handle] = std::move(file);
  w.U8(1).U32(ERROR_SUCCESS).U32(handle).U8(has ? 1 : 0).U32(descriptorError);
  w.Text(passed.DiskSysDir).U64(passed.DiskDev).U8(passed.Loop ? 1 : 0).Text(passed.StatDir).U32(passed.DeviceNumber);
  Reply reply = Answer(MessageType::Open, w);
  reply.Descriptor = std::move(passed.Fd);
  return reply;
}

HelperServer::Reply HelperServer::Control(PayloadReader& in) {
  std::uint32_t handle = 0, code = 0;
  std::vector<std::uint8_t> request, answer;
  // The second blob is the caller's output buffer: its length sets how much room the device
  // request has, and its bytes are passed in as the buffer's first contents. On failure before the
  // device call it is echoed unchanged.
  if (!in.U32(handle) || !in.U32(code) || !in.Blob(request) || !in.Blob(answer) || !in.Finish()) return Malformed();
  PayloadWriter w;
  auto fail = [&](std::uint32_t error) {
    w.U8(0).U32(error).U32(0).Blob(answer);
    return Answer(MessageType::Control, w);
  };
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return fail(ERROR_INVALID_HANDLE);
  // Runs before the device sees anything, and a refusal is sent as an ordinary Control failure
  // carrying the policy's error code.
  if (const auto refusal = CheckControlRequest(code, request); refusal != ERROR_SUCCESS) return fail(refusal);
  std::uint32_t returned = 0;
  const bool ok = it->second->DeviceIoControl(code, request, answer, returned);
  const std::uint32_t error = ok ? ERROR_SUCCESS : FailureCode();
  // The returned count never exceeds the bytes that follow it: 32 reported for a 24-byte buffer is
  // sent as 24.
  w.U8(ok ? 1 : 0).U32(error).U32(std::min<std::uint32_t>(returned, static_cast<std::uint32_t>(answer.size())));
  w.Blob(answer);
  return Answer(MessageType::Control, w);
}

HelperServer::Reply HelperServer::Close(PayloadReader& in) {
  std::uint32_t handle = 0;
  if (!in.U32(handle) || !in.Finish()) return Malformed();
  // An unknown or already closed handle erases nothing and gets the same empty reply, so closing
  // twice is harmless.
  handles_.erase(handle);
  return Answer(MessageType::Close, PayloadWriter{});
}

HelperServer::Reply HelperServer::DeviceTree(MessageType type, PayloadReader& in) {
  std::uint32_t devInst = 0;
  if (!in.U32(devInst) || !in.Finish()) return Malformed();
  PayloadWriter w;
  // Only instances named in earlier answers reach the machine. The reply keeps its type's length:
  // two numbers for GetParent, three for DevNodeStatus.
  if (knownDevInsts_.count(devInst) == 0) {
    w.U32(CR_NO_SUCH_DEVNODE).U32(0);
    if (type == MessageType::DevNodeStatus) w.U32(0);
    return Answer(type, w);
  }
  if (type == MessageType::GetParent) {
    std::uint32_t parent = 0;
    const ConfigRet result = machine_.GetParent(devInst, parent);
    // This lets a caller climb the tree one step per request, starting from an enumerated device.
    if (result == CR_SUCCESS) knownDevInsts_.insert(parent);
    // Only the node directly above a listed device is added. If listed device 7 has parent 5 and 5
    // has parent 3, asking for both makes 5 and 3 known, but only 5 joins diskParents_, which
    // MayEject consults.
    if (result == CR_SUCCESS && listedDisks_.count(devInst) != 0) diskParents_.insert(parent);
    w.U32(result).U32(parent);
  } else {
    DevNodeStatus status;
    const ConfigRet result = machine_.GetDevNodeStatus(devInst, status);
    w.U32(result).U32(status.Status).U32(status.ProblemNumber);
  }
  return Answer(type, w);
}

HelperServer::Reply HelperServer::Eject(PayloadReader& in) {
  std::uint32_t devInst = 0;
  if (!in.U32(devInst) || !in.Finish()) return Malformed();
  EjectResult result;
  // An unknown instance looks as if it did not exist, while a known one that MayEject rejects is
  // reported as vetoed. Neither reaches RequestDeviceEject.
  if (knownDevInsts_.count(devInst) == 0) {
    result.Result = CR_NO_SUCH_DEVNODE;
  } else if (!MayEject(devInst, listedDisks_, diskParents_)) {
    result.VetoType = PNP_VetoIllegalDeviceRequest;
  } else {
    result = machine_.RequestDeviceEject(devInst);
  }
  PayloadWriter w;
  WriteEjectResult(w, result);
  return Answer(MessageType::Eject, w);
}

int HelperServer::Serve(int socket) {
  for (;;) {
    Message request;
    // Descriptors sent by the caller are closed on arrival. After a bad header the start of the
    // next message is unknown, so the caller gets one last refusal and the loop ends.
    switch (ReceiveMessage(socket, request, /*acceptDescriptor=*/false)) {
      case ReceiveStatus::Ok: break;
      case ReceiveStatus::Closed: return 0;
      case ReceiveStatus::BadHeader: {
        const Reply refusal = Refuse(ERROR_NOT_SUPPORTED);
        (void)SendMessage(socket, refusal.Type, refusal.Payload);
        return 1;
      }
      default: return 1;
    }
    // The reply owns the passed descriptor until the send is over, so it must outlive the
    // SendMessage call.
    const Reply reply = Handle(request.Type, request.Payload);
    if (!SendMessage(socket, reply.Type, reply.Payload, reply.Descriptor.Get())) return 1;
  }
}

}  // namespace platform::remote
