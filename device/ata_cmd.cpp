/*
 * Sends single ATA commands to a disk through two kinds of driver request and turns the returned
 * registers into results. ExecuteCommand looks the kind up in kCommandRows, fills the registers
 * from that row and sends them with SmartIoctl, with IdePassThrough, or with the second after the
 * driver refuses the first. ProbeAta and CheckPowerMode open a device and run one command on it,
 * while CheckPowerModeAt first finds the path by counting the disks that open.
 */
#include "device/ata_cmd.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "device/attribute_catalogue.h"
#include "device/system_drives.h"
#include "platform/errors.h"
#include "platform/layouts.h"

namespace device {

namespace {

// Written at each failure and cleared here only ahead of a pass-through attempt. A successful
// SMART request leaves an older code standing, so the value has meaning only right after a call
// returned -1.
thread_local AtaErrorCode t_ataError = AtaErrNone;

// Registers and answers of SMART RETURN STATUS and CHECK POWER MODE.
constexpr std::uint8_t kSmartCommand = 0xB0;
constexpr std::uint8_t kSmartCylLow = 0x4F;
constexpr std::uint8_t kSmartCylHigh = 0xC2;
constexpr std::uint8_t kSmartReturnStatusFeature = 0xDA;
// SMART RETURN STATUS answers through the cylinder registers: the drive leaves 4F/C2 in place
// while no threshold is exceeded and puts F4/2C there when one is.
constexpr std::uint8_t kExceededCylLow = 0xF4;
constexpr std::uint8_t kExceededCylHigh = 0x2C;
constexpr std::uint8_t kStatusErrorBit = 0x01;
constexpr std::uint8_t kPassThroughDataMarker = 0xCF;
constexpr int kAbortOfflineSelfTest = 127;  // SMART EXECUTE OFF-LINE sub-command that stops a self-test

enum class Transport {
  Smart,                     // the SMART requests only
  SmartThenPassThrough,      // pass-through when the SMART request is rejected as not supported
  SmartThenPassThroughOn127, // the same, only for select 127
  PassThroughOnly,
  Rejected,
};

constexpr std::int16_t kSelect = -1;  // the register takes the caller's select

// The register template of one command kind. The two sector fields are 16 bits wide so that
// kSelect (-1) stays distinct from every real register value, 0 to 255.
struct CommandRow {
  std::uint8_t features;
  std::int16_t sectorCount;
  std::int16_t sectorNumber;
  std::uint8_t cylLow;
  std::uint8_t cylHigh;
  std::uint8_t command;
  bool dataIn;  // 512 bytes come back
  Transport transport;
};

// The register rows of the command kinds, indexed by AtaCommandKind.
constexpr std::array<CommandRow, 14> kCommandRows{{
    {0xD8, 0, 1, kSmartCylLow, kSmartCylHigh, kSmartCommand, false, Transport::Smart},        // enable operations
    {0xD9, 0, 1, kSmartCylLow, kSmartCylHigh, kSmartCommand, false, Transport::Smart},        // disable operations
    {0xD2, kSelect, 0, kSmartCylLow, kSmartCylHigh, kSmartCommand, false, Transport::Smart},  // attribute autosave
    {0xD4, 0, kSelect, kSmartCylLow, kSmartCylHigh, kSmartCommand, false,
     Transport::SmartThenPassThroughOn127},                                                   // off-line immediate
    {0xDB, kSelect, 0, kSmartCylLow, kSmartCylHigh, kSmartCommand, false, Transport::Smart},  // automatic off-line
    {0xDA, 0, 0, kSmartCylLow, kSmartCylHigh, kSmartCommand, false, Transport::Smart},        // return status
    {0xDA, 0, 0, kSmartCylLow, kSmartCylHigh, kSmartCommand, false, Transport::Smart},        // status check
    {0xD0, 1, 1, kSmartCylLow, kSmartCylHigh, kSmartCommand, true, Transport::Smart},         // read data
    {0xD1, 1, 1, kSmartCylLow, kSmartCylHigh, kSmartCommand, true, Transport::Smart},         // read thresholds
    {0xD5, 1, kSelect, kSmartCylLow, kSmartCylHigh, kSmartCommand, true,
     Transport::SmartThenPassThrough},                                                        // read log
    {0, 1, 0, 0, 0, 0xEC, true, Transport::Smart},                                            // IDENTIFY DEVICE
    {0, 1, 0, 0, 0, 0xA1, true, Transport::Smart},                                            // IDENTIFY PACKET DEVICE
    {0, 0, 0, 0, 0, 0xE5, false, Transport::PassThroughOnly},                                 // CHECK POWER MODE
    {0, 0, 0, 0, 0, 0, false, Transport::Rejected},                                           // write log
}};

// Only the low 8 bits of select survive: 127 becomes 0x7F, and 256 becomes 0.
std::uint8_t RegisterValue(std::int16_t source, int select) {
  return source == kSelect ? static_cast<std::uint8_t>(select) : static_cast<std::uint8_t>(source);
}

// A request error of the driver as the layer reports it.
AtaErrorCode MapRequestError(std::uint32_t error, bool invalidParameterIsUnsupported) {
  if (error == platform::ERROR_INVALID_FUNCTION) return AtaErrNotSupported;
  // SmartIoctl passes true and IdePassThrough false. An invalid parameter therefore counts as "not
  // supported" for a SMART request, which lets ExecuteCommand fall back, but as an I/O error for
  // the pass-through, which has no further fallback.
  if (invalidParameterIsUnsupported && error == platform::ERROR_INVALID_PARAMETER) return AtaErrNotSupported;
  return AtaErrIo;
}

// Sets a last error even for a null handle, so callers can read GetLastError after any false
// return without a separate null check.
bool SendRequest(platform::File* handle, std::uint32_t code, std::span<const std::uint8_t> in,
                 std::span<std::uint8_t> out) {
  if (handle == nullptr) {  // the invalid handle: the request fails as the driver would
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    return false;
  }
  std::uint32_t returned = 0;
  return handle->DeviceIoControl(code, in, out, returned);
}

}  // namespace

AtaErrorCode LastAtaError() { return t_ataError; }
void SetAtaError(AtaErrorCode code) { t_ataError = code; }

int TATA_CMD::ExecuteCommand(platform::File* handle, int drive, AtaBlock data, int select,
                             AtaCommandKind kind) const {
  if (drive < 0 || drive > 3) {
    SetAtaError(AtaErrBadDrive);
    return -1;
  }
  const auto index = static_cast<int>(kind);
  // The range test comes first and short-circuits, so a value cast from outside the enum never
  // indexes the table. SmartWriteLog has a row only to keep the indexes aligned; it stops here,
  // before any request is sent.
  if (index < 0 || index >= static_cast<int>(kCommandRows.size()) ||
      kCommandRows[static_cast<std::size_t>(index)].transport == Transport::Rejected) {
    SetAtaError(AtaErrNotSupported);
    return -1;
  }
  const CommandRow& row = kCommandRows[static_cast<std::size_t>(index)];

  // DriveHead stays 0: SmartIoctl builds its own drive/head byte from the drive number, and
  // IdePassThrough sends these registers as they are.
  AtaRegisters regs;
  regs.Features = row.features;
  regs.SectorCount = RegisterValue(row.sectorCount, select);
  regs.SectorNumber = RegisterValue(row.sectorNumber, select);
  regs.CylLow = row.cylLow;
  regs.CylHigh = row.cylHigh;
  regs.Command = row.command;

  bool usePassThrough = row.transport == Transport::PassThroughOnly;
  if (!usePassThrough) {
    if (SmartIoctl(handle, drive, regs, data, row.dataIn) != 0) {
      // Off-line immediate with select 127 may go on to the pass-through, while the same kind with
      // select 1 returns -1 at once. Even an eligible row goes on only after AtaErrNotSupported;
      // an I/O error is final. SmartIoctl leaves regs unchanged when it fails, so the second
      // attempt sends the same command.
      const bool fallback =
          row.transport == Transport::SmartThenPassThrough ||
          (row.transport == Transport::SmartThenPassThroughOn127 && select == kAbortOfflineSelfTest);
      if (!fallback || LastAtaError() != AtaErrNotSupported) return -1;
      usePassThrough = true;
    }
  }
  if (usePassThrough) {
    // Removes the AtaErrNotSupported left by the refused SMART request, which would otherwise
    // remain after a successful fallback.
    SetAtaError(AtaErrNone);
    // The pass-through request is refused only by one old system version (NT 4.0), which
    // never runs this program: it is always sent here.
    if (IdePassThrough(handle, regs, data, row.dataIn ? kAtaBlockSize : 0) != 0) return -1;
  }

  switch (kind) {
    // The row's feature 0xDA makes SmartIoctl write the returned registers into regs, so this
    // compares the drive's answer and not what was sent. 4F/C2 gives 0, F4/2C gives 1, and any
    // other pair, such as 00/00, is an error. SmartReturnStatus sends the same registers but takes
    // the default branch, so it returns 0 for either answer.
    case AtaCommandKind::SmartStatusCheck:
      if (regs.CylLow == kSmartCylLow && regs.CylHigh == kSmartCylHigh) return 0;
      if (regs.CylLow == kExceededCylLow && regs.CylHigh == kExceededCylHigh) return 1;
      SetAtaError(AtaErrIo);
      return -1;
    case AtaCommandKind::CheckPowerMode:
      // The answer to CHECK POWER MODE is the sector count register. The command transfers no
      // data, so the other 511 bytes keep the caller's content.
      data[0] = regs.SectorCount;
      return 0;
    default:
      return 0;
  }
}

int TATA_CMD::SmartIoctl(platform::File* handle, int drive, AtaRegisters& regs, AtaBlock data, bool withData) const {
  platform::SendCmdInParams in{};  // all 33 bytes zero; the driver is given the first 32
  in.cBufferSize = withData ? static_cast<std::uint32_t>(kAtaBlockSize) : 0u;
  in.irDriveRegs.bFeaturesReg = regs.Features;
  in.irDriveRegs.bSectorCountReg = regs.SectorCount;
  in.irDriveRegs.bSectorNumberReg = regs.SectorNumber;
  in.irDriveRegs.bCylLowReg = regs.CylLow;
  in.irDriveRegs.bCylHighReg = regs.CylHigh;
  // Bit 4 selects the second device of a pair: drives 0 and 2 give 0xA0, drives 1 and 3 give 0xB0.
  // The caller's regs.DriveHead is not used.
  in.irDriveRegs.bDriveHeadReg = static_cast<std::uint8_t>(0xA0 | ((drive & 1) << 4));
  in.irDriveRegs.bCommandReg = regs.Command;
  in.irDriveRegs.bReserved = regs.Reserved;
  in.bDriveNumber = static_cast<std::uint8_t>(drive);

  // The output length tells the driver what is expected back: header plus 512 bytes for data,
  // header plus the 8 register bytes for the status answer, and the header alone otherwise.
  const bool returnsRegisters = !withData && regs.Features == kSmartReturnStatusFeature;
  const std::size_t header = sizeof(platform::SendCmdOutHeader);
  const std::size_t outLength = withData ? header + kAtaBlockSize : returnsRegisters ? header + 8 : header;
  std::array<std::uint8_t, platform::kSendCmdOutSize> out{};

  const auto inBytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&in), 32);
  const std::uint32_t code = withData ? platform::SMART_RCV_DRIVE_DATA : platform::SMART_SEND_DRIVE_COMMAND;
  if (!SendRequest(handle, code, inBytes, std::span<std::uint8_t>(out).first(outLength))) {
    SetAtaError(MapRequestError(platform::GetLastError(), true));
    return -1;
  }
  const auto status = platform::LoadStruct<platform::SendCmdOutHeader>(out);
  // The request can succeed although the drive failed the command, and bDriverError reports that
  // case. It is tested before the copies so that data and regs change only on success.
  if (status.DriverStatus.bDriverError != 0) {
    SetAtaError(AtaErrIo);
    return -1;
  }
  if (withData) {
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(header), kAtaBlockSize, data.begin());
  } else if (returnsRegisters) {
    regs = platform::LoadStruct<AtaRegisters>(out, header);
  }
  return 0;
}

