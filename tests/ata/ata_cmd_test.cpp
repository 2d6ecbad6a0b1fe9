// TATA_CMD: register rows, the bytes of both requests, answers, error mapping and fallbacks.
#include "device/ata_cmd.h"

#include <gtest/gtest.h>

#include "tests/ata/fake_ata_drive.h"

namespace {

using device::AtaCommandKind;
using device::AtaErrorCode;
using namespace ata_test;

// The test and the fake file share one DriveState: a test sets the drive's answers and failures
// there and reads back the recorded requests. Each test gets a new fixture, so settings and
// requests do not carry over between tests, only between the cases of a loop inside one.
class AtaCmdTest : public ::testing::Test {
 protected:
  std::shared_ptr<DriveState> state = std::make_shared<DriveState>();
  FakeAtaFile file{state};
  device::TATA_CMD ata;
  Block data{};

  int Run(AtaCommandKind kind, int drive = 0, int select = 2) {
    // Clears the error left by an earlier command, so LastAtaError afterwards speaks for this run
    // alone.
    device::SetAtaError(device::AtaErrNone);
    return ata.ExecuteCommand(&file, drive, data, select, kind);
  }
};

// Kinds are plain integers here so that values outside the supported set can be cast in. Drive 4
// with kind 13 is wrong in both ways and expects the bad drive error, which fixes the order of the
// two checks: drive first, then kind.
TEST_F(AtaCmdTest, RejectsBadDrivesAndUnsupportedKindsBeforeSendingAnything) {
  struct Case {
    int drive;
    int kind;
    AtaErrorCode error;
  };
  for (const Case c : {Case{-1, 7, device::AtaErrBadDrive}, Case{4, 7, device::AtaErrBadDrive},
                       Case{4, 13, device::AtaErrBadDrive}, Case{0, 13, device::AtaErrNotSupported},
                       Case{0, 14, device::AtaErrNotSupported}, Case{1, -1, device::AtaErrNotSupported},
                       Case{0, 127, device::AtaErrNotSupported}}) {
    SCOPED_TRACE(testing::Message() << "drive " << c.drive << " kind " << c.kind);
    EXPECT_EQ(Run(static_cast<AtaCommandKind>(c.kind), c.drive), -1);
    EXPECT_EQ(device::LastAtaError(), c.error);
  }
  // The request list is not cleared between cases, so this one check covers the whole loop.
  EXPECT_TRUE(state->requests.empty());
}

// Compares the exact bytes sent for each SMART and identify kind. The select argument ends up in
// the count register for the autosave and auto offline kinds, and in the register after it for the
// offline immediate and log kinds; the remaining rows pass 2 and expect no trace of it.
TEST_F(AtaCmdTest, BuildsEachKindsRegistersAndRequest) {
  struct Case {
    AtaCommandKind kind;
    int select;
    // Eight bytes in the order sent: the sixth is drive/head and the seventh the command.
    device::AtaRegisters regs;  // as sent, drive/head of drive 0
    std::uint32_t code;
    // 16 bytes for a bare answer, 24 when the status registers come back too, and 528 (16 + 512)
    // when a data block follows.
    std::size_t outSize;
    std::uint32_t bufferSize;  // cBufferSize of the input
  };
  const std::uint32_t rcv = platform::SMART_RCV_DRIVE_DATA, snd = platform::SMART_SEND_DRIVE_COMMAND;
  const Case cases[] = {
      {AtaCommandKind::SmartEnableOperations, 2, {0xD8, 0, 1, 0x4F, 0xC2, 0xA0, 0xB0, 0}, snd, 16, 0},
      {AtaCommandKind::SmartDisableOperations, 2, {0xD9, 0, 1, 0x4F, 0xC2, 0xA0, 0xB0, 0}, snd, 16, 0},
      {AtaCommandKind::SmartAttributeAutosave, 0x1F1, {0xD2, 0xF1, 0, 0x4F, 0xC2, 0xA0, 0xB0, 0}, snd, 16, 0},
      {AtaCommandKind::SmartOfflineImmediate, 1, {0xD4, 0, 1, 0x4F, 0xC2, 0xA0, 0xB0, 0}, snd, 16, 0},
      {AtaCommandKind::SmartAutoOffline, 0xF1, {0xDB, 0xF1, 0, 0x4F, 0xC2, 0xA0, 0xB0, 0}, snd, 16, 0},
      {AtaCommandKind::SmartReturnStatus, 2, {0xDA, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0, 0}, snd, 24, 0},
      {AtaCommandKind::SmartStatusCheck, 2, {0xDA, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0, 0}, snd, 24, 0},
      {AtaCommandKind::SmartReadData, 2, {0xD0, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0, 0}, rcv, 528, 512},
      {AtaCommandKind::SmartReadThresholds, 2, {0xD1, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0, 0}, rcv, 528, 512},
      {AtaCommandKind::SmartReadLog, 0xE0, {0xD5, 1, 0xE0, 0x4F, 0xC2, 0xA0, 0xB0, 0}, rcv, 528, 512},
      {AtaCommandKind::IdentifyDevice, 2, {0, 1, 0, 0, 0, 0xA0, 0xEC, 0}, rcv, 528, 512},
      {AtaCommandKind::IdentifyPacketDevice, 2, {0, 1, 0, 0, 0, 0xA0, 0xA1, 0}, rcv, 528, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind));
    state->requests.clear();
    state->statusCylLow = 0x4F;
    (void)Run(c.kind, 0, c.select);
    ASSERT_EQ(state->requests.size(), 1u);
    const Request& r = state->requests[0];
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.in.size(), 32u);
    EXPECT_EQ(r.outSize, c.outSize);
    // The input starts with the 4-byte buffer size, then come the eight registers in bytes 4 to 11
    // and the drive number in byte 12.
    EXPECT_EQ(platform::ReadLe<std::uint32_t>(r.in.data(), 0), c.bufferSize);
    EXPECT_EQ(r.Registers(), c.regs);
    EXPECT_EQ(r.in[12], 0) << "drive number";
    // What follows the drive number has to go out as zero, so leftover memory in the request would
    // fail here.
    for (std::size_t i = 13; i < 32; ++i) EXPECT_EQ(r.in[i], 0) << "byte " << i;
  }
}

