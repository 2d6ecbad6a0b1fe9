// The caller's side: the remote backend against a helper server on a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "fake_machine.h"
#include "platform/backend_choice.h"
#include "platform/errors.h"
#include "platform/remote/helper_launch.h"
#include "platform/remote/remote_machine.h"

namespace {

using namespace platform;
using namespace platform::remote;

// Runs a HelperServer over a FakeMachine on its own thread and talks to it through RemoteMachine,
// so that requests, results and error codes cross a socket. The fixture holds the helper's end,
// the machine holds the other, and a temporary image file supplies the disk's bytes. Tests that
// need the bare protocol open a second socket pair and serve it themselves. The server's and the
// fake's state may be inspected only after StopServer has joined the thread. Tests without the
// fixture check path rules, pkexec outcomes and messages.
class RemoteMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/drvprobe-helper-test-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    imagePath = name;
    image.resize(64 * 1024);
    // 7 * 512 is a multiple of 256, so without the i / 512 term every sector would hold the same
    // bytes. With it, sector n starts with byte n: offset 1536 gives 10752 + 3, stored as 3.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
    ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    ::close(fd);

    server = std::make_unique<HelperServer>(fake, helper_test::FileOpener(imagePath), [](char letter) {
      if (letter == 'C') return std::optional<std::string>("/home");
      SetLastError(ERROR_NOT_READY);
      return std::optional<std::string>();
    });
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    helperEnd = UniqueFd(pair[1]);
    serving = std::thread([this] { served = server->Serve(helperEnd.Get()); });
    machine = std::make_unique<RemoteMachine>(std::make_shared<HelperConnection>(UniqueFd(pair[0])), nullptr);
  }
  // Closes the socket and waits for the server loop to end; the server's state may be
  // looked at afterwards.
  void StopServer() {
    // Dropping the machine ends the conversation, which lets Serve return; joining first would
    // wait forever. When TearDown calls this after a test already has, the pointer is null and the
    // thread no longer joinable, so nothing happens.
    machine.reset();
    if (serving.joinable()) serving.join();
  }
  void TearDown() override {
    StopServer();
    // The thread writes served, so it is read only after the join. It starts at -1, so a loop that
    // never ran fails here too.
    EXPECT_EQ(served, 0);
    ::unlink(imagePath.c_str());
  }

  helper_test::FakeMachine fake;
  std::unique_ptr<HelperServer> server;
  UniqueFd helperEnd;
  std::thread serving;
  int served = -1;
  std::unique_ptr<RemoteMachine> machine;
  std::string imagePath;
  std::vector<std::uint8_t> image;
};