// One buffer carries both directions: the registers first, the data size after them, then the data
// area behind the header. The caller's regs and data are written only once the command has
// succeeded.
int TATA_CMD::IdePassThrough(platform::File* handle, AtaRegisters& regs, std::span<std::uint8_t> data,
                             std::uint32_t dataSize) const {
  // Protects the final copy, which writes dataSize bytes into data. A size of 256, or 512 with a
  // shorter span, ends here before anything is sent.
  if ((dataSize != 0 && dataSize != kAtaBlockSize) || data.size() < dataSize) {
    SetAtaError(AtaErrNotSupported);
    return -1;
  }
  const std::size_t header = sizeof(platform::IdePassThroughHeader);
  std::vector<std::uint8_t> buffer;
  try {
    buffer.assign(dataSize + header, 0);
  } catch (const std::bad_alloc&) {
    SetAtaError(AtaErrNoMemory);
    return -1;
  }
  platform::StoreStruct(std::span<std::uint8_t>(buffer), regs);
  // The size goes to offset 8 because the eight register bytes fill offsets 0 to 7.
  platform::WriteLe<std::uint32_t>(buffer.data(), 8, dataSize);
  if (dataSize > 0) buffer[header] = kPassThroughDataMarker;

  if (!SendRequest(handle, platform::IOCTL_IDE_PASS_THROUGH, buffer, buffer)) {
    SetAtaError(MapRequestError(platform::GetLastError(), false));
    return -1;
  }
  const auto after = platform::LoadStruct<AtaRegisters>(buffer);
  // In the returned registers Command holds the drive's status. A status of 0x51 has bit 0 set and
  // fails, 0x50 passes.
  if ((after.Command & kStatusErrorBit) != 0) {
    SetAtaError(AtaErrIo);
    return -1;
  }
  std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(header), dataSize, data.begin());
  regs = after;
  return 0;
}