// Odd drives set bit 0x10 in the drive/head register, so drive 3 sends 0xB0 just as drive 1 does.
// Only byte 12 still tells them apart, since it carries the full number 0 to 3.
TEST_F(AtaCmdTest, DriveNumberSelectsMasterOrSlaveInTheBytesSent) {
  for (const auto& [drive, head] : {std::pair{0, 0xA0}, std::pair{1, 0xB0}, std::pair{2, 0xA0}, std::pair{3, 0xB0}}) {
    state->requests.clear();
    ASSERT_EQ(Run(AtaCommandKind::SmartReadData, drive), 0);
    ASSERT_EQ(state->requests.size(), 1u);
    EXPECT_EQ(state->requests[0].in[9], head) << "drive " << drive;
    EXPECT_EQ(state->requests[0].in[12], drive);
  }
}

TEST_F(AtaCmdTest, DataCommandsCopyTheBlock) {
  // Marks the first and last byte of the block, so a copy that is shifted or one byte short shows
  // up in the comparison.
  state->values[0] = 0x10;
  state->values[511] = 0x77;
  ASSERT_EQ(Run(AtaCommandKind::SmartReadData), 0);
  EXPECT_EQ(data, state->values);
}

// The cylinder registers carry the verdict: 0x4F/0xC2 means healthy and gives 0, 0xF4/0x2C means a
// threshold was exceeded and gives 1. Both bytes have to match; the mixed pair 0x4F/0x2C is an I/O
// error, not a verdict.
TEST_F(AtaCmdTest, StatusCheckAnswers) {
  struct Case {
    std::uint8_t low, high;
    int result;
    AtaErrorCode error;
  };
  for (const Case c : {Case{0x4F, 0xC2, 0, device::AtaErrNone}, Case{0xF4, 0x2C, 1, device::AtaErrNone},
                       Case{0, 0, -1, device::AtaErrIo}, Case{0x4F, 0x2C, -1, device::AtaErrIo}}) {
    state->statusCylLow = c.low;
    state->statusCylHigh = c.high;
    EXPECT_EQ(Run(AtaCommandKind::SmartStatusCheck), c.result) << int(c.low) << "/" << int(c.high);
    EXPECT_EQ(device::LastAtaError(), c.error);
    EXPECT_EQ(Run(AtaCommandKind::SmartReturnStatus), 0) << "return status does not judge";
  }
}

