/*
 * Decides whether a device-control request or an eject may go ahead, and denies by default. A
 * control code is looked up in a fixed table, whose entry selects either no further check or an
 * inspection of the input bytes for a SCSI or ATA command. The functions keep no state and send
 * nothing to a device; they only return a verdict, so the caller must ask before forwarding.
 */
#include "platform/remote/request_policy.h"

#include <algorithm>
#include <array>

#include "platform/errors.h"
#include "platform/layouts.h"
#include "platform/linux/ata_command_policy.h"

namespace platform::remote {

namespace {

enum class Inspect { None, ScsiInquiry, SmartCommand, IdePassThrough };

// Pairs a control code with the inspection its input needs. A new entry with Inspect::None is
// granted whatever its input holds.
struct AllowedControl {
  std::uint32_t Code;
  Inspect Check;
};

// The device-control requests the programs may send through the helper. Each answers
// from the device without changing it; the pass-through requests are checked further.
constexpr std::array kAllowed = {
    AllowedControl{IOCTL_DISK_GET_DRIVE_GEOMETRY, Inspect::None},
    AllowedControl{IOCTL_STORAGE_GET_MEDIA_TYPES, Inspect::None},
    AllowedControl{IOCTL_DISK_GET_DRIVE_LAYOUT, Inspect::None},
    AllowedControl{IOCTL_DISK_GET_PARTITION_INFO, Inspect::None},
    AllowedControl{IOCTL_DISK_PERFORMANCE, Inspect::None},
    AllowedControl{IOCTL_STORAGE_GET_DEVICE_NUMBER, Inspect::None},
    AllowedControl{SMART_GET_VERSION, Inspect::None},
    AllowedControl{IOCTL_SCSI_PASS_THROUGH, Inspect::ScsiInquiry},
    AllowedControl{SMART_RCV_DRIVE_DATA, Inspect::SmartCommand},
    AllowedControl{SMART_SEND_DRIVE_COMMAND, Inspect::SmartCommand},
    AllowedControl{IOCTL_IDE_PASS_THROUGH, Inspect::IdePassThrough},
};

constexpr std::uint8_t kScsiInquiry = 0x12;
constexpr std::uint8_t kInquiryCdbLength = 6;

std::uint32_t CheckInquiry(std::span<const std::uint8_t> in) {
  // The size test must precede LoadStruct, which reads a whole structure from the buffer.
  if (in.size() < sizeof(ScsiPassThrough)) return ERROR_ACCESS_DENIED;
  const auto spt = LoadStruct<ScsiPassThrough>(in);
  // All conditions must hold together: a length of 10 is refused even when the first byte is 0x12,
  // and so is an INQUIRY that does not ask for data in.
  if (spt.CdbLength != kInquiryCdbLength || spt.Cdb[0] != kScsiInquiry ||
      !linux_backend::IsScsiCommandAllowed(spt.Cdb[0]) || spt.DataIn != SCSI_IOCTL_DATA_IN)
    return ERROR_ACCESS_DENIED;
  // Bytes past the six-byte CDB must be empty, so no backend can read a longer command.
  if (std::any_of(spt.Cdb + kInquiryCdbLength, spt.Cdb + sizeof(spt.Cdb), [](std::uint8_t b) { return b != 0; }))
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// The caller must choose a minimum that covers registersOffset plus the size of IdeRegs, because
// only minimum is compared with the buffer before the registers are loaded.
std::uint32_t CheckAta(std::span<const std::uint8_t> in, std::size_t registersOffset, std::size_t minimum) {
  if (in.size() < minimum) return ERROR_ACCESS_DENIED;
  const auto regs = LoadStruct<IdeRegs>(in, registersOffset);
  return linux_backend::IsAtaCommandAllowed(regs) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

std::uint32_t CheckControlRequest(std::uint32_t code, std::span<const std::uint8_t> in) {
  const auto* allowed = std::find_if(kAllowed.begin(), kAllowed.end(), [&](const AllowedControl& a) { return a.Code == code; });
  if (allowed == kAllowed.end()) return ERROR_ACCESS_DENIED;
  switch (allowed->Check) {
    case Inspect::None: return ERROR_SUCCESS;
    case Inspect::ScsiInquiry: return CheckInquiry(in);
    // The minimum is one byte less than the structure, so a buffer one byte shorter than
    // SendCmdInParams still passes the size test.
    case Inspect::SmartCommand:
      // SENDCMDINPARAMS: cBufferSize, then the task file.
      return CheckAta(in, 4, sizeof(SendCmdInParams) - 1);
    case Inspect::IdePassThrough: return CheckAta(in, 0, sizeof(IdePassThroughHeader));
  }
  // Reached only if an entry holds a value the switch does not handle; it too ends in refusal.
  return ERROR_ACCESS_DENIED;
}

bool MayEject(std::uint32_t devInst, const std::set<std::uint32_t>& listedDisks,
              const std::set<std::uint32_t>& parentsOfListedDisks) {
  // Zero is refused even if a set contains it. With listed disks {5} and parents {3}, 5 and 3 pass
  // while 7 does not.
  return devInst != 0 && (listedDisks.count(devInst) != 0 || parentsOfListedDisks.count(devInst) != 0);
}

}  // namespace platform::remote
