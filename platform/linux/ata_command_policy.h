#pragma once
// The ATA and SCSI commands drvprobe may send to a drive, as one table. Everything else is
// refused with ERROR_ACCESS_DENIED before it reaches the device: these commands read
// identity, SMART data and power state and change nothing on the medium. The privileged
// helper applies the same policy to its callers.
#include <cstdint>

#include "platform/layouts.h"

namespace platform::linux_backend {

struct AllowedAtaCommand {
  std::uint8_t Command;
  std::uint8_t Feature;  // kAnyFeature: the command has no sub-commands
  bool ReadsBlock;       // transfers one 512-byte block from the drive
  bool AnswersInRegisters;  // its result is in the registers after the command
  const char* Name;
};
constexpr std::uint8_t kAnyFeature = 0xFF;  // no SMART sub-command is 0xFF

// The table entry for a register set, or nullptr when the command may not be sent.
[[nodiscard]] const AllowedAtaCommand* FindAllowedAtaCommand(const IdeRegs& regs);
[[nodiscard]] inline bool IsAtaCommandAllowed(const IdeRegs& regs) { return FindAllowedAtaCommand(regs) != nullptr; }

// SCSI commands the SCSI pass-through may carry (a generic pass-through would let an ATA
// PASS-THROUGH or a WRITE past the ATA policy).
[[nodiscard]] bool IsScsiCommandAllowed(std::uint8_t opcode);

}  // namespace platform::linux_backend
