// The ATA side of a simulated drive: SMART through the SMART requests and the IDE
// pass-through, byte for byte as the ATA command layer sends them.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/little_endian.h"
#include "tests/platform/sim_test_util.h"

namespace {

using namespace platform;
using simtest::Ioctl;

// Builds ATA register blocks by hand, sends them to three simulated drives through two request
// families, and checks the registers and data that come back. SendCmd lays out the SMART requests,
// whose replies carry data after a 16-byte header; PassThrough lays out the IDE pass-through,
// whose data follows 12 bytes. The fixture loads a new machine for each test, so SMART enabled in
// one test does not carry over to the next. In both families a command the drive aborts still
// leaves the request successful, so tests look at the error bytes as well as ok.
constexpr const char* kDrives = R"({"disks": [
  {"path": "ata", "ata": {
     "identify": {"model": "TEST MODEL", "words": {"76": 6}},
     "smart": {"attributes": [
        {"id": 5, "flags": "0x0033", "current": 100, "worst": 99, "raw": "0x0000AABBCCDD", "threshold": 36},
        {"id": 194, "flags": "0x0022", "current": 110, "raw": 37}],
       "logs": {"1": "LOG1"}},
     "powerMode": "0x80"}},
  {"path": "failing", "ata": {"smart": {"health": "exceeded", "enabled": false}}},
  {"path": "silent", "ata": {"smart": {"health": "none"}, "packet": true}}
]})";

// SENDCMDINPARAMS as the ATA layer builds it: 32 bytes, registers at offset 4.
std::vector<std::uint8_t> SendCmd(std::uint8_t features, std::uint8_t command, std::uint8_t sectorNumber = 1,
                                  std::uint8_t drive = 0) {
  std::vector<std::uint8_t> in(32, 0);
  // The first four bytes give the size of the data buffer, one 512-byte sector.
  WriteLe<std::uint32_t>(in.data(), 0, 512);
  in[4] = features;
  in[5] = 1;
  in[6] = sectorNumber;
  // SMART commands (0xB0) need the signature 0x4F, 0xC2 in the cylinder registers; other commands
  // get zeros.
  in[7] = command == 0xB0 ? 0x4F : 0;
  in[8] = command == 0xB0 ? 0xC2 : 0;
  // Bit 4 selects the drive: drive 0 gives 0xA0 and drive 1 gives 0xB0.
  in[9] = static_cast<std::uint8_t>(0xA0 | ((drive & 1) << 4));
  in[10] = command;
  in[11] = drive;
  return in;
}

std::vector<std::uint8_t> PassThrough(std::uint8_t features, std::uint8_t command, std::uint32_t size,
                                      std::uint8_t sectorNumber = 1) {
  // Eight register bytes and a 4-byte data size come first, so data starts at offset 12.
  std::vector<std::uint8_t> in(12 + size, 0);
  in[0] = features;
  in[1] = 1;
  in[2] = sectorNumber;
  in[3] = command == 0xB0 ? 0x4F : 0;
  in[4] = command == 0xB0 ? 0xC2 : 0;
  in[5] = 0xA0;
  in[6] = command;
  WriteLe<std::uint32_t>(in.data(), 8, size);
  // Marks the first data byte, so a test can tell whether the drive wrote over it. With size 0
  // there is no byte 12 to mark.
  if (size > 0) in[12] = 0xCF;
  return in;
}

class Ata : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log 1 holds the bytes 01 02 03 ... (the byte at offset i is i + 1, modulo 256).
    std::string log;
    for (int i = 0; i < 512; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", (i + 1) & 0xFF);
      log += hex;
    }
    std::string json = kDrives;
    // Replaces the LOG1 placeholder in the JSON with the 512 hex pairs; the log address "1" before
    // it stays as it is.
    json.replace(json.find("LOG1"), 4, log);
    machine = simtest::Load(json);
  }
  FileHandle Open(const char* path) { return machine->CreateFile(path, 0, 0, 0); }
  std::unique_ptr<sim::SimMachine> machine;
};

