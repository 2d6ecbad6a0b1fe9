#pragma once
// TATA_CMD (unit Unit_atacmd): single ATA commands sent to a hard disk through the disk
// driver's SMART requests or the IDE pass-through request, the 512-byte blocks and the
// registers the drive returns, and the attribute name catalogue.
//
// The class holds no state; the caller owns the device handle (opens the physical drive,
// passes it to every call and closes it). A failing call returns -1 and sets the per-thread
// AtaErrorCode; nothing is shown to the user and nothing is thrown.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/little_endian.h"
#include "platform/machine.h"

namespace device {

// The eight ATA task-file bytes in the order of the driver's IDEREGS.
struct AtaRegisters {
  std::uint8_t Features = 0;      // on return: error
  std::uint8_t SectorCount = 0;
  std::uint8_t SectorNumber = 0;  // LBA low
  std::uint8_t CylLow = 0;        // LBA mid
  std::uint8_t CylHigh = 0;       // LBA high
  std::uint8_t DriveHead = 0;
  std::uint8_t Command = 0;       // on return: status, bit 0 = error
  std::uint8_t Reserved = 0;
  bool operator==(const AtaRegisters&) const = default;
};
static_assert(sizeof(AtaRegisters) == 8);

// One attribute slot of the SMART READ DATA answer.
struct SmartAttributeEntry {
  std::uint8_t Id;  // 0 marks an empty slot
  platform::le16 Flags;
  std::uint8_t Current;
  std::uint8_t Worst;
  std::uint8_t Raw[6];  // raw byte 0 least significant
  std::uint8_t Reserved;

  [[nodiscard]] bool PreFailure() const { return (Flags.get() & 0x1) != 0; }
  [[nodiscard]] bool UpdatedOnline() const { return (Flags.get() & 0x2) != 0; }
  // Raw bytes 0-5 as one unsigned 48-bit number.
  [[nodiscard]] std::uint64_t RawValue() const { return platform::ReadLe<std::uint64_t>(Raw, 0) & 0xFFFFFFFFFFFFull; }
};
static_assert(sizeof(SmartAttributeEntry) == 12);

constexpr int kSmartSlots = 30;

// The 512-byte answer to SMART READ DATA.
struct SmartValuesBlock {
  platform::le16 Revision;
  SmartAttributeEntry Attributes[kSmartSlots];
  std::uint8_t OfflineAndSelfTest[150];  // off-line and self-test status, checksum
};
static_assert(sizeof(SmartValuesBlock) == 512);

// One threshold slot; slot i belongs to attribute slot i of the values block.
struct SmartThresholdEntry {
  std::uint8_t Id;
  std::uint8_t Threshold;
  std::uint8_t Reserved[10];
};
static_assert(sizeof(SmartThresholdEntry) == 12);

// The 512-byte answer to SMART READ ATTRIBUTE THRESHOLDS.
struct SmartThresholdsBlock {
  platform::le16 Revision;
  SmartThresholdEntry Thresholds[kSmartSlots];
  std::uint8_t Rest[150];
};
static_assert(sizeof(SmartThresholdsBlock) == 512);

// Command kinds, numbered as callers pass them.
enum class AtaCommandKind : std::int8_t {
  SmartEnableOperations = 0,
  SmartDisableOperations = 1,
  SmartAttributeAutosave = 2,
  SmartOfflineImmediate = 3,
  SmartAutoOffline = 4,
  SmartReturnStatus = 5,
  SmartStatusCheck = 6,
  SmartReadData = 7,
  SmartReadThresholds = 8,
  SmartReadLog = 9,
  IdentifyDevice = 10,
  IdentifyPacketDevice = 11,
  CheckPowerMode = 12,
  SmartWriteLog = 13,  // never sent: writing a log changes the drive
};

// The last failure of this thread's ATA calls.
enum AtaErrorCode : int {
  AtaErrNone = 0,
  AtaErrIo = 5,             // the request failed, the driver or drive reported an error, or no known answer
  AtaErrBadDrive = 9,       // drive number outside 0..3
  AtaErrNoMemory = 12,      // the pass-through buffer could not be allocated
  AtaErrNotSupported = 78,  // the driver rejects the request, or the kind is not supported
};
[[nodiscard]] AtaErrorCode LastAtaError();
void SetAtaError(AtaErrorCode code);

constexpr std::size_t kAtaBlockSize = 512;
using AtaBlock = std::span<std::uint8_t, kAtaBlockSize>;

class TATA_CMD {
 public:
  // Sends one command kind. data: 512 bytes; kinds 7-11 fill it, CheckPowerMode writes its
  // first byte, others leave it alone. select: used by kinds 2, 3, 4 and 9 (truncated to 8
  // bits). Returns 0, 1 (SmartStatusCheck: threshold exceeded) or -1 with AtaErrorCode set.
  [[nodiscard]] int ExecuteCommand(platform::File* handle, int drive, AtaBlock data, int select,
                                   AtaCommandKind kind) const;

