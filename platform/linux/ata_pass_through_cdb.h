#pragma once
// SAT ATA PASS-THROUGH (16): the CDB that carries an ATA register set, and the registers
// the drive returns in the sense data when CK_COND is set.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/layouts.h"

namespace platform::linux_backend {

enum class AtaProtocol : std::uint8_t { NonData = 3, PioDataIn = 4 };

// The CDB for one register set: protocol PIO data-in reads `count` 512-byte blocks as given
// by the sector count register (T_LENGTH = sector count, BYT_BLOK, T_DIR from the device);
// non-data moves nothing. CK_COND asks for the registers after the command.
[[nodiscard]] std::array<std::uint8_t, 16> BuildAtaPassThrough16(const IdeRegs& regs, AtaProtocol protocol,
                                                                 bool checkCondition);

// The registers after the command, in the IDEREGS order (error in the features slot,
// status in the command slot), from fixed or descriptor format sense data.
[[nodiscard]] std::optional<IdeRegs> ParseAtaReturn(std::span<const std::uint8_t> sense);

struct SenseSummary {
  std::uint8_t Key = 0;
  std::uint8_t Asc = 0;
  std::uint8_t Ascq = 0;
};
// Sense key and additional sense code of fixed or descriptor format sense data.
[[nodiscard]] std::optional<SenseSummary> ParseSenseSummary(std::span<const std::uint8_t> sense);

constexpr std::uint8_t kSenseIllegalRequest = 0x05;
constexpr std::uint8_t kAtaStatusError = 0x01;

}  // namespace platform::linux_backend
