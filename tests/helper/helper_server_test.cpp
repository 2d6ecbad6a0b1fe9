// The helper's side of the protocol: what it forwards and what it refuses.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "fake_machine.h"
#include "platform/errors.h"
#include "platform/remote/helper_server.h"
#include "platform/remote/protocol.h"

namespace {

using namespace platform;
using namespace platform::remote;
using helper_test::FakeMachine;

constexpr std::uint16_t kOpen = static_cast<std::uint16_t>(MessageType::Open);
constexpr std::uint16_t kControl = static_cast<std::uint16_t>(MessageType::Control);
constexpr std::uint16_t kRefused = static_cast<std::uint16_t>(MessageType::Refused);

struct OpenAnswer {
  bool Ok = false;
  std::uint32_t Error = 0;
  std::uint32_t Handle = 0;
  bool HasDescriptor = false;
};

OpenAnswer ReadOpen(const HelperServer::Reply& reply) {
  EXPECT_EQ(reply.Type, ReplyTypeOf(MessageType::Open));
  PayloadReader r(reply.Payload);
  std::uint8_t ok = 0, has = 0;
  OpenAnswer a;
  std::uint32_t descriptorError = 0;
  std::string disk, statDir;
  std::uint64_t dev = 0;
  std::uint8_t loop = 0;
  std::uint32_t number = 0;
  EXPECT_TRUE(r.U8(ok) && r.U32(a.Error) && r.U32(a.Handle) && r.U8(has) && r.U32(descriptorError) && r.Text(disk) &&
              r.U64(dev) && r.U8(loop) && r.Text(statDir) && r.U32(number) && r.Finish());
  a.Ok = ok != 0;
  a.HasDescriptor = has != 0;
  return a;
}

class HelperServerTest : public ::testing::Test {
 protected:
  FakeMachine machine;
  HelperServer server{machine, helper_test::FileOpener("/dev/null")};

