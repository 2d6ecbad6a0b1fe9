/*
 * Packs an ATA register set into a 16-byte SCSI command and unpacks what comes back in the sense
 * data. BuildAtaPassThrough16 makes the command; after it has run, ParseAtaReturn recovers the
 * drive's registers and ParseSenseSummary the key and codes. Both parsers pick the layout from the
 * response code in byte 0 and give nullopt when the data is too short or of another format.
 */
#include "platform/linux/ata_pass_through_cdb.h"

#include <algorithm>

namespace platform::linux_backend {

namespace {
constexpr std::uint8_t kAtaPassThrough16 = 0x85;
constexpr std::uint8_t kCkCond = 0x20;
constexpr std::uint8_t kTDirFromDevice = 0x08;
constexpr std::uint8_t kBytBlock = 0x04;
constexpr std::uint8_t kTLengthInSectorCount = 0x02;
constexpr std::uint8_t kAtaReturnDescriptor = 0x09;
}  // namespace

std::array<std::uint8_t, 16> BuildAtaPassThrough16(const IdeRegs& regs, AtaProtocol protocol, bool checkCondition) {
  std::array<std::uint8_t, 16> cdb{};
  cdb[0] = kAtaPassThrough16;
  // The protocol sits above bit 0: NonData 3 becomes 0x06, PioDataIn 4 becomes 0x08.
  cdb[1] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(protocol) << 1);  // EXTEND 0: 28-bit command
  std::uint8_t flags = checkCondition ? kCkCond : 0;
  // With checkCondition this makes 0x20 | 0x08 | 0x04 | 0x02 = 0x2E; a non-data command carries at
  // most 0x20.
  if (protocol == AtaProtocol::PioDataIn) flags |= kTDirFromDevice | kBytBlock | kTLengthInSectorCount;
  cdb[2] = flags;
  cdb[4] = regs.bFeaturesReg;
  cdb[6] = regs.bSectorCountReg;
  cdb[8] = regs.bSectorNumberReg;
  cdb[10] = regs.bCylLowReg;
  cdb[12] = regs.bCylHighReg;
  cdb[13] = regs.bDriveHeadReg;
  cdb[14] = regs.bCommandReg;
  return cdb;
}

std::optional<IdeRegs> ParseAtaReturn(std::span<const std::uint8_t> sense) {
  if (sense.size() < 8) return std::nullopt;
  // The mask drops the top bit, so 0xF0 reads as 0x70.
  const std::uint8_t response = sense[0] & 0x7F;
  if (response == 0x72 || response == 0x73) {
    // Descriptor format: walk the descriptors for the ATA Status Return descriptor.
    const std::size_t end = std::min<std::size_t>(sense.size(), 8 + static_cast<std::size_t>(sense[7]));
    // Byte 7 counts the bytes after the 8-byte header: with 14 there, the end is 22 and a 14-byte
    // descriptor at 8 just fits. Each step is at least 2 bytes, so the walk ends even when a
    // length is zero.
    for (std::size_t at = 8; at + 2 <= end;) {
      const std::size_t length = 2 + static_cast<std::size_t>(sense[at + 1]);
      if (sense[at] == kAtaReturnDescriptor && sense[at + 1] >= 12 && at + 14 <= end) {
        // The bytes skipped between these hold the high halves used by 48-bit commands.
        IdeRegs r{};
        r.bFeaturesReg = sense[at + 3];      // error
        r.bSectorCountReg = sense[at + 5];   // count (7:0)
        r.bSectorNumberReg = sense[at + 7];  // LBA (7:0)
        r.bCylLowReg = sense[at + 9];        // LBA (15:8)
        r.bCylHighReg = sense[at + 11];      // LBA (23:16)
        r.bDriveHeadReg = sense[at + 12];
        r.bCommandReg = sense[at + 13];  // status
        return r;
      }
      at += length;
    }
    return std::nullopt;
  }
  if (response == 0x70 || response == 0x71) {
    // Fixed format carries the registers only with "ATA PASS-THROUGH INFORMATION AVAILABLE".
    if (sense.size() < 14 || sense[12] != 0x00 || sense[13] != 0x1D) return std::nullopt;
    IdeRegs r{};
    r.bFeaturesReg = sense[3];     // error
    r.bCommandReg = sense[4];      // status
    r.bDriveHeadReg = sense[5];    // device
    r.bSectorCountReg = sense[6];  // count (7:0)
    r.bSectorNumberReg = sense[9];
    r.bCylLowReg = sense[10];
    r.bCylHighReg = sense[11];
    return r;
  }
  return std::nullopt;
}

std::optional<SenseSummary> ParseSenseSummary(std::span<const std::uint8_t> sense) {
  if (sense.size() < 4) return std::nullopt;
  const std::uint8_t response = sense[0] & 0x7F;
  if (response == 0x72 || response == 0x73) return SenseSummary{static_cast<std::uint8_t>(sense[1] & 0x0F), sense[2], sense[3]};
  // Fixed format keeps its codes in bytes 12 and 13, hence 14 bytes; descriptor format needs only
  // the first 4.
  if ((response == 0x70 || response == 0x71) && sense.size() >= 14)
    return SenseSummary{static_cast<std::uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
  return std::nullopt;
}

}  // namespace platform::linux_backend
