// ATA and SCSI requests of the Linux backend: the SAT CDBs, the registers read back from
// recorded sense data, the command policy, and the answers of a device without SCSI.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/backend.h"
#include "platform/layouts.h"
#include "platform/linux/ata_command_policy.h"
#include "platform/linux/ata_pass_through_cdb.h"
#include "platform/linux/device_file.h"
#include "platform/linux/pass_through.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

using namespace platform;
using namespace platform::linux_backend;

namespace {

IdeRegs Regs(std::uint8_t features, std::uint8_t count, std::uint8_t number, std::uint8_t low, std::uint8_t high,
             std::uint8_t device, std::uint8_t command) {
  return IdeRegs{features, count, number, low, high, device, command, 0};
}

TEST(AtaPassThroughCdb, RegisterSetsBecomeSat16Cdbs) {
  struct Case {
    const char* name;
    IdeRegs regs;
    AtaProtocol protocol;
    bool checkCondition;
    std::array<std::uint8_t, 16> cdb;
  };
  const Case cases[] = {
      {"IDENTIFY DEVICE", Regs(0, 1, 0, 0, 0, 0xA0, 0xEC), AtaProtocol::PioDataIn, true,
       {0x85, 0x08, 0x2E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}},
      {"SMART READ DATA", Regs(0xD0, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0), AtaProtocol::PioDataIn, true,
       {0x85, 0x08, 0x2E, 0, 0xD0, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}},
      {"SMART READ DATA, no CK_COND", Regs(0xD0, 1, 1, 0x4F, 0xC2, 0xB0, 0xB0), AtaProtocol::PioDataIn, false,
       {0x85, 0x08, 0x0E, 0, 0xD0, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xB0, 0xB0, 0}},
      {"SMART RETURN STATUS", Regs(0xDA, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0), AtaProtocol::NonData, true,
       {0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}},
      {"CHECK POWER MODE", Regs(0, 0, 0, 0, 0, 0xA0, 0xE5), AtaProtocol::NonData, true,
       {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE5, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildAtaPassThrough16(c.regs, c.protocol, c.checkCondition), c.cdb) << c.name;
}

TEST(AtaSense, RegistersFromRecordedSenseData) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sense;
    std::optional<std::array<std::uint8_t, 7>> regs;  // error, count, lba low, mid, high, device, status
  };
  const Case cases[] = {
      {"descriptor: SMART RETURN STATUS, healthy",
       {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x00, 0x00, 0, 0x00, 0, 0x00, 0, 0x4F, 0, 0xC2, 0x00, 0x50},
       std::array<std::uint8_t, 7>{0x00, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0x50}},
      {"descriptor: threshold exceeded",
       {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x00, 0x00, 0, 0x00, 0, 0x00, 0, 0xF4, 0, 0x2C, 0xA0, 0x50},
       std::array<std::uint8_t, 7>{0x00, 0x00, 0x00, 0xF4, 0x2C, 0xA0, 0x50}},
      {"descriptor: command aborted, after another descriptor",
       {0x72, 0x0B, 0x00, 0x00, 0, 0, 0, 0x1A, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x09, 0x0C, 0x00, 0x04, 0, 0x01, 0, 0x00, 0, 0x00, 0, 0x00, 0x40, 0x51},
       std::array<std::uint8_t, 7>{0x04, 0x01, 0x00, 0x00, 0x00, 0x40, 0x51}},
      {"descriptor: CHECK POWER MODE answers active (count 0xFF)",
       {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x00, 0x00, 0, 0xFF, 0, 0x00, 0, 0x00, 0, 0x00, 0xA0, 0x50},
       std::array<std::uint8_t, 7>{0x00, 0xFF, 0x00, 0x00, 0x00, 0xA0, 0x50}},
      {"fixed: ATA pass-through information available",
       {0x70, 0x00, 0x01, 0x00, 0x50, 0xA0, 0x01, 0x0A, 0x00, 0x01, 0x4F, 0xC2, 0x00, 0x1D, 0, 0, 0, 0},
       std::array<std::uint8_t, 7>{0x00, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0x50}},
      {"fixed: other sense (invalid opcode)",
       {0x70, 0x00, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0}, std::nullopt},
      {"descriptor without an ATA return", {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0x00}, std::nullopt},
      {"descriptor cut short", {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x00, 0x00, 0}, std::nullopt},
      {"descriptor length claims more than there is", {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0xFF, 0x09, 0x0C}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ParseAtaReturn(c.sense);
    ASSERT_EQ(r.has_value(), c.regs.has_value());
    if (!r) continue;
    const std::array<std::uint8_t, 7> got = {r->bFeaturesReg, r->bSectorCountReg, r->bSectorNumberReg, r->bCylLowReg,
                                             r->bCylHighReg,  r->bDriveHeadReg,    r->bCommandReg};
    EXPECT_EQ(got, *c.regs);
  }
  const std::vector<std::uint8_t> illegal = {0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0};
  ASSERT_TRUE(ParseSenseSummary(illegal).has_value());
  EXPECT_EQ(ParseSenseSummary(illegal)->Key, kSenseIllegalRequest);
  EXPECT_EQ(ParseSenseSummary(illegal)->Asc, 0x20);
}

TEST(AtaCommandPolicy, OnlyReadingCommandsPass) {
  struct Case {
    std::uint8_t command, features;
    bool allowed;
  };
  const Case cases[] = {
      {0xEC, 0x00, true},  {0xA1, 0x00, true},  {0xE5, 0x00, true},  {0xB0, 0xD0, true},  {0xB0, 0xD1, true},
      {0xB0, 0xD5, true},  {0xB0, 0xD8, true},  {0xB0, 0xDA, true},
      {0x30, 0x00, false},  // WRITE SECTORS
      {0xCA, 0x00, false},  // WRITE DMA
      {0x35, 0x00, false},  // WRITE DMA EXT
      {0xB0, 0xD6, false},  // SMART WRITE LOG
      {0xB0, 0xD9, false},  // SMART DISABLE OPERATIONS
      {0xB0, 0xD4, false},  // SMART EXECUTE OFF-LINE IMMEDIATE
      {0xB0, 0xD2, false},  // SMART ATTRIBUTE AUTOSAVE
      {0xEF, 0x02, false},  // SET FEATURES
      {0xF1, 0x00, false},  // SECURITY SET PASSWORD
      {0xF4, 0x00, false},  // SECURITY ERASE UNIT
      {0x92, 0x00, false},  // DOWNLOAD MICROCODE
      {0xE0, 0x00, false},  // STANDBY IMMEDIATE
      {0x00, 0x00, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsAtaCommandAllowed(Regs(c.features, 1, 1, 0x4F, 0xC2, 0xA0, c.command)), c.allowed)
        << std::hex << int(c.command) << "/" << int(c.features);
  EXPECT_FALSE(IsAtaCommandAllowed(Regs(0xD0, 1, 1, 0x00, 0x00, 0xA0, 0xB0)));  // SMART without its key
  EXPECT_TRUE(IsScsiCommandAllowed(0x12));
  for (std::uint8_t op : {0x85, 0xA1, 0x2A, 0x8A, 0x35, 0x04, 0x3B}) EXPECT_FALSE(IsScsiCommandAllowed(op)) << int(op);
}

// A refused command is refused before anything is sent: on a descriptor that is not
// open, a command that went out would fail with ERROR_INVALID_HANDLE instead.
TEST(AtaCommandPolicy, RefusedCommandsNeverReachTheDevice) {
  PassThroughDevice nowhere;
  nowhere.Fd = -1;
  nowhere.Bus = Transport::Ata;
  nowhere.Disk.SysBlockDir = "/sys/block/no-such-disk";
  std::vector<std::uint8_t> out(16 + 512);
  std::uint32_t returned = 0;

  const auto smart = [&](std::uint32_t code, const IdeRegs& regs) {
    SendCmdInParams in{};
    in.cBufferSize = 512;
    in.irDriveRegs = regs;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(&in), 32);
    const bool ok = AnswerPassThrough(nowhere, code, bytes, out, returned);
    return ok ? ERROR_SUCCESS : GetLastError();
  };
  EXPECT_EQ(smart(SMART_SEND_DRIVE_COMMAND, Regs(0xD6, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(smart(SMART_RCV_DRIVE_DATA, Regs(0, 1, 0, 0, 0, 0xA0, 0x30)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(smart(SMART_RCV_DRIVE_DATA, Regs(0xD0, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0)), ERROR_INVALID_HANDLE);  // sent

  const auto ide = [&](const IdeRegs& regs) {
    std::vector<std::uint8_t> buffer(12 + 512, 0);
    IdePassThroughHeader h{};
    h.Registers = regs;
    h.DataBufferSize = 512;
    StoreStruct(std::span(buffer), h);
    const bool ok = AnswerPassThrough(nowhere, IOCTL_IDE_PASS_THROUGH, buffer, buffer, returned);
    return ok ? ERROR_SUCCESS : GetLastError();
  };
  EXPECT_EQ(ide(Regs(0, 1, 0, 0, 0, 0xA0, 0x30)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ide(Regs(0x03, 0x46, 0, 0, 0, 0xA0, 0xEF)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ide(Regs(0, 1, 0, 0, 0, 0xA0, 0xEC)), ERROR_INVALID_HANDLE);  // sent

  // The SCSI pass-through carries INQUIRY only, and nothing towards the drive.
  const auto scsi = [&](std::initializer_list<std::uint8_t> cdb, std::uint8_t dataIn) {
    std::vector<std::uint8_t> buffer(592, 0);
    ScsiPassThrough spt{};
    spt.Length = 44;
    spt.CdbLength = static_cast<std::uint8_t>(cdb.size());
    spt.DataIn = dataIn;
    spt.DataTransferLength = 192;
    spt.DataBufferOffset = 80;
    spt.SenseInfoOffset = 48;
    spt.SenseInfoLength = 24;
    spt.TimeOutValue = 10;
    std::copy(cdb.begin(), cdb.end(), spt.Cdb);
    StoreStruct(std::span(buffer), spt);
    const bool ok = AnswerPassThrough(nowhere, IOCTL_SCSI_PASS_THROUGH, std::span(buffer).first(44),
                                      std::span(buffer).first(272), returned);
    return ok ? ERROR_SUCCESS : GetLastError();
  };
  EXPECT_EQ(scsi({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}, 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(scsi({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(scsi({0x12, 0, 0, 0, 0xC0, 0}, 0), ERROR_ACCESS_DENIED);  // an INQUIRY that sends data
  EXPECT_EQ(scsi({0x12, 0, 0, 0, 0xC0, 0}, 1), ERROR_INVALID_HANDLE);  // sent
}

// A loop device has no SCSI layer: INQUIRY is answered from the kernel's identity of it,
// the ATA requests fail as not supported.
TEST(PassThroughOnLoop, InquiryTranslatedAtaNotSupported) {
  if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
  testsupport::TempDir dir;
  testsupport::WriteAt(dir.Path() + "/d.img", 0, std::vector<std::uint8_t>(4 << 20, 0));
  testsupport::LoopDevice loop(dir.Path() + "/d.img", 512, false);
  if (loop.Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop.Error());
  auto machine = MakeLinuxMachine();
  FileHandle file;
  const auto interfaces = machine->EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{});
  for (const auto& i : interfaces) {
    auto f = machine->CreateFile(i.DevicePath, GENERIC_READ | GENERIC_WRITE, 3, 0);
    auto* d = dynamic_cast<DeviceFile*>(f.get());
    if (d != nullptr && d->Target().DevNode == loop.Node()) file = std::move(f);
  }
  ASSERT_NE(file, nullptr);

  // The inventory's INQUIRY request, byte for byte: one buffer for both directions.
  std::vector<std::uint8_t> buffer(592, 0);
  ScsiPassThrough spt{};
  spt.Length = 44;
  spt.PathId = 0;
  spt.TargetId = 1;
  spt.CdbLength = 6;
  spt.SenseInfoLength = 24;
  spt.DataIn = 1;
  spt.DataTransferLength = 192;
  spt.TimeOutValue = 10;
  spt.DataBufferOffset = 80;
  spt.SenseInfoOffset = 48;
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 0xC0, 0};
  std::memcpy(spt.Cdb, cdb, 6);
  StoreStruct(std::span(buffer), spt);
  std::uint32_t returned = 0;
  ASSERT_TRUE(file->DeviceIoControl(IOCTL_SCSI_PASS_THROUGH, std::span(buffer).first(44), std::span(buffer).first(272),
                                    returned));
  const auto answer = LoadStruct<ScsiPassThrough>(buffer);
  EXPECT_EQ(answer.PathId, 0);
  EXPECT_EQ(answer.TargetId, 0);
  EXPECT_EQ(answer.DataTransferLength.get(), 36u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + 80 + 8, 24), "Linux   Loop            ");

  std::vector<std::uint8_t> out(528);
  EXPECT_FALSE(file->DeviceIoControl(SMART_GET_VERSION, {}, std::span(out).first(24), returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  SendCmdInParams identify{};
  identify.irDriveRegs.bCommandReg = 0xEC;
  EXPECT_FALSE(file->DeviceIoControl(SMART_RCV_DRIVE_DATA, std::span(reinterpret_cast<const std::uint8_t*>(&identify), 32),
                                     out, returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  identify.irDriveRegs.bCommandReg = 0x30;  // a write is refused, not merely unsupported
  EXPECT_FALSE(file->DeviceIoControl(SMART_RCV_DRIVE_DATA, std::span(reinterpret_cast<const std::uint8_t*>(&identify), 32),
                                     out, returned));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
