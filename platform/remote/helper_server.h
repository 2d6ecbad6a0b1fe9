#pragma once
// The privileged side of the protocol: answers one caller's requests from a machine
// (the Linux backend in drvprobe-helper), opening only device and volume paths that it
// enumerated itself, handing out read-only descriptors, and forwarding only the control
// requests that request_policy.h allows.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/remote/protocol.h"

namespace platform::remote {

// A read-only O_DIRECT descriptor for the caller, with the disk it belongs to, so the
// caller can tell a medium error from a disk that went away.
struct PassedDescriptor {
  UniqueFd Fd;
  std::string DiskSysDir;  // "/sys/block/sda"
  std::uint64_t DiskDev = 0;
  bool Loop = false;
  // The block layer's counters of what was opened, which anyone may read: the caller
  // answers the performance request from them without a round trip to the helper.
  std::string StatDir;  // "/sys/block/sda" or a partition's directory
  std::uint32_t DeviceNumber = 0;
};

// Makes the descriptor of a path that the server has checked and that `opened` (the
// machine's own handle of it) refers to; an invalid Fd with the last error set when none
// can be made.
using DescriptorOpener = std::function<PassedDescriptor(const std::string& path, File& opened)>;

// The directory where a letter's volume is mounted, so the caller can serve the user's
// own files there with the user's rights; nullopt with the last error set when none.
using MountPointResolver = std::function<std::optional<std::string>(char letter)>;

class HelperServer {
 public:
  static constexpr std::size_t kMaxOpenHandles = 64;

  HelperServer(Machine& machine, DescriptorOpener opener, MountPointResolver mountPoints = {})
      : machine_(machine), opener_(std::move(opener)), mountPoints_(std::move(mountPoints)) {}

  struct Reply {
    std::uint16_t Type = 0;
    std::vector<std::uint8_t> Payload;
    UniqueFd Descriptor;
  };

  // Answers one request. Malformed or unknown requests get a Refused answer.
  [[nodiscard]] Reply Handle(std::uint16_t type, std::span<const std::uint8_t> payload);

  // Serves the caller on `socket` until it closes it. Returns 0 after an orderly close,
  // 1 when the caller broke the protocol (the server then stops: the stream cannot be
  // trusted any more) or the socket failed.
  [[nodiscard]] int Serve(int socket);

  [[nodiscard]] std::size_t OpenHandles() const { return handles_.size(); }

 private:
  Reply Enumerate(PayloadReader& in);
  Reply LetterRequest(MessageType type, PayloadReader& in);
  Reply Open(PayloadReader& in);
  Reply Control(PayloadReader& in);
  Reply Close(PayloadReader& in);
  Reply DeviceTree(MessageType type, PayloadReader& in);
  Reply Eject(PayloadReader& in);
  [[nodiscard]] bool IsEnumeratedPath(const std::string& path);

  Machine& machine_;
  DescriptorOpener opener_;
  MountPointResolver mountPoints_;
  std::map<std::uint32_t, FileHandle> handles_;
  std::uint32_t nextHandle_ = 1;
  std::set<std::uint32_t> knownDevInsts_;  // device instances this server has named
  std::set<std::uint32_t> listedDisks_;    // disks it enumerated: the only ones it removes,
  std::set<std::uint32_t> diskParents_;    // with the nodes right above them it named
  std::set<std::string> enumeratedPaths_;  // device paths this server has named (bounded by
                                           // the devices the machine ever had)
};

}  // namespace platform::remote