// Separates a device that cannot be opened (Opened false, only RequestError set) from one that
// opens but fails IDENTIFY DEVICE (Opened true, Error set as well).
AtaProbe ProbeAta(platform::Machine& machine, const TATA_CMD& ata, const std::string& devicePath) {
  AtaProbe probe;
  const platform::FileHandle handle =
      machine.CreateFile(devicePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                         platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, 0);
  if (!handle) {
    probe.RequestError = platform::GetLastError();
    return probe;
  }
  probe.Opened = true;
  // Cleared because the command can fail without a failed request, for instance through
  // bDriverError. RequestError would otherwise pick up an older, unrelated error.
  platform::SetLastError(platform::ERROR_SUCCESS);
  probe.Answers = ata.ExecuteCommand(handle.get(), 0, probe.Identify, 0, AtaCommandKind::IdentifyDevice) == 0;
  if (!probe.Answers) {
    probe.Error = LastAtaError();
    probe.RequestError = platform::GetLastError();
  }
  return probe;
}

namespace {

struct PowerAnswer {
  std::uint8_t answer;
  DrivePowerState state;
};
// CHECK POWER MODE answers (sector count register). 0x40 is the old NV-cache mode with the
// spindle down, 0x41 the same with it turning.
constexpr std::array<PowerAnswer, 9> kPowerAnswers{{
    {0x00, DrivePowerState::Standby},
    {0x01, DrivePowerState::Standby},  // standby_y
    {0x40, DrivePowerState::Standby},
    {0x41, DrivePowerState::Active},
    {0x80, DrivePowerState::Idle},
    {0x81, DrivePowerState::Idle},  // idle_a
    {0x82, DrivePowerState::Idle},  // idle_b
    {0x83, DrivePowerState::Idle},  // idle_c
    {0xFF, DrivePowerState::Active},
}};

}  // namespace

