#pragma once
// The ATA side of a simulated drive: SMART_GET_VERSION, SMART_SEND_DRIVE_COMMAND,
// SMART_RCV_DRIVE_DATA and IOCTL_IDE_PASS_THROUGH, answered from its AtaSpec. The drive
// runs only commands that read: IDENTIFY (DEVICE, PACKET DEVICE), CHECK POWER MODE and
// the SMART sub-commands that read or switch features; anything else is aborted.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/sim/machine_description.h"

namespace platform::sim {

[[nodiscard]] bool IsAtaControlCode(std::uint32_t code);

// The command and features registers a request carries, for failure rules.
struct AtaRegisterPick {
  std::optional<std::uint8_t> command;
  std::optional<std::uint8_t> features;
};
[[nodiscard]] AtaRegisterPick PickRegisters(std::uint32_t code, std::span<const std::uint8_t> in);

// Answers one of the four ATA requests. `ata` is null for a drive without ATA (the request
// is then an invalid function). Returns false with `error` set when the request fails.
[[nodiscard]] bool AnswerAtaRequest(const AtaSpec* ata, bool& smartEnabled, std::uint32_t code,
                                    std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    std::uint32_t& returned, std::uint32_t& error);

}  // namespace platform::sim