TEST_F(Ata, SmartDataAndThresholdBlocks) {
  auto f = Open("ata");
  const auto data = Ioctl(*f, SMART_RCV_DRIVE_DATA, SendCmd(0xD0, 0xB0), 528);
  ASSERT_TRUE(data.ok);
  EXPECT_EQ(data.returned, 528u);
  const std::uint8_t* block = data.out.data() + 16;
  EXPECT_EQ(ReadLe<std::uint16_t>(block, 0), 0x0010) << "revision";
  // One 12-byte slot: id, flags low byte first, current, worst, six raw bytes low byte first, and
  // a zero. The raw value 0x0000AABBCCDD thus becomes DD CC BB AA 00 00. Slots start after the
  // 2-byte revision, so the second is at 2 + 12 = 14.
  const std::uint8_t slot0[12] = {5, 0x33, 0x00, 100, 99, 0xDD, 0xCC, 0xBB, 0xAA, 0x00, 0x00, 0};
  EXPECT_TRUE(std::equal(slot0, slot0 + 12, block + 2));
  EXPECT_EQ(block[14], 194);
  EXPECT_EQ(block[17], 110);
  EXPECT_EQ(block[18], 110) << "worst defaults to current";
  EXPECT_EQ(block[19], 37);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += block[i];
  EXPECT_EQ(sum & 0xFF, 0u) << "checksum at byte 511";

  const auto thresholds = Ioctl(*f, SMART_RCV_DRIVE_DATA, SendCmd(0xD1, 0xB0), 528);
  ASSERT_TRUE(thresholds.ok);
  // Thresholds use the same 12-byte spacing, with the id first and the threshold next to it.
  // Attribute 194 declares none and reports 0.
  EXPECT_EQ(thresholds.out[16 + 2], 5);
  EXPECT_EQ(thresholds.out[16 + 3], 36);
  EXPECT_EQ(thresholds.out[16 + 14], 194);
  EXPECT_EQ(thresholds.out[16 + 15], 0);

  const auto log = Ioctl(*f, SMART_RCV_DRIVE_DATA, SendCmd(0xD5, 0xB0, 1), 528);
  ASSERT_TRUE(log.ok);
  EXPECT_EQ(log.out[16], 0x01);
  // Offset 510 holds 511 modulo 256, which is 0xFF.
  EXPECT_EQ(log.out[16 + 510], 0xFF);
  const auto noLog = Ioctl(*f, SMART_RCV_DRIVE_DATA, SendCmd(0xD5, 0xB0, 2), 528);
  ASSERT_TRUE(noLog.ok);
  EXPECT_EQ(noLog.out[4], 1) << "an unknown log is aborted by the drive: bDriverError";
  EXPECT_EQ(noLog.out[5], 0x04) << "bIDEError ABRT";

  const auto small = Ioctl(*f, SMART_RCV_DRIVE_DATA, SendCmd(0xD0, 0xB0), 100);
  EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
  // A data command through the no-data request is the wrong direction.
  EXPECT_EQ(Ioctl(*f, SMART_SEND_DRIVE_COMMAND, SendCmd(0xD0, 0xB0), 16).error, ERROR_INVALID_PARAMETER);
}

// The cylinder registers expected for a drive: 4F/C2 while healthy, F4/2C once a threshold is
// exceeded, and zeros when its health is "none".
struct StatusCase {
  const char* path;
  std::uint8_t cylLow, cylHigh;
};

TEST_F(Ata, ReturnStatusCopiesTheRegistersAfterTheHeader) {
  const StatusCase cases[] = {{"ata", 0x4F, 0xC2}, {"failing", 0xF4, 0x2C}, {"silent", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = Open(c.path);
    // Needed for the "failing" drive, which starts with SMART disabled.
    ASSERT_TRUE(Ioctl(*f, SMART_SEND_DRIVE_COMMAND, SendCmd(0xD8, 0xB0), 16).ok);  // enable first
    // The 24 bytes are the 16-byte header and eight registers; cylinder low and high are the
    // fourth and fifth of them.
    const auto r = Ioctl(*f, SMART_SEND_DRIVE_COMMAND, SendCmd(0xDA, 0xB0), 24);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 24u);
    EXPECT_EQ(r.out[4], 0) << "no driver error";
    EXPECT_EQ(r.out[16 + 3], c.cylLow);
    EXPECT_EQ(r.out[16 + 4], c.cylHigh);
    // And the same answer through the IDE pass-through, in the register slots.
    const auto p = Ioctl(*f, IOCTL_IDE_PASS_THROUGH, PassThrough(0xDA, 0xB0, 0), 12);
    ASSERT_TRUE(p.ok);
    // Pass-through replies have no 16-byte header, so the same registers sit at 3 and 4.
    EXPECT_EQ(p.out[3], c.cylLow);
    EXPECT_EQ(p.out[4], c.cylHigh);
  }
}

TEST_F(Ata, DisabledSmartAbortsUntilEnabled) {
  auto f = Open("failing");
  // The request succeeds even though SMART is off; the refusal shows only in the driver error at
  // byte 4.
  const auto before = Ioctl(*f, SMART_RCV_DRIVE_DATA, SendCmd(0xD0, 0xB0), 528);
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.out[4], 1);
  ASSERT_TRUE(Ioctl(*f, SMART_SEND_DRIVE_COMMAND, SendCmd(0xD8, 0xB0), 16).ok);
  const auto after = Ioctl(*f, SMART_RCV_DRIVE_DATA, SendCmd(0xD0, 0xB0), 528);
  EXPECT_EQ(after.out[4], 0);
}