// Matches exact values only: 0x81 gives Idle, while 0x42 has no row and gives Unknown.
DrivePowerState PowerStateOf(std::uint8_t checkPowerModeAnswer) {
  for (const auto& row : kPowerAnswers)
    if (row.answer == checkPowerModeAnswer) return row.state;
  return DrivePowerState::Unknown;
}

std::string_view PowerStateText(DrivePowerState state) {
  switch (state) {
    case DrivePowerState::Standby: return "standby";
    case DrivePowerState::Idle: return "idle";
    case DrivePowerState::Active: return "active";
    case DrivePowerState::Unknown: break;
  }
  return "unknown";
}

// Failures to open or to answer return the default result, Unknown with Answer 0. Since 0x00 is
// also a real standby answer, check State before using Answer. Unknown with a non-zero Answer
// means the drive replied with a value that kPowerAnswers lacks.
PowerModeCheck CheckPowerMode(platform::Machine& machine, const TATA_CMD& ata, const std::string& devicePath) {
  PowerModeCheck check;
  const platform::FileHandle handle =
      machine.CreateFile(devicePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                         platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, 0);
  if (!handle) return check;
  std::array<std::uint8_t, kAtaBlockSize> answer{};
  if (ata.ExecuteCommand(handle.get(), 0, answer, 0, AtaCommandKind::CheckPowerMode) != 0) return check;
  check.Answer = answer[0];
  check.State = PowerStateOf(answer[0]);
  return check;
}

PowerModeCheck CheckPowerModeAt(platform::Machine& machine, const TATA_CMD& ata, long long position) {
  T_SystemDrives drives(machine);
  std::vector<std::string> paths;
  const int count = drives.EnumerateDiskInterfaces(paths);
  long long seen = 0;
  for (int i = 0; i < count; ++i) {
    const std::string& path = paths[static_cast<std::size_t>(i)];
    // A disk that does not open must not advance seen, or the numbering would shift. With paths A,
    // B and C where B does not open, position 1 is C.
    if (!drives.OpenDevice(path)) continue;  // a refresh gives it no record either
    // Compares the count before raising it, so positions start at 0. A negative or too large
    // position never matches, and the loop runs out to the default result.
    if (seen++ == position) return CheckPowerMode(machine, ata, path);
  }
  return {};
}

std::string_view TATA_CMD::AttributeName(std::string_view idText) { return LookUpAttributeName(idText); }

}  // namespace device