TEST_F(RemoteMachineTest, AnswersTheInventoryRequests) {
  const auto disks = machine->EnumerateDeviceInterfaces(InterfaceClass::Disk);
  ASSERT_TRUE(disks);
  ASSERT_EQ(disks->size(), 2u);
  EXPECT_EQ((*disks)[0].DevicePath, helper_test::kDisk0);
  EXPECT_EQ((*disks)[1].DevInst, 12u);
  // An empty list is still an answer: the optional holds a value. A failed request gives an empty
  // optional instead, as when the helper is gone.
  EXPECT_TRUE(machine->EnumerateDeviceInterfaces(InterfaceClass::CdRom)->empty());

  // Bit 0 is drive A, so bits 2 and 4 are C and E.
  EXPECT_EQ(machine->GetLogicalDrives(), (1u << 2) | (1u << 4));
  EXPECT_EQ(machine->GetDriveType("E:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(machine->GetDriveType("c:\\"), DRIVE_FIXED);
  EXPECT_EQ(machine->GetDriveType("C:"), DRIVE_NO_ROOT_DIR);  // not a root: never sent
  VolumeInformation info;
  ASSERT_TRUE(machine->GetVolumeInformation("C:\\", info));
  EXPECT_EQ(info.VolumeName, "시스템");
  EXPECT_EQ(info.SerialNumber, 0x1A2B3C4Du);
  EXPECT_EQ(info.FileSystemName, "NTFS");
  // A failed query must leave the caller's structure alone; the planted name would show a partly
  // filled answer.
  VolumeInformation untouched;
  untouched.VolumeName = "before";
  EXPECT_FALSE(machine->GetVolumeInformation("E:\\", untouched));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_EQ(untouched.VolumeName, "before");
  DiskFreeSpace space;
  ASSERT_TRUE(machine->GetDiskFreeSpaceEx("C:\\", space));
  EXPECT_EQ(space.TotalBytes, 4000u);
  EXPECT_EQ(machine->GetWindowsDirectory(), "C:\\WINDOWS");
  EXPECT_EQ(machine->GetSystemDirectory(), "C:\\WINDOWS\\system32");
  EXPECT_EQ(machine->GetDriveIconIndex("C:\\"), 8);
  std::uint32_t parent = 0;
  EXPECT_EQ(machine->GetParent(12, parent), CR_SUCCESS);
  EXPECT_EQ(parent, 112u);
  EXPECT_EQ(machine->RequestDeviceEject(12).Result, CR_FAILURE);
}

TEST_F(RemoteMachineTest, TellsWhereALettersVolumeIsMounted) {
  // The machine's own connection is private; ask through a second conversation.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd helperSide(pair[1]);
  HelperServer other(fake, {}, [](char letter) {
    return letter == 'C' ? std::optional<std::string>("/home") : std::optional<std::string>();
  });
  std::thread serving2([&] { (void)other.Serve(helperSide.Get()); });
  {
    // EXPECT lets control go on to Shutdown and the join when a check fails. Leaving early would
    // destroy a running std::thread, which terminates the process.
    HelperConnection asking{UniqueFd(pair[0])};
    EXPECT_EQ(AskMountPoint(asking, 'C').value_or("none"), "/home");
    EXPECT_FALSE(AskMountPoint(asking, 'E'));
    EXPECT_FALSE(AskMountPoint(asking, '?'));  // not a letter: refused
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    asking.Shutdown();
  }
  serving2.join();
}

TEST(DiskRefTest, OnlySysfsBlockDirectoriesAreKept) {
  EXPECT_TRUE(IsSysBlockDir("/sys/block/sda"));
  EXPECT_TRUE(IsSysBlockDir("/sys/block/loop7"));
  for (const char* bad : {"/sys/block/", "/sys/block/..", "/sys/block/sda/../../etc", "/etc/passwd", "sys/block/sda"}) {
    EXPECT_FALSE(IsSysBlockDir(bad)) << bad;
  }
  // The wider check takes a partition directory below a disk but refuses dot-dot steps, even where
  // the result would stay under /sys.
  EXPECT_TRUE(IsSysfsDir("/sys/block/loop7/loop7p1"));
  for (const char* bad : {"/sys/../etc", "/proc/self", "/sys/block/sda/..", ""}) EXPECT_FALSE(IsSysfsDir(bad)) << bad;
}

TEST_F(RemoteMachineTest, ForwardsControlRequestsAndKeepsTheAnswerBufferOnRefusal) {
  auto file = machine->CreateFile("\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ, 0);
  ASSERT_TRUE(file);
  DiskGeometry geometry{};
  ASSERT_TRUE(QueryLayout(*file, IOCTL_DISK_GET_DRIVE_GEOMETRY, geometry));
  EXPECT_EQ(geometry.SectorsPerTrack, 63u);
  EXPECT_EQ(geometry.BytesPerSector, 512u);

  // 0x5A and 99 are planted: after a refusal the buffer must still hold the first, while the count
  // must have been set to 0.
  std::vector<std::uint8_t> answer(64, 0x5A);
  std::uint32_t returned = 99;
  EXPECT_FALSE(file->DeviceIoControl(FSCTL_MOVE_FILE, std::vector<std::uint8_t>(32, 0), answer, returned));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(returned, 0u);
  EXPECT_TRUE(std::all_of(answer.begin(), answer.end(), [](std::uint8_t b) { return b == 0x5A; }));
  file.reset();
  StopServer();
  EXPECT_EQ(fake.calls.size(), 1u);  // only the geometry request reached the device
}

TEST_F(RemoteMachineTest, RefusedOpensAndFilesOfTheUser) {
  EXPECT_FALSE(machine->CreateFile("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A file path is the user's own business: it never goes to the helper (and without a
  // local machine it cannot be opened at all).
  EXPECT_FALSE(machine->CreateFile("C:\\Windows\\notes.txt", GENERIC_READ, 0, 0));
  StopServer();
  EXPECT_TRUE(fake.opened.empty());
}

TEST_F(RemoteMachineTest, TheReceivedDescriptorIsReadOnly) {
  // Ask over the socket as the remote backend does, and keep the descriptor that arrives.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd client(pair[0]), helperSide(pair[1]);
  HelperServer other(fake, helper_test::FileOpener(imagePath));
  std::thread serving2([&] { (void)other.Serve(helperSide.Get()); });
  PayloadWriter w;
  w.Text(helper_test::kDisk1);
  ASSERT_TRUE(SendMessage(client.Get(), static_cast<std::uint16_t>(MessageType::Open), w.Bytes()));
  Message answer;
  ASSERT_EQ(ReceiveMessage(client.Get(), answer, true), ReceiveStatus::Ok);
  // Closing the caller's end lets Serve return. The descriptor that came with the answer is
  // separate from the socket, so it can still be read after the conversation is over.
  client.Reset();
  serving2.join();
  ASSERT_TRUE(answer.Descriptor.Valid());
  const std::uint8_t byte = 0;
  // EBADF means the descriptor was not opened for writing, so the limit lies in its open mode and
  // not in the rights of the process using it.
  EXPECT_EQ(::pwrite(answer.Descriptor.Get(), &byte, 1, 0), -1);
  EXPECT_EQ(errno, EBADF);
  // image[0] is 0, so a start value of 0xFF shows whether the read stored a byte.
  std::uint8_t first = 0xFF;
  EXPECT_EQ(::pread(answer.Descriptor.Get(), &first, 1, 0), 1);
  EXPECT_EQ(first, image[0]);
}

// Leaving the inner scope destroys the file while the machine is still connected, so the close can
// reach the helper before the socket ends.
TEST_F(RemoteMachineTest, ClosingAFileReleasesTheHelpersHandle) {
  {
    auto file = machine->CreateFile(helper_test::kDisk0, GENERIC_READ, 0, 0);
    ASSERT_TRUE(file);
  }
  StopServer();
  EXPECT_EQ(server->OpenHandles(), 0u);
}

// StopServer runs while kept still holds the file, so the helper has seen no close and counts 1.
// The test relies on the machine's destruction ending the conversation even with a file alive;
// otherwise the join would not return.
TEST_F(RemoteMachineTest, AnOpenFileKeepsItsHelperHandle) {
  auto file = machine->CreateFile(helper_test::kDisk0, GENERIC_READ, 0, 0);
  ASSERT_TRUE(file);
  // The helper's handle lives as long as the file; drop the connection to look.
  auto kept = std::move(file);
  StopServer();
  EXPECT_EQ(server->OpenHandles(), 1u);
}

TEST(RemoteMachineGoneTest, RequestsFailAsADeviceThatWentAway) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[1]);  // the helper is gone
  RemoteMachine machine(std::make_shared<HelperConnection>(UniqueFd(pair[0])), nullptr);
  EXPECT_FALSE(machine.EnumerateDeviceInterfaces(InterfaceClass::Disk));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(ClassifyReadError(GetLastError()), ReadFailure::DeviceGone);
  // The result is a bare mask, so a lost helper shows up here as no drives at all.
  EXPECT_EQ(machine.GetLogicalDrives(), 0u);
}

// Status 126 is a refusal even with an empty message. 127 has several causes, so the text decides,
// and its last words are not enough: "No such file or directory" ends both the missing helper and
// the unreachable authority, which counts as NoAgent. An unknown text, or a status such as 2 or
// -1, is Failed.
TEST(PkexecOutcomeTest, ExitStatusAndMessageSayWhatHappened) {
  struct Case {
    int Status;
    const char* Text;
    LaunchOutcome Expected;
  };
  const Case cases[] = {
      {126, "", LaunchOutcome::Refused},
      {127, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
       LaunchOutcome::Refused},
      {127, "Error executing command as another user: No authentication agent found.\n", LaunchOutcome::NoAgent},
      {127, "Cannot run program /usr/libexec/drvprobe/drvprobe-helper: No such file or directory\n",
       LaunchOutcome::HelperMissing},
      {127, "Error getting authority: Error initializing authority: Could not connect: No such file or directory",
       LaunchOutcome::NoAgent},
      {127, "Error executing command as another user: Request dismissed\n", LaunchOutcome::Refused},
      {127, "something else entirely\n", LaunchOutcome::Failed},
      {2, "drvprobe-helper: standard input is not the caller's socket\n", LaunchOutcome::Failed},
      {-1, "", LaunchOutcome::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ClassifyPkexecExit(c.Status, c.Text), c.Expected);
  }
}

TEST(HelperLocationTest, LooksNextToTheProgramThenAtTheInstalledPathOnly) {
  const auto candidates = HelperCandidates();
  ASSERT_EQ(candidates.size(), 2u);
  for (const auto& c : candidates) {
    EXPECT_EQ(c.front(), '/') << c;  // never resolved through a search path
    EXPECT_TRUE(c.ends_with("/drvprobe-helper")) << c;
  }
}

}  // namespace

namespace {

TEST(RealMachineMessages, EveryFailureIsOneLineForTheCliAndKoreanForTheGui) {
  using platform::RealMachineStatus;
  for (auto status : {RealMachineStatus::Refused, RealMachineStatus::NoAgent, RealMachineStatus::HelperMissing,
                      RealMachineStatus::Failed}) {
    platform::RealMachine real;
    real.Status = status;
    real.Detail = "pkexec said so";
    const auto line = platform::RealMachineProblemLine(real);
    const auto korean = platform::RealMachineProblemKorean(real);
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(korean.find("드라이브"), std::string::npos) << korean;
  }
  for (auto status : {RealMachineStatus::Direct, RealMachineStatus::ThroughHelper}) {
    platform::RealMachine real;
    real.Status = status;
    // Empty text is the sign that there is nothing to report, with direct access as well as
    // through the helper.
    EXPECT_TRUE(platform::RealMachineProblemLine(real).empty());
    EXPECT_TRUE(platform::RealMachineProblemKorean(real).empty());
  }
}

}  // namespace