TEST_F(Ata, PassThroughCommands) {
  auto f = Open("ata");
  const auto power = Ioctl(*f, IOCTL_IDE_PASS_THROUGH, PassThrough(0, 0xE5, 0), 12);
  ASSERT_TRUE(power.ok);
  EXPECT_EQ(power.returned, 12u);
  EXPECT_EQ(power.out[1], 0x80) << "CHECK POWER MODE answers in the sector count register";
  EXPECT_EQ(power.out[6] & 1, 0) << "status without error";

  const auto identify = Ioctl(*f, IOCTL_IDE_PASS_THROUGH, PassThrough(0, 0xEC, 512), 524);
  ASSERT_TRUE(identify.ok);
  EXPECT_EQ(identify.returned, 524u);
  EXPECT_EQ(ReadLe<std::uint32_t>(identify.out.data(), 8), 512u);
  // Word 27 holds "TE" with 'T' in the high byte. Words are stored low byte first, so 'E' comes
  // first in memory.
  EXPECT_EQ(identify.out[12 + 27 * 2], 'E') << "model: the first character is in the high byte";
  EXPECT_EQ(identify.out[12 + 27 * 2 + 1], 'T');

  const auto log = Ioctl(*f, IOCTL_IDE_PASS_THROUGH, PassThrough(0xD5, 0xB0, 512, 1), 524);
  ASSERT_TRUE(log.ok);
  EXPECT_EQ(log.out[12 + 2], 0x03);

  const auto write = Ioctl(*f, IOCTL_IDE_PASS_THROUGH, PassThrough(0xD6, 0xB0, 512, 1), 524);
  ASSERT_TRUE(write.ok);
  EXPECT_EQ(write.out[6] & 1, 1) << "SMART WRITE LOG is aborted: this drive never writes";
  EXPECT_EQ(write.out[0], 0x04);
  EXPECT_EQ(write.out[12], 0xCF) << "an aborted command leaves the data bytes as they were";

  const auto dma = Ioctl(*f, IOCTL_IDE_PASS_THROUGH, PassThrough(0, 0xCA, 512), 524);  // WRITE DMA
  EXPECT_EQ(dma.out[6] & 1, 1);

  // These two fail as requests, before any drive status is given: one declares no data for a
  // command that returns 512 bytes, the other offers 100 bytes where 12 + 512 are needed.
  EXPECT_EQ(Ioctl(*f, IOCTL_IDE_PASS_THROUGH, PassThrough(0, 0xEC, 0), 12).error, ERROR_INVALID_PARAMETER)
      << "a data command needs its 512 bytes";
  EXPECT_EQ(Ioctl(*f, IOCTL_IDE_PASS_THROUGH, PassThrough(0, 0xEC, 512), 100).error, ERROR_INSUFFICIENT_BUFFER);
}

// A packet device aborts IDENTIFY DEVICE (0xEC) and answers IDENTIFY PACKET DEVICE (0xA1).
TEST_F(Ata, PacketDeviceAnswersOnlyIdentifyPacket) {
  auto f = Open("silent");
  const auto device = Ioctl(*f, SMART_RCV_DRIVE_DATA, SendCmd(0, 0xEC), 528);
  ASSERT_TRUE(device.ok);
  EXPECT_EQ(device.out[4], 1);
  const auto packet = Ioctl(*f, SMART_RCV_DRIVE_DATA, SendCmd(0, 0xA1), 528);
  ASSERT_TRUE(packet.ok);
  EXPECT_EQ(packet.out[4], 0);
}

TEST_F(Ata, RecordedBytesShowTheDriveHeadRegister) {
  auto f = Open("ata");
  // Empties the record so that the count of 1 below covers this test's request alone.
  machine->ClearRequests();
  (void)Ioctl(*f, SMART_SEND_DRIVE_COMMAND, SendCmd(0xD8, 0xB0, 1, 1), 16);
  ASSERT_EQ(machine->Requests().size(), 1u);
  const auto& r = machine->Requests()[0];
  EXPECT_EQ(r.code, SMART_SEND_DRIVE_COMMAND);
  EXPECT_EQ(r.input.size(), 32u);
  // This 0xB0 is the drive/head register for drive 1, 0xA0 with bit 4 set, and not the SMART
  // command of the same value, which is in byte 10.
  EXPECT_EQ(r.input[9], 0xB0);
  EXPECT_EQ(r.input[11], 1);
  EXPECT_EQ(r.outputSize, 16u);
}

}  // namespace