// The same system error can map differently by route: ERROR_INVALID_PARAMETER means not supported
// for a SMART data request but an I/O error for the pass-through.
TEST_F(AtaCmdTest, MapsRequestErrors) {
  struct Case {
    std::uint32_t code;
    std::uint32_t error;
    AtaCommandKind kind;
    AtaErrorCode expected;
  };
  const Case cases[] = {
      {platform::SMART_RCV_DRIVE_DATA, platform::ERROR_INVALID_PARAMETER, AtaCommandKind::SmartReadData,
       device::AtaErrNotSupported},
      {platform::SMART_RCV_DRIVE_DATA, platform::ERROR_INVALID_FUNCTION, AtaCommandKind::SmartReadData,
       device::AtaErrNotSupported},
      {platform::SMART_RCV_DRIVE_DATA, platform::ERROR_ACCESS_DENIED, AtaCommandKind::SmartReadData,
       device::AtaErrIo},
      {platform::SMART_SEND_DRIVE_COMMAND, platform::ERROR_IO_DEVICE, AtaCommandKind::SmartEnableOperations,
       device::AtaErrIo},
      // The pass-through knows only "invalid function" as not supported.
      {platform::IOCTL_IDE_PASS_THROUGH, platform::ERROR_INVALID_FUNCTION, AtaCommandKind::CheckPowerMode,
       device::AtaErrNotSupported},
      {platform::IOCTL_IDE_PASS_THROUGH, platform::ERROR_INVALID_PARAMETER, AtaCommandKind::CheckPowerMode,
       device::AtaErrIo},
  };
  for (const Case& c : cases) {
    // Replaces the whole failure list, so only this case's control code fails, with this case's
    // error.
    state->failures = {{c.code, c.error}};
    // A recognisable fill, so that any write to the buffer by the failing command would be seen.
    data.fill(0x5A);
    EXPECT_EQ(Run(c.kind), -1) << "error " << c.error;
    EXPECT_EQ(device::LastAtaError(), c.expected) << "error " << c.error;
    EXPECT_EQ(data[0], 0x5A) << "a failed command leaves the buffer alone";
  }
  // With no failure listed the request itself goes through; the error now comes from the driver
  // status inside the answer, and the command must still fail.
  state->failures.clear();
  state->driverError = 1;
  EXPECT_EQ(Run(AtaCommandKind::SmartReadData), -1);
  EXPECT_EQ(device::LastAtaError(), device::AtaErrIo);

  // The step before left AtaErrIo behind, so without this reset the last check would pass even if
  // the null file set no error.
  device::SetAtaError(device::AtaErrNone);
  // Calls ExecuteCommand directly because Run always passes the fake file.
  EXPECT_EQ(ata.ExecuteCommand(nullptr, 0, data, 2, AtaCommandKind::SmartReadData), -1);
  EXPECT_EQ(device::LastAtaError(), device::AtaErrIo) << "an unopened drive";
}

// The pass-through is a second try, made only when the SMART route reports the function or
// parameter as invalid, and only for some commands. Reading a log qualifies, offline immediate
// does with select 127 but not with 1, and reading the attribute data does not. Access denied is
// final even for a log.
TEST_F(AtaCmdTest, FallsBackToPassThroughOnlyWhereAllowed) {
  struct Case {
    AtaCommandKind kind;
    int select;
    std::uint32_t smartError;
    bool passThroughSent;
    int result;
  };
  const Case cases[] = {
      {AtaCommandKind::SmartReadLog, 0xE0, platform::ERROR_INVALID_FUNCTION, true, 0},
      {AtaCommandKind::SmartReadLog, 0xE0, platform::ERROR_INVALID_PARAMETER, true, 0},
      {AtaCommandKind::SmartReadLog, 0xE0, platform::ERROR_ACCESS_DENIED, false, -1},
      {AtaCommandKind::SmartOfflineImmediate, 127, platform::ERROR_INVALID_FUNCTION, true, 0},
      {AtaCommandKind::SmartOfflineImmediate, 1, platform::ERROR_INVALID_FUNCTION, false, -1},
      {AtaCommandKind::SmartReadData, 2, platform::ERROR_INVALID_FUNCTION, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " error " << c.smartError);
    state->requests.clear();
    // Both SMART control codes fail because the kinds tested use different ones; the pass-through
    // is not listed and so succeeds.
    state->failures = {{platform::SMART_RCV_DRIVE_DATA, c.smartError},
                       {platform::SMART_SEND_DRIVE_COMMAND, c.smartError}};
    state->log.fill(0x3C);
    data.fill(0);
    EXPECT_EQ(Run(c.kind, 0, c.select), c.result);
    // Two requests mean the refused SMART one followed by the pass-through; one means the command
    // gave up after the refusal.
    ASSERT_EQ(state->requests.size(), c.passThroughSent ? 2u : 1u);
    if (!c.passThroughSent) continue;
    const Request& pt = state->requests[1];
    EXPECT_EQ(pt.code, platform::IOCTL_IDE_PASS_THROUGH);
    const bool withData = c.kind == AtaCommandKind::SmartReadLog;
    // The pass-through input is eight register bytes plus a 4-byte data size, 12 in total, and 524
    // with a 512-byte data area behind it.
    EXPECT_EQ(pt.in.size(), withData ? 524u : 12u);
    EXPECT_EQ(platform::ReadLe<std::uint32_t>(pt.in.data(), 8), withData ? 512u : 0u);
    if (withData) {
      // Byte 12 is the first of the data area, which goes out filled in rather than zeroed.
      EXPECT_EQ(pt.in[12], 0xCF);
      // The buffer was zeroed and the log filled with 0x3C, so equality proves the block came from
      // the pass-through answer.
      EXPECT_EQ(data, state->log);
    }
    EXPECT_EQ(device::LastAtaError(), device::AtaErrNone) << "the fallback clears the error";
  }
}