  // Sends regs with the driver's SMART requests; withData reads 512 bytes into data.
  // regs receive the registers after the command only for SMART RETURN STATUS (features 0xDA).
  [[nodiscard]] int SmartIoctl(platform::File* handle, int drive, AtaRegisters& regs, AtaBlock data,
                               bool withData) const;

  // Sends regs with the IDE pass-through request; dataSize is 0 or 512. On success data
  // receives dataSize bytes and regs the registers after the command.
  [[nodiscard]] int IdePassThrough(platform::File* handle, AtaRegisters& regs, std::span<std::uint8_t> data,
                                   std::uint32_t dataSize) const;

  // The catalogue name of an attribute key "0xNN" (upper-case digits), or "UNKNOWN ID".
  [[nodiscard]] static std::string_view AttributeName(std::string_view idText);
};

// Whether a drive answers ATA commands at all, found with IDENTIFY DEVICE (which only reads).
// Drives behind a USB bridge without ATA pass-through, NVMe, virtio and loop devices do not.
struct AtaProbe {
  bool Opened = false;
  bool Answers = false;
  AtaErrorCode Error = AtaErrNone;   // of the failed IDENTIFY DEVICE
  std::uint32_t RequestError = 0;    // the request's last error, e.g. ERROR_ACCESS_DENIED
  std::array<std::uint8_t, kAtaBlockSize> Identify{};  // the answer, when it answered
};
[[nodiscard]] AtaProbe ProbeAta(platform::Machine& machine, const TATA_CMD& ata, const std::string& devicePath);

// The power state of a drive as CHECK POWER MODE reports it. The command is answered from
// the drive's electronics: it never spins a sleeping disk up.
enum class DrivePowerState {
  Unknown,  // the drive could not be opened, or does not answer the command
  Standby,  // spun down (or spinning down)
  Idle,
  Active,   // active or idle
};
struct PowerModeCheck {
  DrivePowerState State = DrivePowerState::Unknown;
  std::uint8_t Answer = 0;  // the sector count register the drive returned
};
[[nodiscard]] DrivePowerState PowerStateOf(std::uint8_t checkPowerModeAnswer);
[[nodiscard]] std::string_view PowerStateText(DrivePowerState state);  // "standby", "idle", "active", "unknown"
// Sends only CHECK POWER MODE to the drive.
[[nodiscard]] PowerModeCheck CheckPowerMode(platform::Machine& machine, const TATA_CMD& ata,
                                            const std::string& devicePath);
// The same for drive `position` as a refresh of the inventory would number it (the disks
// that open, in enumeration order), found without reading any drive: a refresh sends
// IDENTIFY DEVICE to every one. Unknown when there is no such drive.
[[nodiscard]] PowerModeCheck CheckPowerModeAt(platform::Machine& machine, const TATA_CMD& ata, long long position);

}  // namespace device
