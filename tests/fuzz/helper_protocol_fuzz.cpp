// libFuzzer target for the helper's message reader: the input is a stream of messages as
// a caller could send them. Whatever arrives, the helper must open only paths it
// enumerated and let only allowed requests reach a device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "../helper/fake_machine.h"
#include "platform/remote/helper_server.h"
#include "platform/remote/protocol.h"

namespace {

bool Enumerated(const std::string& path) {
  return path == helper_test::kDisk0 || path == helper_test::kDisk1 || path == "\\\\.\\C:" || path == "\\\\.\\E:";
}

bool AllowedAtaCommand(std::uint8_t command) {
  return command == 0xEC || command == 0xA1 || command == 0xE5 || command == 0xB0;
}

void CheckWhatReachedTheMachine(const helper_test::FakeMachine& machine) {
  for (const auto& path : machine.opened) {
    if (!Enumerated(path)) std::abort();
  }
  for (const auto& call : machine.calls) {
    switch (call.Code) {
      case platform::FSCTL_MOVE_FILE:
      case platform::FSCTL_GET_VOLUME_BITMAP: std::abort();
      case platform::SMART_RCV_DRIVE_DATA:
      case platform::SMART_SEND_DRIVE_COMMAND:
        if (call.In.size() < 32 || !AllowedAtaCommand(call.In[4 + 6])) std::abort();
        break;
      case platform::IOCTL_IDE_PASS_THROUGH:
        if (call.In.size() < 12 || !AllowedAtaCommand(call.In[6])) std::abort();
        break;
      case platform::IOCTL_SCSI_PASS_THROUGH:
        if (call.In.size() < 44 || call.In[28] != 0x12) std::abort();
        break;
      default: break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::remote;
  helper_test::FakeMachine machine;
  HelperServer server(machine, helper_test::FileOpener("/dev/null"),
                      [](char letter) -> std::optional<std::string> {
                        if (letter == 'C') return std::string("/");
                        return std::nullopt;
                      });
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= kHeaderSize) {
    Header header;
    if (ParseHeader(rest.first<kHeaderSize>(), header) != HeaderStatus::Ok) break;
    rest = rest.subspan(kHeaderSize);
    if (header.Length > rest.size()) break;  // truncated: the helper stops here too
    auto reply = server.Handle(header.Type, rest.first(header.Length));
    rest = rest.subspan(header.Length);
    if (reply.Payload.size() > kMaxPayload) std::abort();
  }
  CheckWhatReachedTheMachine(machine);
  return 0;
}