// Here the request succeeds but the drive's own status reports the failure: 0x51 has the error bit
// (0x01) set and 0x50 does not. Registers and data are both in and out parameters, and they may
// change only on success.
TEST_F(AtaCmdTest, PassThroughErrorStatusLeavesDataAndRegistersUntouched) {
  state->passThroughStatus = 0x51;
  device::AtaRegisters regs{0xD5, 1, 0xE0, 0x4F, 0xC2, 0, 0xB0, 0};
  const device::AtaRegisters before = regs;
  data.fill(0x11);
  EXPECT_EQ(ata.IdePassThrough(&file, regs, data, 512), -1);
  EXPECT_EQ(device::LastAtaError(), device::AtaErrIo);
  EXPECT_EQ(regs, before);
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[511], 0x11);

  // Same registers and buffer again, now with a clean status, which shows that the failed call
  // left them fit for reuse.
  state->passThroughStatus = 0x50;
  state->log.fill(0x22);
  EXPECT_EQ(ata.IdePassThrough(&file, regs, data, 512), 0);
  EXPECT_EQ(regs.Command, 0x50) << "registers after the command come back";
  EXPECT_EQ(data, state->log);
  EXPECT_EQ(ata.IdePassThrough(&file, regs, data, 100), -1) << "only 0 or 512 bytes";
}

// The power mode comes back in the first byte of the caller's block. A single recorded request
// shows that no SMART request is tried first, unlike in the fallback cases.
TEST_F(AtaCmdTest, CheckPowerModeGoesThroughThePassThroughOnly) {
  state->powerMode = 0x80;
  data.fill(0);
  ASSERT_EQ(Run(AtaCommandKind::CheckPowerMode), 0);
  EXPECT_EQ(data[0], 0x80);
  ASSERT_EQ(state->requests.size(), 1u);
  const Request& r = state->requests[0];
  EXPECT_EQ(r.code, platform::IOCTL_IDE_PASS_THROUGH);
  EXPECT_EQ(r.in.size(), 12u);
  // Apart from the command byte the registers are zero, including drive/head, where the SMART
  // requests for drive 0 send 0xA0.
  EXPECT_EQ(r.Registers(), (device::AtaRegisters{0, 0, 0, 0, 0, 0, 0xE5, 0}));
}

// Keys are compared as whole strings, not as numbers: "0xc2" and "0xC2 " with a trailing space
// both miss although "0xC2" is known. Names are not unique, as 0xE4 and 0xC0 share one, so a name
// cannot be turned back into its key.
TEST(AttributeCatalogue, LooksUpExactUpperCaseKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"0xC2", "HDA temperature"},          {"0xc2", "UNKNOWN ID"},
      {"0x0E", "UNKNOWN ID"},               {"0xE5", "UNKNOWN ID"},
      {"0xFF", "UNKNOWN ID"},               {"0x00", "Invalid"},
      {"0xE4", "Power-off retract count"},  {"0xC0", "Power-off retract count"},
      {"0x0D", "Soft read error rate"},     {"0xC9", "Soft read error rate"},
      {"0xCB", "Run out cance!"},           {"0xFA", "Read error retry rate"},
      {"0xC2 ", "UNKNOWN ID"},              {"", "UNKNOWN ID"},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(device::TATA_CMD::AttributeName(key), name) << key;
}

}  // namespace
