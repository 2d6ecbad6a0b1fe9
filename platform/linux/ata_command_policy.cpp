/*
 * Matches ATA register sets and SCSI opcodes against fixed lists, so a command that has no entry
 * is refused.
 */
#include "platform/linux/ata_command_policy.h"

#include <array>

namespace platform::linux_backend {

namespace {

constexpr std::uint8_t kSmartCommand = 0xB0;

// The flags are ReadsBlock, then AnswersInRegisters. A SMART row matches by feature as well as
// command, so each permitted sub-command needs its own row.
constexpr std::array<AllowedAtaCommand, 8> kAllowedAtaCommands = {{
    {0xEC, kAnyFeature, true, false, "IDENTIFY DEVICE"},
    {0xA1, kAnyFeature, true, false, "IDENTIFY PACKET DEVICE"},
    {0xE5, kAnyFeature, false, true, "CHECK POWER MODE"},
    {0xB0, 0xD0, true, false, "SMART READ DATA"},
    {0xB0, 0xD1, true, false, "SMART READ ATTRIBUTE THRESHOLDS"},
    {0xB0, 0xD5, true, false, "SMART READ LOG"},
    {0xB0, 0xD8, false, false, "SMART ENABLE OPERATIONS"},
    {0xB0, 0xDA, false, true, "SMART RETURN STATUS"},
}};

constexpr std::array<std::uint8_t, 1> kAllowedScsiCommands = {
    0x12,  // INQUIRY
};

}  // namespace

const AllowedAtaCommand* FindAllowedAtaCommand(const IdeRegs& regs) {
  // SMART commands carry their key in the LBA registers; without it a drive rejects them.
  if (regs.bCommandReg == kSmartCommand && (regs.bCylLowReg != 0x4F || regs.bCylHighReg != 0xC2)) return nullptr;
  // Command 0xB0 with feature 0xD4 matches no row and gives nullptr, while 0xEC matches whatever
  // the feature register holds. The returned pointer stays valid because the table is static.
  for (const auto& c : kAllowedAtaCommands)
    if (c.Command == regs.bCommandReg && (c.Feature == kAnyFeature || c.Feature == regs.bFeaturesReg)) return &c;
  return nullptr;
}

bool IsScsiCommandAllowed(std::uint8_t opcode) {
  for (auto c : kAllowedScsiCommands)
    if (c == opcode) return true;
  return false;
}

}  // namespace platform::linux_backend