  HelperServer::Reply Open(const std::string& path) {
    PayloadWriter w;
    w.Text(path);
    return server.Handle(kOpen, w.Bytes());
  }
  std::uint32_t OpenDisk() {
    const auto a = ReadOpen(Open(helper_test::kDisk0));
    EXPECT_TRUE(a.Ok);
    return a.Handle;
  }
  // Sends a control request; returns its error (ERROR_SUCCESS when it succeeded).
  std::uint32_t Control(std::uint32_t handle, std::uint32_t code, std::vector<std::uint8_t> in,
                        std::size_t outSize = 528) {
    PayloadWriter w;
    w.U32(handle).U32(code).Blob(in).Blob(std::vector<std::uint8_t>(outSize, 0));
    const auto reply = server.Handle(kControl, w.Bytes());
    EXPECT_EQ(reply.Type, ReplyTypeOf(MessageType::Control));
    PayloadReader r(reply.Payload);
    std::uint8_t ok = 0;
    std::uint32_t error = 0, returned = 0;
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(r.U8(ok) && r.U32(error) && r.U32(returned) && r.Blob(out) && r.Finish());
    EXPECT_EQ(out.size(), outSize);
    return ok ? ERROR_SUCCESS : error;
  }
};

std::vector<std::uint8_t> SmartIn(std::uint8_t command, std::uint8_t features, std::uint8_t cylLow = 0x4F,
                                  std::uint8_t cylHigh = 0xC2) {
  SendCmdInParams p{};
  p.cBufferSize = 512;
  p.irDriveRegs.bCommandReg = command;
  p.irDriveRegs.bFeaturesReg = features;
  p.irDriveRegs.bCylLowReg = cylLow;
  p.irDriveRegs.bCylHighReg = cylHigh;
  std::vector<std::uint8_t> in(32);
  StoreStruct(std::span<std::uint8_t>(in), p);
  return in;
}

std::vector<std::uint8_t> IdeIn(std::uint8_t command, std::uint8_t features = 0) {
  std::vector<std::uint8_t> in(12 + 512, 0);
  in[0] = features;
  in[4] = 0x4F;
  in[5] = 0xC2;
  in[6] = command;
  WriteLe<std::uint32_t>(in.data(), 8, 512);
  return in;
}

std::vector<std::uint8_t> ScsiIn(std::vector<std::uint8_t> cdb, std::uint8_t dataIn = SCSI_IOCTL_DATA_IN) {
  ScsiPassThrough spt{};
  spt.Length = sizeof(ScsiPassThrough);
  spt.CdbLength = static_cast<std::uint8_t>(cdb.size());
  spt.DataIn = dataIn;
  spt.DataTransferLength = 96;
  std::copy(cdb.begin(), cdb.end(), spt.Cdb);
  std::vector<std::uint8_t> in(sizeof(ScsiPassThrough) + 96 + 32, 0);
  StoreStruct(std::span<std::uint8_t>(in), spt);
  return in;
}

TEST_F(HelperServerTest, OpensOnlyPathsItEnumeratedItself) {
  struct Case {
    std::string Path;
    bool Allowed;
  };
  const Case cases[] = {
      {helper_test::kDisk0, true},
      {helper_test::kDisk1, true},
      {"\\\\.\\C:", true},
      {"\\\\.\\E:", true},
      {"\\\\.\\D:", false},                     // no such letter
      {"\\\\.\\c:", false},                     // not the machine's own spelling
      {helper_test::kDisk0 + "x", false},       // near miss
      {helper_test::kDisk0.substr(1), false},   // near miss
      {"/dev/sda", false},                      // a host path
      {"\\\\.\\PhysicalDrive0", false},
      {"C:\\secret.txt", false},                // a file: never opened by the helper
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto reply = Open(c.Path);
    const auto a = ReadOpen(reply);
    EXPECT_EQ(a.Ok, c.Allowed);
    if (c.Allowed) {
      EXPECT_TRUE(a.HasDescriptor);
      EXPECT_TRUE(reply.Descriptor.Valid());
    } else {
      EXPECT_EQ(a.Error, ERROR_ACCESS_DENIED);
      EXPECT_FALSE(reply.Descriptor.Valid());
    }
  }
  // Only the allowed paths reached the machine.
  EXPECT_EQ(machine.opened.size(), 4u);
}

TEST_F(HelperServerTest, ForwardsOnlyReadOnlyControlRequests) {
  const auto handle = OpenDisk();
  struct Case {
    const char* What;
    std::uint32_t Code;
    std::vector<std::uint8_t> In;
    bool Forwarded;
  };
  const Case cases[] = {
      {"geometry", IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, true},
      {"media types", IOCTL_STORAGE_GET_MEDIA_TYPES, {}, true},
      {"layout", IOCTL_DISK_GET_DRIVE_LAYOUT, {}, true},
      {"partition info", IOCTL_DISK_GET_PARTITION_INFO, {}, true},
      {"performance", IOCTL_DISK_PERFORMANCE, {}, true},
      {"device number", IOCTL_STORAGE_GET_DEVICE_NUMBER, {}, true},
      {"smart version", SMART_GET_VERSION, {}, true},
      {"identify", SMART_RCV_DRIVE_DATA, SmartIn(0xEC, 0), true},
      {"identify packet", SMART_RCV_DRIVE_DATA, SmartIn(0xA1, 0), true},
      {"smart read data", SMART_RCV_DRIVE_DATA, SmartIn(0xB0, 0xD0), true},
      {"smart thresholds", SMART_RCV_DRIVE_DATA, SmartIn(0xB0, 0xD1), true},
      {"smart read log", SMART_RCV_DRIVE_DATA, SmartIn(0xB0, 0xD5), true},
      {"smart enable", SMART_SEND_DRIVE_COMMAND, SmartIn(0xB0, 0xD8), true},
      {"smart return status", SMART_SEND_DRIVE_COMMAND, SmartIn(0xB0, 0xDA), true},
      {"check power mode", IOCTL_IDE_PASS_THROUGH, IdeIn(0xE5), true},
      {"inquiry", IOCTL_SCSI_PASS_THROUGH, ScsiIn({0x12, 0, 0, 0, 96, 0}), true},
      // writes and setting changes
      {"smart write log", SMART_SEND_DRIVE_COMMAND, SmartIn(0xB0, 0xD6), false},
      {"smart disable", SMART_SEND_DRIVE_COMMAND, SmartIn(0xB0, 0xD9), false},
      {"smart autosave", SMART_SEND_DRIVE_COMMAND, SmartIn(0xB0, 0xD2), false},
      {"smart offline immediate", SMART_SEND_DRIVE_COMMAND, SmartIn(0xB0, 0xD4), false},
      {"write dma through ide", IOCTL_IDE_PASS_THROUGH, IdeIn(0xCA), false},
      {"security erase through ide", IOCTL_IDE_PASS_THROUGH, IdeIn(0xF4), false},
      {"set features through smart", SMART_SEND_DRIVE_COMMAND, SmartIn(0xEF, 0x02), false},
      {"download microcode", IOCTL_IDE_PASS_THROUGH, IdeIn(0x92), false},
      {"unknown ata command", SMART_RCV_DRIVE_DATA, SmartIn(0x7F, 0), false},
      {"short smart request", SMART_RCV_DRIVE_DATA, std::vector<std::uint8_t>(8, 0), false},
      {"short ide request", IOCTL_IDE_PASS_THROUGH, {0xEC}, false},
      {"scsi write(10)", IOCTL_SCSI_PASS_THROUGH, ScsiIn({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}), false},
      {"scsi inquiry data-out", IOCTL_SCSI_PASS_THROUGH, ScsiIn({0x12, 0, 0, 0, 96, 0}, 0), false},
      {"scsi inquiry with a long cdb", IOCTL_SCSI_PASS_THROUGH, ScsiIn({0x12, 0, 0, 0, 96, 0, 0x2A}), false},
      {"scsi inquiry, trailing command bytes", IOCTL_SCSI_PASS_THROUGH,
       [] { auto in = ScsiIn({0x12, 0, 0, 0, 96, 0}); in[28 + 8] = 0x2A; return in; }(), false},
      {"short scsi request", IOCTL_SCSI_PASS_THROUGH, std::vector<std::uint8_t>(20, 0), false},
      // requests that are not offered at all
      {"move file", FSCTL_MOVE_FILE, std::vector<std::uint8_t>(32, 0), false},
      {"volume bitmap", FSCTL_GET_VOLUME_BITMAP, std::vector<std::uint8_t>(8, 0), false},
      {"unknown code", 0x12345678, {}, false},
      {"disk set layout", 0x7C010, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    machine.calls.clear();
    const auto error = Control(handle, c.Code, c.In);
    if (c.Forwarded) {
      ASSERT_EQ(machine.calls.size(), 1u);
      EXPECT_EQ(machine.calls[0].Code, c.Code);
      EXPECT_EQ(machine.calls[0].In, c.In);
    } else {
      EXPECT_EQ(error, ERROR_ACCESS_DENIED);
      EXPECT_TRUE(machine.calls.empty()) << "a refused request reached the device";
    }
  }
}

TEST_F(HelperServerTest, ControlOnAnUnknownOrClosedHandleFails) {
  EXPECT_EQ(Control(77, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}), ERROR_INVALID_HANDLE);
  const auto handle = OpenDisk();
  EXPECT_EQ(Control(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}), ERROR_SUCCESS);
  PayloadWriter w;
  w.U32(handle);
  EXPECT_EQ(server.Handle(static_cast<std::uint16_t>(MessageType::Close), w.Bytes()).Type,
            ReplyTypeOf(MessageType::Close));
  EXPECT_EQ(server.OpenHandles(), 0u);
  EXPECT_EQ(Control(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}), ERROR_INVALID_HANDLE);
}

