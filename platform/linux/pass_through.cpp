#include "platform/linux/pass_through.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/layouts.h"
#include "platform/linux/ata_command_policy.h"
#include "platform/linux/ata_pass_through_cdb.h"
#include "platform/linux/identify_memo.h"
#include "platform/linux/sg_io.h"

namespace platform::linux_backend {

namespace {

constexpr unsigned kAtaTimeoutMs = 15000;
constexpr std::size_t kMaxScsiTransfer = 64 * 1024;
constexpr std::uint8_t kStatusReadyNoError = 0x50;  // DRDY | DSC
constexpr std::uint8_t kSmartIdeError = 1;          // DRIVERSTATUS: the drive reported an error
constexpr std::uint8_t kCapAtaId = 1, kCapAtapiId = 2, kCapSmart = 4;
constexpr std::uint16_t kDidNoConnect = 0x01, kDidBadTarget = 0x04;

bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

// A failed SG_IO ioctl: devices without a SCSI layer (loop, virtio, NVMe) answer EINVAL or
// ENOTTY; missing rights are EPERM/EACCES.
std::uint32_t ErrorOfIoctl(int err, const DiskIdentity& disk) {
  switch (err) {
    case EINVAL:
    case ENOTTY:
    case EOPNOTSUPP:
    case ENOSYS: return ERROR_INVALID_FUNCTION;
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    default: return ReadErrorOf(err, disk);
  }
}

// A command that was issued but did not complete well.
std::uint32_t ErrorOfOutcome(const SgOutcome& o, const DiskIdentity& disk) {
  if (o.HostStatus == kDidNoConnect || o.HostStatus == kDidBadTarget || DiskIsGone(disk)) return ERROR_DEVICE_NOT_CONNECTED;
  if (const auto s = ParseSenseSummary(o.Sense); s && s->Key == kSenseIllegalRequest) return ERROR_INVALID_FUNCTION;
  return ERROR_IO_DEVICE;
}

struct AtaOutcome {
  std::uint32_t Error = ERROR_SUCCESS;
  std::optional<IdeRegs> Registers;  // after the command, when the transport returned them
  bool Issued = true;                // the command reached the device's driver
};

AtaOutcome SendAta(const PassThroughDevice& device, const IdeRegs& regs, AtaProtocol protocol, std::span<std::uint8_t> data,
                   bool checkCondition) {
  const auto cdb = BuildAtaPassThrough16(regs, protocol, checkCondition);
  const SgOutcome o = SendScsiCommand(device.Fd, cdb, data, kAtaTimeoutMs);
  if (!o.Issued()) return {ErrorOfIoctl(o.Errno, device.Disk), std::nullopt, false};
  if (auto after = ParseAtaReturn(o.Sense)) {
    if (protocol == AtaProtocol::PioDataIn && o.Transferred != data.size() && (after->bCommandReg & kAtaStatusError) == 0)
      return {ERROR_IO_DEVICE, std::nullopt, true};
    return {ERROR_SUCCESS, after, true};
  }
  if (o.Good() && o.Transferred == data.size()) return {ERROR_SUCCESS, std::nullopt, true};
  return {ErrorOfOutcome(o, device.Disk), std::nullopt, true};
}

AtaOutcome SendOnce(const PassThroughDevice& device, const AllowedAtaCommand& command, IdeRegs regs,
                    std::span<std::uint8_t> block);

bool StatusHasError(const std::optional<IdeRegs>& r) { return r && (r->bCommandReg & kAtaStatusError) != 0; }

// One ATA command. IDENTIFY (DEVICE or PACKET DEVICE) goes to the drive once per attached
// device and process; its later copies are answered from the first good answer.
AtaOutcome RunAta(const PassThroughDevice& device, const AllowedAtaCommand& command, IdeRegs regs,
                  std::span<std::uint8_t> block) {
  const bool identify = command.ReadsBlock && (command.Command == 0xEC || command.Command == 0xA1);
  const auto key = identify ? IdentifyMemo::KeyOf(device.Disk.SysBlockDir, device.Disk.Dev) : std::nullopt;
  if (key && block.size() == 512)
    if (const auto kept = IdentifyMemo::Instance().Find(*key, command.Command)) {
      std::copy(kept->Block.begin(), kept->Block.end(), block.begin());
      return {ERROR_SUCCESS, kept->Registers, true};
    }
  AtaOutcome o = SendOnce(device, command, regs, block);
  if (key && block.size() == 512 && o.Error == ERROR_SUCCESS && !StatusHasError(o.Registers)) {
    IdentifyAnswer answer;
    std::copy(block.begin(), block.end(), answer.Block.begin());
    answer.Registers = o.Registers;
    IdentifyMemo::Instance().Keep(*key, command.Command, answer);
  }
  return o;
}

// A command without data first with CK_COND, so its answer (the registers) comes back in
// the sense data; then, for bridges that refuse CK_COND or return no usable sense, once
// without it. A command that reads a block has its answer in the block: it goes without
// CK_COND first (libata moves no data for a PIO data-in command with CK_COND set, so that
// order would send every such command twice), and a failed one brings its registers back
// anyway.
AtaOutcome SendOnce(const PassThroughDevice& device, const AllowedAtaCommand& command, IdeRegs regs,
                    std::span<std::uint8_t> block) {
  const AtaProtocol protocol = command.ReadsBlock ? AtaProtocol::PioDataIn : AtaProtocol::NonData;
  std::span<std::uint8_t> data = command.ReadsBlock ? block : std::span<std::uint8_t>{};
  if (command.ReadsBlock) {
    if (command.Command == 0xEC || command.Command == 0xA1) regs.bSectorCountReg = 1;  // the count is not used
    if (regs.bSectorCountReg != 1) return {ERROR_INVALID_PARAMETER, std::nullopt, false};  // one block is all we read
  }
  const bool registersFirst = !command.ReadsBlock;
  AtaOutcome first = SendAta(device, regs, protocol, data, registersFirst);
  // No SG_IO on this device, no rights, a device that is gone, or success: final.
  if (!first.Issued || first.Error == ERROR_SUCCESS || first.Error == ERROR_DEVICE_NOT_CONNECTED) return first;
  AtaOutcome second = SendAta(device, regs, protocol, data, !registersFirst);
  return second.Error == ERROR_SUCCESS ? second : first;
}

// The registers reported back: those the drive returned, or for a command that completed
// without them, the command's registers with a ready, error-free status.
IdeRegs RegistersAfter(const AtaOutcome& o, const IdeRegs& sent) {
  if (o.Registers) {
    IdeRegs r = *o.Registers;
    r.bReserved = 0;
    return r;
  }
  IdeRegs r = sent;
  r.bFeaturesReg = 0;
  r.bCommandReg = kStatusReadyNoError;
  r.bReserved = 0;
  return r;
}

bool HasAta(const PassThroughDevice& device) {
  switch (device.Bus) {
    case Transport::Ata:
    case Transport::ParallelAta: return true;
    case Transport::Scsi:
    case Transport::Usb:
    case Transport::FireWire: {
      if (device.Vendor == "ATA") return true;  // a SATA disk on a SAS or SCSI host
      // Bridges: ask the drive itself (IDENTIFY is on the allowed list and reads only).
      IdeRegs identify{};
      identify.bCommandReg = device.Optical ? 0xA1 : 0xEC;
      identify.bSectorCountReg = 1;
      std::vector<std::uint8_t> block(512);
      const AtaOutcome o = RunAta(device, *FindAllowedAtaCommand(identify), identify, block);
      return o.Error == ERROR_SUCCESS && !StatusHasError(o.Registers);
    }
    default: return false;
  }
}

bool SmartVersion(const PassThroughDevice& device, std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (out.size() < sizeof(GetVersionInParams)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (!HasAta(device)) return Fail(ERROR_INVALID_FUNCTION);
  // Position on the channel: a parallel ATA slave is target 1; channels alternate by port.
  unsigned index = 0;
  if (device.Bus == Transport::ParallelAta) {
    const bool secondary = device.AtaPort != 0 && device.AtaPort % 2 == 0;
    const bool slave = device.Scsi && device.Scsi->Target == 1;
    index = (secondary ? 2u : 0u) + (slave ? 1u : 0u);
  }
  GetVersionInParams v{};
  v.bVersion = 1;
  v.bRevision = 1;
  v.bIDEDeviceMap = static_cast<std::uint8_t>((device.Optical ? 0x10u : 0x01u) << index);
  v.fCapabilities = device.Optical ? kCapAtapiId : (kCapAtaId | kCapSmart);
  StoreStruct(out, v);
  returned = sizeof v;
  return true;
}

bool SmartCommand(const PassThroughDevice& device, bool receive, std::span<const std::uint8_t> in,
                  std::span<std::uint8_t> out, std::uint32_t& returned) {
  if (in.size() < sizeof(SendCmdInParams) - 1) return Fail(ERROR_INVALID_PARAMETER);
  const auto params = LoadStruct<SendCmdInParams>(in);  // read before the answer overwrites a shared buffer
  const IdeRegs regs = params.irDriveRegs;
  const AllowedAtaCommand* command = FindAllowedAtaCommand(regs);
  if (command == nullptr) return Fail(ERROR_ACCESS_DENIED);
  if (command->ReadsBlock && !receive) return Fail(ERROR_INVALID_PARAMETER);
  const std::size_t needed = sizeof(SendCmdOutHeader) + (command->ReadsBlock ? 512 : command->AnswersInRegisters ? 8 : 0);
  if (out.size() < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::vector<std::uint8_t> block(512, 0);
  const AtaOutcome o = RunAta(device, *command, regs, block);
  if (o.Error != ERROR_SUCCESS) return Fail(o.Error);
  SendCmdOutHeader header{};
  if (StatusHasError(o.Registers)) {
    header.DriverStatus.bDriverError = kSmartIdeError;
    header.DriverStatus.bIDEError = o.Registers->bFeaturesReg;
    StoreStruct(out, header);
    returned = sizeof header;
    return Fail(ERROR_IO_DEVICE);
  }
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(needed), std::uint8_t{0});
  if (command->ReadsBlock) {
    header.cBufferSize = 512;
    std::memcpy(out.data() + sizeof header, block.data(), 512);
  } else if (command->AnswersInRegisters && o.Registers) {
    header.cBufferSize = sizeof(IdeRegs);
    StoreStruct(out, RegistersAfter(o, regs), sizeof header);
  }
  StoreStruct(out, header);
  returned = static_cast<std::uint32_t>(needed);
  return true;
}

bool IdePassThrough(const PassThroughDevice& device, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                    std::uint32_t& returned) {
  if (in.size() < sizeof(IdePassThroughHeader)) return Fail(ERROR_INVALID_PARAMETER);
  const auto header = LoadStruct<IdePassThroughHeader>(in);
  const std::uint32_t dataSize = header.DataBufferSize;
  if (dataSize != 0 && dataSize != 512) return Fail(ERROR_INVALID_PARAMETER);
  if (out.size() < sizeof header + dataSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const AllowedAtaCommand* command = FindAllowedAtaCommand(header.Registers);
  if (command == nullptr) return Fail(ERROR_ACCESS_DENIED);
  if (command->ReadsBlock && dataSize == 0) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::uint8_t> block(512, 0);
  const AtaOutcome o = RunAta(device, *command, header.Registers, block);
  if (o.Error != ERROR_SUCCESS) return Fail(o.Error);
  // A command whose answer is in the registers cannot be answered without them.
  if (command->AnswersInRegisters && !o.Registers) return Fail(ERROR_INVALID_FUNCTION);
  IdePassThroughHeader answer{};
  answer.Registers = RegistersAfter(o, header.Registers);
  answer.DataBufferSize = dataSize;
  StoreStruct(out, answer);
  if (dataSize > 0) std::memcpy(out.data() + sizeof answer, block.data(), dataSize);
  returned = static_cast<std::uint32_t>(sizeof answer + dataSize);
  return true;  // an error bit in the returned status is the caller's to read
}

// Standard INQUIRY data from what the kernel knows of a device without a SCSI layer.
std::vector<std::uint8_t> TranslatedInquiry(const PassThroughDevice& device) {
  std::vector<std::uint8_t> d(36, ' ');
  d[0] = device.Optical ? 0x05 : 0x00;
  d[1] = device.Removable ? 0x80 : 0x00;
  d[2] = 0x05;
  d[3] = 0x02;
  d[4] = 31;
  d[5] = d[6] = d[7] = 0;
  const auto put = [&](const std::string& text, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < width && i < text.size(); ++i) d[at + i] = static_cast<std::uint8_t>(text[i]);
  };
  put(device.Vendor, 8, 8);
  put(device.Product, 16, 16);
  put(device.Revision, 32, 4);
  return d;
}

bool ScsiPassThroughRequest(const PassThroughDevice& device, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                            std::uint32_t& returned) {
  if (in.size() < sizeof(ScsiPassThrough)) return Fail(ERROR_INVALID_PARAMETER);
  ScsiPassThrough spt = LoadStruct<ScsiPassThrough>(in);  // read before the answer overwrites a shared buffer
  if (spt.CdbLength == 0 || spt.CdbLength > 16) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsScsiCommandAllowed(spt.Cdb[0])) return Fail(ERROR_ACCESS_DENIED);
  const std::size_t length = spt.DataTransferLength;
  if (length > 0 && spt.DataIn != SCSI_IOCTL_DATA_IN) return Fail(ERROR_ACCESS_DENIED);  // nothing goes to a drive
  if (length > kMaxScsiTransfer || spt.DataBufferOffset + length > out.size() ||
      spt.SenseInfoOffset + std::size_t{spt.SenseInfoLength} > out.size() || out.size() < sizeof spt)
    return Fail(ERROR_INVALID_PARAMETER);

  std::vector<std::uint8_t> data(length, 0);
  const unsigned timeoutMs = std::clamp<unsigned>(spt.TimeOutValue, 1, 60) * 1000;
  const SgOutcome o = SendScsiCommand(device.Fd, std::span<const std::uint8_t>(spt.Cdb, spt.CdbLength), data, timeoutMs);
  std::size_t transferred = 0;
  std::vector<std::uint8_t> sense;
  std::uint8_t status = 0;
  if (!o.Issued()) {
    const std::uint32_t error = ErrorOfIoctl(o.Errno, device.Disk);
    const bool standardInquiry = spt.Cdb[0] == 0x12 && spt.CdbLength >= 6 && (spt.Cdb[1] & 1) == 0 && spt.Cdb[2] == 0;
    const bool noScsiLayer = device.Bus == Transport::Loop || device.Bus == Transport::Nvme ||
                             device.Bus == Transport::Virtio || device.Bus == Transport::Mmc;
    if (error != ERROR_INVALID_FUNCTION || !standardInquiry || !noScsiLayer) return Fail(error);
    // The block driver has no SCSI layer: its identity is what the kernel knows of it.
    const auto inquiry = TranslatedInquiry(device);
    const std::size_t allocation = static_cast<std::size_t>(spt.Cdb[3]) << 8 | spt.Cdb[4];
    transferred = std::min({inquiry.size(), length, allocation});
    std::copy_n(inquiry.begin(), transferred, data.begin());
  } else {
    if (o.HostStatus != 0 || (o.ScsiStatus != 0 && o.Transferred == 0)) return Fail(ErrorOfOutcome(o, device.Disk));
    transferred = o.Transferred;
    sense = o.Sense;
    status = o.ScsiStatus;
  }
  spt.ScsiStatus = status;
  spt.PathId = device.Scsi ? static_cast<std::uint8_t>(device.Scsi->Channel) : 0;
  spt.TargetId = device.Scsi ? static_cast<std::uint8_t>(device.Scsi->Target) : 0;
  spt.Lun = device.Scsi ? static_cast<std::uint8_t>(device.Scsi->Lun) : 0;
  spt.DataTransferLength = static_cast<std::uint32_t>(transferred);
  const std::size_t senseLength = std::min<std::size_t>(sense.size(), spt.SenseInfoLength);
  spt.SenseInfoLength = static_cast<std::uint8_t>(senseLength);
  StoreStruct(out, spt);
  std::copy_n(data.begin(), transferred, out.begin() + spt.DataBufferOffset.get());
  if (senseLength > 0) std::copy_n(sense.begin(), senseLength, out.begin() + spt.SenseInfoOffset.get());
  returned = static_cast<std::uint32_t>(std::max<std::size_t>(sizeof spt, spt.DataBufferOffset + transferred));
  return true;
}

}  // namespace

bool AnswerPassThrough(const PassThroughDevice& device, std::uint32_t code, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out, std::uint32_t& returned) {
  returned = 0;
  switch (code) {
    case IOCTL_SCSI_PASS_THROUGH: return ScsiPassThroughRequest(device, in, out, returned);
    case SMART_GET_VERSION: return SmartVersion(device, out, returned);
    case SMART_RCV_DRIVE_DATA: return SmartCommand(device, true, in, out, returned);
    case SMART_SEND_DRIVE_COMMAND: return SmartCommand(device, false, in, out, returned);
    case IOCTL_IDE_PASS_THROUGH: return IdePassThrough(device, in, out, returned);
    default: return Fail(ERROR_INVALID_FUNCTION);
  }
}

}  // namespace platform::linux_backend
