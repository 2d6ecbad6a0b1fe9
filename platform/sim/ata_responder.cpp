/*
 * Answers disk control requests the way an ATA drive and its driver would, from the fields of an
 * AtaSpec. AnswerAtaRequest chooses by control code; the two SMART command requests and the
 * pass-through request unpack their registers and hand them to Execute, which plays the drive and
 * rewrites the registers in place. The wrappers then lay registers and data out in the caller's
 * buffer. The one piece of state that changes between requests is smartEnabled, which the caller
 * owns and must pass in again for the same drive.
 */
#include "platform/sim/ata_responder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/layouts.h"

namespace platform::sim {

namespace {

constexpr std::uint8_t kStatusReady = 0x50;    // DRDY | DSC
constexpr std::uint8_t kStatusError = 0x51;    // DRDY | DSC | ERR
constexpr std::uint8_t kErrorAbort = 0x04;     // ABRT
constexpr std::uint8_t kSmartCommand = 0xB0;

enum class Outcome { Done, DoneWithData, Aborted };

// Must list the same commands for which Execute returns DoneWithData: the callers check the
// request's direction and the buffer size by this answer before the command runs.
bool IsDataCommand(const IdeRegs& r) {
  if (r.bCommandReg == 0xEC || r.bCommandReg == 0xA1) return true;
  if (r.bCommandReg != kSmartCommand) return false;
  return r.bFeaturesReg == 0xD0 || r.bFeaturesReg == 0xD1 || r.bFeaturesReg == 0xD5;
}

// Runs one command against the drive; `regs` become the registers after the command.
Outcome Execute(const AtaSpec& ata, bool& smartEnabled, IdeRegs& regs, Block512& data) {
  // After a command the same two bytes are read back as other registers: features holds the error
  // register, command the status. So 0xB0 in the command byte comes back as 0x51 here, or as 0x50
  // from done.
  auto abort = [&] {
    regs.bFeaturesReg = kErrorAbort;
    regs.bCommandReg = kStatusError;
    return Outcome::Aborted;
  };
  auto done = [&](Outcome o) {
    regs.bFeaturesReg = 0;
    regs.bCommandReg = kStatusReady;
    return o;
  };
  switch (regs.bCommandReg) {
    case 0xEC:  // IDENTIFY DEVICE: a packet device aborts it
      if (ata.packetDevice) return abort();
      data = ata.identify;
      return done(Outcome::DoneWithData);
    case 0xA1:  // IDENTIFY PACKET DEVICE: only a packet device answers
      if (!ata.packetDevice) return abort();
      data = ata.identify;
      return done(Outcome::DoneWithData);
    case 0xE5:  // CHECK POWER MODE
      regs.bSectorCountReg = ata.powerMode;
      return done(Outcome::Done);
    case kSmartCommand: break;
    default: return abort();
  }
  // The SMART command needs the signature 0x4F, 0xC2 in the cylinder registers. RETURN STATUS
  // below leaves that pair for a healthy drive and answers 0xF4, 0x2C when a threshold is
  // exceeded.
  if (!ata.smartSupported || regs.bCylLowReg != 0x4F || regs.bCylHighReg != 0xC2) return abort();
  switch (regs.bFeaturesReg) {
    // Enable and disable come before the smartEnabled test, otherwise a drive with SMART switched
    // off could not be switched on again.
    case 0xD8: smartEnabled = true; return done(Outcome::Done);
    case 0xD9: smartEnabled = false; return done(Outcome::Done);
    default: break;
  }
  if (!smartEnabled) return abort();
  switch (regs.bFeaturesReg) {
    case 0xD0: data = ata.smartData; return done(Outcome::DoneWithData);
    case 0xD1: data = ata.smartThresholds; return done(Outcome::DoneWithData);
    case 0xD5: {
      const auto it = ata.logs.find(regs.bSectorNumberReg);
      if (it == ata.logs.end()) return abort();
      data = it->second;
      return done(Outcome::DoneWithData);
    }
    case 0xDA:  // RETURN STATUS: the answer is in the cylinder registers
      switch (ata.health) {
        case SmartHealth::Healthy: regs.bCylLowReg = 0x4F; regs.bCylHighReg = 0xC2; break;
        case SmartHealth::ThresholdExceeded: regs.bCylLowReg = 0xF4; regs.bCylHighReg = 0x2C; break;
        // Leaves without done, so the status byte stays zero too, while the caller still sees a
        // completed command.
        case SmartHealth::NoAnswer: regs = IdeRegs{}; return Outcome::Done;
      }
      return done(Outcome::Done);
    case 0xD2:  // attribute autosave
    case 0xD4:  // off-line immediate (runs inside the drive, touches no user data)
    case 0xDB:  // automatic off-line
      return done(Outcome::Done);
    default: return abort();  // among them SMART WRITE LOG: this drive never accepts writes
  }
}

bool Fail(std::uint32_t& error, std::uint32_t code) {
  error = code;
  return false;
}

bool AnswerSmartIoctl(const AtaSpec& ata, bool& smartEnabled, std::uint32_t code, std::span<const std::uint8_t> in,
                      std::span<std::uint8_t> out, std::uint32_t& returned, std::uint32_t& error) {
  if (in.size() < 32) return Fail(error, ERROR_INVALID_PARAMETER);
  const auto params = LoadStruct<SendCmdInParams>(in);
  IdeRegs regs = params.irDriveRegs;
  const bool receive = code == SMART_RCV_DRIVE_DATA;
  // The driver passes on only the SMART command and the identify commands, each through
  // the request that matches its data direction.
  const bool allowed = regs.bCommandReg == kSmartCommand || (receive && (regs.bCommandReg == 0xEC || regs.bCommandReg == 0xA1));
  if (!allowed || IsDataCommand(regs) != receive) return Fail(error, ERROR_INVALID_PARAMETER);
  const bool status = !receive && regs.bFeaturesReg == 0xDA && regs.bCommandReg == kSmartCommand;
  // A status answer is the 16-byte header plus 8 bytes of registers, 24 in total; a command with
  // neither data nor status returns the header alone.
  const std::size_t needed = receive ? kSendCmdOutSize : status ? 16 + 8 : 16;
  if (out.size() < 16) return Fail(error, ERROR_INSUFFICIENT_BUFFER);

  Block512 data{};
  const Outcome outcome = Execute(ata, smartEnabled, regs, data);
  SendCmdOutHeader header{};
  // An abort by the drive is still a successful request: the function returns true and the error
  // sits in the header, with 0x04 in bIDEError.
  if (outcome == Outcome::Aborted) {
    header.DriverStatus.bDriverError = 1;  // the drive reported an error
    header.DriverStatus.bIDEError = regs.bFeaturesReg;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    StoreStruct(out, header);
    returned = 16;
    return true;
  }
  // Checked after the command ran, yet a failure here leaves smartEnabled as it was: the commands
  // that change it need just the 16 bytes tested above.
  if (out.size() < needed) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(needed), std::uint8_t{0});
  if (receive) {
    header.cBufferSize = 512;
    std::memcpy(out.data() + 16, data.data(), 512);
  } else if (status) {
    header.cBufferSize = 8;
    StoreStruct(out, regs, 16);
  }
  StoreStruct(out, header);
  returned = static_cast<std::uint32_t>(needed);
  return true;
}

bool AnswerIdePassThrough(const AtaSpec& ata, bool& smartEnabled, std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> out, std::uint32_t& returned, std::uint32_t& error) {
  if (in.size() < sizeof(IdePassThroughHeader)) return Fail(error, ERROR_INVALID_PARAMETER);
  const auto header = LoadStruct<IdePassThroughHeader>(in);
  // Held in 64 bits so that adding 12 to a length near 2^32 cannot wrap and pass the two size
  // checks.
  const std::uint64_t size = header.DataBufferSize;
  if (in.size() < 12 + size) return Fail(error, ERROR_INVALID_PARAMETER);
  if (out.size() < 12 + size) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
  IdeRegs regs = header.Registers;
  // The copy below writes 512 bytes into the payload, so a shorter one is refused first. Payload
  // bytes past 512 go back as they came in.
  if (IsDataCommand(regs) && size < 512) return Fail(error, ERROR_INVALID_PARAMETER);
  // The request and the answer may share one buffer: keep the data bytes that came in.
  std::vector<std::uint8_t> payload(in.begin() + 12, in.begin() + 12 + static_cast<std::ptrdiff_t>(size));
  Block512 data{};
  const Outcome outcome = Execute(ata, smartEnabled, regs, data);
  if (outcome == Outcome::DoneWithData) std::memcpy(payload.data(), data.data(), 512);
  IdePassThroughHeader answer{};
  answer.Registers = regs;
  answer.DataBufferSize = static_cast<std::uint32_t>(size);
  StoreStruct(out, answer);
  std::copy(payload.begin(), payload.end(), out.begin() + 12);
  returned = static_cast<std::uint32_t>(12 + size);
  return true;
}

}  // namespace