TEST_F(HelperServerTest, BoundsTheNumberOfOpenHandles) {
  for (std::size_t i = 0; i < HelperServer::kMaxOpenHandles; ++i) ASSERT_TRUE(ReadOpen(Open(helper_test::kDisk0)).Ok);
  const auto a = ReadOpen(Open(helper_test::kDisk0));
  EXPECT_FALSE(a.Ok);
  EXPECT_NE(a.Error, ERROR_SUCCESS);
}

TEST_F(HelperServerTest, RefusesMalformedAndUnknownRequests) {
  struct Case {
    const char* What;
    std::uint16_t Type;
    std::vector<std::uint8_t> Payload;
  };
  PayloadWriter openWithTrailing;
  openWithTrailing.Text(helper_test::kDisk0).U8(0);
  PayloadWriter textWithNul;
  textWithNul.U32(3).U8('a').U8(0).U8('b');
  PayloadWriter textTooLong;
  textTooLong.U32(kMaxText + 1);
  textTooLong.Blob(std::vector<std::uint8_t>(kMaxText + 1, 'a'));
  PayloadWriter controlShort;
  controlShort.U32(1).U32(IOCTL_DISK_GET_DRIVE_GEOMETRY).U32(100);  // blob says 100 bytes, none follow
  const Case cases[] = {
      {"unknown type", 0x0042, {}},
      {"a reply type sent as a request", ReplyTypeOf(MessageType::Open), {}},
      {"refused sent as a request", kRefused, {}},
      {"hello with bytes", static_cast<std::uint16_t>(MessageType::Hello), {1}},
      {"enumerate without class", static_cast<std::uint16_t>(MessageType::Enumerate), {}},
      {"enumerate of class 7", static_cast<std::uint16_t>(MessageType::Enumerate), {7}},
      {"drive type of a digit", static_cast<std::uint16_t>(MessageType::DriveType), {'1'}},
      {"drive type of a lower-case letter", static_cast<std::uint16_t>(MessageType::DriveType), {'c'}},
      {"volume information, two letters", static_cast<std::uint16_t>(MessageType::VolumeInformation), {'C', 'D'}},
      {"open, truncated text", kOpen, {10, 0, 0, 0, 'a'}},
      {"open with trailing bytes", kOpen, openWithTrailing.Bytes()},
      {"open of a text holding NUL", kOpen, textWithNul.Bytes()},
      {"open of an over-long text", kOpen, textTooLong.Bytes()},
      {"control, truncated blob", kControl, controlShort.Bytes()},
      {"close without handle", static_cast<std::uint16_t>(MessageType::Close), {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto reply = server.Handle(c.Type, c.Payload);
    EXPECT_EQ(reply.Type, kRefused);
    EXPECT_FALSE(reply.Descriptor.Valid());
  }
  EXPECT_TRUE(machine.opened.empty());
}

TEST_F(HelperServerTest, AnswersDeviceTreeQueriesOnlyForInstancesItNamed) {
  auto tree = [&](MessageType type, std::uint32_t devInst) {
    PayloadWriter w;
    w.U32(devInst);
    const auto reply = server.Handle(static_cast<std::uint16_t>(type), w.Bytes());
    PayloadReader r(reply.Payload);
    std::uint32_t result = 0;
    EXPECT_TRUE(r.U32(result));
    return result;
  };
  EXPECT_EQ(tree(MessageType::GetParent, 11), CR_NO_SUCH_DEVNODE);  // not enumerated yet
  PayloadWriter w;
  w.U8(0);
  (void)server.Handle(static_cast<std::uint16_t>(MessageType::Enumerate), w.Bytes());
  EXPECT_EQ(tree(MessageType::GetParent, 11), CR_SUCCESS);
  EXPECT_EQ(tree(MessageType::DevNodeStatus, 111), CR_SUCCESS);  // the parent it named
  EXPECT_EQ(tree(MessageType::DevNodeStatus, 5), CR_NO_SUCH_DEVNODE);
}

TEST(HelperProtocolTest, HeaderChecks) {
  struct Case {
    const char* What;
    std::uint32_t Magic;
    std::uint16_t Version;
    std::uint32_t Length;
    std::uint32_t Reserved;
    HeaderStatus Expected;
  };
  const Case cases[] = {
      {"good", kMagic, kVersion, 12, 0, HeaderStatus::Ok},
      {"at the limit", kMagic, kVersion, kMaxPayload, 0, HeaderStatus::Ok},
      {"one byte over", kMagic, kVersion, kMaxPayload + 1, 0, HeaderStatus::TooLong},
      {"huge", kMagic, kVersion, 0xFFFFFFFF, 0, HeaderStatus::TooLong},
      {"bad magic", 0x12345678, kVersion, 0, 0, HeaderStatus::BadMagic},
      {"old version", kMagic, 0, 0, 0, HeaderStatus::BadVersion},
      {"newer version", kMagic, kVersion + 1, 0, 0, HeaderStatus::BadVersion},
      {"reserved set", kMagic, kVersion, 0, 1, HeaderStatus::BadReserved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::uint8_t bytes[kHeaderSize] = {};
    WriteLe<std::uint32_t>(bytes, 0, c.Magic);
    WriteLe<std::uint16_t>(bytes, 4, c.Version);
    WriteLe<std::uint16_t>(bytes, 6, 1);
    WriteLe<std::uint32_t>(bytes, 8, c.Length);
    WriteLe<std::uint32_t>(bytes, 12, c.Reserved);
    Header h;
    EXPECT_EQ(ParseHeader(std::span<const std::uint8_t, kHeaderSize>(bytes, kHeaderSize), h), c.Expected);
  }
}

// The server loop on a real socket: a broken stream ends the conversation without
// acting on it.
class HelperServeTest : public ::testing::Test {
 protected:
  int Serve(const std::vector<std::uint8_t>& bytes, bool closeAfter) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd client(pair[0]), helperEnd(pair[1]);
    int status = -1;
    std::thread serving([&] { status = server.Serve(helperEnd.Get()); });
    EXPECT_EQ(::send(client.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    if (closeAfter) ::shutdown(client.Get(), SHUT_WR);  // the caller has said all it will say
    serving.join();
    return status;
  }
  FakeMachine machine;
  HelperServer server{machine, helper_test::FileOpener("/dev/null")};
};

std::vector<std::uint8_t> Frame(std::uint16_t type, const std::vector<std::uint8_t>& payload, std::uint16_t version = kVersion,
                                std::uint32_t length = 0xFFFFFFFF) {
  auto bytes = MakeHeader(type, length == 0xFFFFFFFF ? static_cast<std::uint32_t>(payload.size()) : length);
  WriteLe<std::uint16_t>(bytes.data(), 4, version);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

TEST_F(HelperServeTest, StopsOnABrokenStream) {
  PayloadWriter open;
  open.Text(helper_test::kDisk0);
  // A truncated message: the header promises more than arrives before the close.
  auto truncated = Frame(kOpen, open.Bytes(), kVersion, static_cast<std::uint32_t>(open.Bytes().size() + 10));
  EXPECT_EQ(Serve(truncated, true), 1);
  // A header cut short.
  EXPECT_EQ(Serve({0x44, 0x52, 0x50}, true), 1);
  // A bad version and an oversized length end the conversation at once, without waiting
  // for the caller to close.
  EXPECT_EQ(Serve(Frame(kOpen, open.Bytes(), kVersion + 1), false), 1);
  EXPECT_EQ(Serve(Frame(kOpen, {}, kVersion, kMaxPayload + 1), false), 1);
  EXPECT_TRUE(machine.opened.empty());
  // An orderly close between messages.
  EXPECT_EQ(Serve(Frame(static_cast<std::uint16_t>(MessageType::Hello), {}), true), 0);
}

}  // namespace