bool IsAtaControlCode(std::uint32_t code) {
  return code == SMART_GET_VERSION || code == SMART_SEND_DRIVE_COMMAND || code == SMART_RCV_DRIVE_DATA ||
         code == IOCTL_IDE_PASS_THROUGH;
}

AtaRegisterPick PickRegisters(std::uint32_t code, std::span<const std::uint8_t> in) {
  std::size_t at = 0;
  if (code == SMART_SEND_DRIVE_COMMAND || code == SMART_RCV_DRIVE_DATA) at = 4;
  else if (code != IOCTL_IDE_PASS_THROUGH) return {};
  // The SMART requests carry a 4-byte size before the registers, so features lies at byte 4 and
  // command at byte 10, and 12 bytes must be present.
  if (in.size() < at + 8) return {};
  return {in[at + 6], in[at]};
}

bool AnswerAtaRequest(const AtaSpec* ata, bool& smartEnabled, std::uint32_t code, std::span<const std::uint8_t> in,
                      std::span<std::uint8_t> out, std::uint32_t& returned, std::uint32_t& error) {
  // Cleared first so that a failed request reports zero bytes.
  returned = 0;
  if (!ata) return Fail(error, ERROR_INVALID_FUNCTION);
  switch (code) {
    case SMART_GET_VERSION: {
      if (out.size() < sizeof(GetVersionInParams)) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
      GetVersionInParams v{};
      v.bVersion = ata->version.version;
      v.bRevision = ata->version.revision;
      v.bIDEDeviceMap = ata->version.deviceMap;
      v.fCapabilities = ata->version.capabilities;
      StoreStruct(out, v);
      returned = sizeof v;
      return true;
    }
    case SMART_SEND_DRIVE_COMMAND:
    case SMART_RCV_DRIVE_DATA: return AnswerSmartIoctl(*ata, smartEnabled, code, in, out, returned, error);
    case IOCTL_IDE_PASS_THROUGH: return AnswerIdePassThrough(*ata, smartEnabled, in, out, returned, error);
    default: return Fail(error, ERROR_INVALID_FUNCTION);
  }
}

}  // namespace platform::sim
