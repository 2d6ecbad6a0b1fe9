// drvprobe-helper end to end, without a polkit agent: the test starts the real helper as
// root on a socket pair (as pkexec would) and runs the caller's side as the unprivileged
// user "nobody". The inventory, raw sector reads and a surface scan of a loop device must
// come out exactly as the same work run as root on the Linux backend directly.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "device/system_drives.h"
#include "platform/backend_choice.h"
#include "platform/errors.h"
#include "platform/linux/device_file.h"
#include "platform/linux/volume_file.h"
#include "platform/linux/linux_machine.h"
#include "platform/remote/helper_connection.h"
#include "platform/remote/helper_launch.h"
#include "platform/remote/remote_machine.h"
#include "scan/surface_scan.h"
#include "tests/helper/helper_fixture.h"
#include "tests/support/quiet_scan_observer.h"
#include "tests/support/setup_rule.h"

// POSIX leaves this declaration to the program. StartHelper passes it on, so the helper runs with
// the test's own environment.
extern char** environ;

namespace {

using namespace platform;
using namespace platform::remote;

// Shows nothing and keeps a count of painted cells and the notices as text, so that the scans of
// two runs can be compared inside the summary.
class QuietObserver final : public testsupport::QuietScanObserver {
 public:
  void PaintCell(int, std::uint32_t) override { ++painted; }
  void Notify(const scan::ScanNotice& notice) override { notices << notice.Error << ":" << notice.Message << ";"; }
  int painted = 0;
  std::ostringstream notices;
};

// One FNV-1a pass that continues from h, so a device read in chunks gets the same hash as if it
// were read in one piece, provided each call is given the previous result.
std::uint64_t Fnv(std::uint64_t h, std::span<const std::uint8_t> bytes) {
  for (auto b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// Everything the programs would show of the loop device, as text.
std::string Summarise(Machine& machine, const std::string& loopPath) {
  // The result is compared as a whole string between two processes, so only values that must be
  // equal in both runs belong here. A descriptor number, an address or a time would make the
  // comparison fail.
  std::ostringstream out;
  device::T_SystemDrives drives(machine);
  drives.Refresh();
  out << "letters fixed=" << drives.FixedLetters << " removable=" << drives.RemovableLetters
      << " floppy=" << drives.FloppyLetters << "\n";
  // Points into drives.Drives, so it stays valid only while drives lives and is not refreshed
  // again; the scan request below still uses it.
  const device::_DRIVES_INFO* loop = nullptr;
  for (const auto& d : drives.Drives) {
    out << d.DevicePath << " bus=" << d.BusType << " type=" << d.DeviceType << " vendor=" << d.Vendor
        << " model=" << d.Model << " rev=" << d.Revision << " serial=" << d.SerialNumber << " parts=" << d.PartitionList
        << " fs=" << d.FileSystemCodes << " letters=" << d.DriveLetters << " icon=" << d.IconIndex
        << " cyl=" << d.Geometry.Cylinders << " last=" << d.Geometry.LastSector << " bytes=" << d.Geometry.TotalBytes
        << "\n";
    if (d.DevicePath == loopPath) loop = &d;
  }
  if (loop == nullptr) return out.str() + "loop device missing\n";

  // Raw reads: the whole device in 64 KiB chunks, a sector into an unaligned buffer, and
  // a read past the end.
  auto file = machine.CreateFile(loopPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (!file) return out.str() + "open failed " + std::to_string(GetLastError()) + "\n";
  // The spare 4096 bytes leave room to move the start to a page boundary, as direct I/O needs. If
  // the address is 16 past a boundary, the offset is (4096 - 16) % 4096 = 4080, and 4080 + 65536
  // still fits in 69632. The outer % turns 4096 into 0 when the buffer is already aligned.
  std::vector<std::uint8_t> chunk(64 * 1024 + 4096);
  auto aligned = std::span<std::uint8_t>(chunk).subspan(
      (4096 - reinterpret_cast<std::uintptr_t>(chunk.data()) % 4096) % 4096, 64 * 1024);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // LastSector is the number of the last sector, not a count, hence the + 1.
  const std::int64_t bytes = (loop->Geometry.LastSector + 1) * 512;
  bool ok = file->SetFilePointer(0);
  for (std::int64_t at = 0; ok && at < bytes; at += 64 * 1024) {
    std::uint32_t got = 0;
    // The last chunk is cut to what is left, so this loop never asks for bytes beyond the end;
    // that case has its own read below. A failed read ends the loop through ok.
    ok = file->ReadFile(aligned.first(std::min<std::int64_t>(64 * 1024, bytes - at)), got);
    hash = Fnv(hash, aligned.first(got));
  }
  out << "whole read ok=" << ok << " hash=" << hash << "\n";
  std::uint32_t got = 0;
  // Starting one byte into the buffer gives an odd address, which a direct read cannot use as it
  // is, so the backend has to cope with it on both paths.
  ok = file->SetFilePointer(3 * 512) && file->ReadFile(std::span<std::uint8_t>(chunk).subspan(1, 512), got);
  out << "sector 3 ok=" << ok << " hash=" << Fnv(0, std::span<std::uint8_t>(chunk).subspan(1, 512)) << "\n";
  ok = file->SetFilePointer(bytes + 64 * 1024 * 100) && file->ReadFile(aligned, got);
  // The error code is part of the text, so the helper's side must fail with the same code as
  // root's and not merely fail.
  out << "past the end ok=" << ok << " error=" << GetLastError() << "\n";
  DiskGeometry geometry{};
  ok = QueryLayout(*file, IOCTL_DISK_GET_DRIVE_GEOMETRY, geometry);
  out << "geometry ok=" << ok << " cyl=" << geometry.Cylinders << "\n";
  std::vector<std::uint8_t> layout(512, 0);
  std::uint32_t returned = 0;
  ok = file->DeviceIoControl(IOCTL_DISK_GET_DRIVE_LAYOUT, {}, layout, returned);
  // Hashes all 512 bytes, not just the returned ones. The buffer starts as zeros, so stray bytes
  // written behind the answer would show as a difference too.
  out << "layout ok=" << ok << " returned=" << returned << " hash=" << Fnv(0, layout) << "\n";
  // Closes this handle before the scan, which is given the machine and the path and not this file.
  file.reset();

  // The surface scan of the whole drive.
  scan::ScanRequest request;
  request.DiskLastSector = device::T_SystemDrives::ScanLastSector(*loop);
  request.EndSector = request.DiskLastSector;
  // StartSector keeps its default; the count is derived from it so that the three fields agree.
  request.SectorCount = request.EndSector - request.StartSector;
  request.SelectedPath = loopPath;
  scan::ScanState state;
  QuietObserver observer;
  // Must come before RunSurfaceScan, which works on the same state and observer.
  scan::BeginScan(state, observer);
  const auto ending = scan::RunSurfaceScan(machine, request, state, observer);
  out << "scan ending=" << static_cast<int>(ending) << " bytes=" << state.BytesScanned.load()
      << " bad=" << state.BadCount.load() << " cells=" << observer.painted << " notices=" << observer.notices.str()
      << "\n";

  // The user's own files, listed where the helper says C: is mounted.
  const auto listing = machine.ListDirectory("C:\\");
  std::vector<std::string> names;
  if (listing) {
    for (const auto& f : *listing) names.push_back(f.FileName);
  }
  // A directory is listed in no fixed order; without the sort the first name could differ between
  // two equal listings. A failed listing is shown as 0 entries.
  std::sort(names.begin(), names.end());
  out << "C:\\ entries=" << names.size() << " first=" << (names.empty() ? "" : names.front()) << "\n";
  return out.str();
}

// Starts the built helper as root with `socket` as its standard input and output.
pid_t StartHelper(int socket) {
  // The copies dup2 makes on 0 and 1 lack the close-on-exec flag and survive into the helper,
  // while the original socket, created with SOCK_CLOEXEC, is closed there. The helper's standard
  // error stays the test's own.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, socket, 0);
  ::posix_spawn_file_actions_adddup2(&actions, socket, 1);
  std::string path = helper_test::HelperBinary();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error and does not set errno. A failure becomes -1, which the callers
  // catch with their check for a pid above 0.
  if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  // Gives the exit code, or 128 plus the signal number as a shell does: an abort (signal 6) gives
  // 134. With -1 for a failed wait, 0 can only mean a normal exit with code 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HelperEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = helper_test::EndToEndUnavailable()) GTEST_SKIP() << *why;
    // Created here and not as a plain member, so that no loop device is set up when the test is
    // skipped. It is destroyed with the fixture, after the test body.
    disk = std::make_unique<helper_test::PartitionedLoopDisk>();
    if (!disk->Error().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << disk->Error());
    // The device's interface path, as the Linux backend names it.
    linux_backend::LinuxMachine machine;
    for (const auto& i : machine.EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{})) {
      auto f = machine.CreateFile(i.DevicePath, GENERIC_READ, 0, 0);
      auto* d = dynamic_cast<linux_backend::DeviceFile*>(f.get());
      // The path is found by opening each listed disk and comparing its node. For a disk that
      // cannot be opened, f is null, the cast gives null and the disk is passed over.
      if (d != nullptr && d->Target().DevNode == disk->Node()) loopPath = i.DevicePath;
    }
    ASSERT_FALSE(loopPath.empty()) << "the loop device was not enumerated";
  }

  std::unique_ptr<helper_test::PartitionedLoopDisk> disk;
  std::string loopPath;
};

TEST_F(HelperEndToEnd, AnUnprivilegedCallerSeesAndScansWhatRootSees) {
  std::string asRoot;
  {
    linux_backend::LinuxMachine machine;
    asRoot = Summarise(machine, loopPath);
  }
  // Without these two checks the test could pass on two equal failures: the same error on both
  // sides also gives the same text.
  ASSERT_NE(asRoot.find("whole read ok=1"), std::string::npos) << asRoot;
  ASSERT_NE(asRoot.find("scan ending=0"), std::string::npos) << asRoot;

  int pair[2];
  int results[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
  UniqueFd callerEnd(pair[0]), helperEnd(pair[1]), resultRead(results[0]), resultWrite(results[1]);
  const pid_t helper = StartHelper(helperEnd.Get());
  ASSERT_GT(helper, 0);
  // The parent must not keep the helper's end, or the caller would see no end of stream if the
  // helper died and could wait forever for a reply.
  helperEnd.Reset();

  // Looked up before the fork, so the child needs only the two numbers when it gives up its
  // rights.
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const std::string node = disk->Node();
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    // The caller: drop every right, then work through the helper only.
    std::string text;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The geteuid check confirms that the change took effect.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) {
      text = "could not drop rights";
    } else if (const int fd = ::open(node.c_str(), O_RDONLY); fd >= 0 || errno != EACCES) {
      // Proves that what the caller reports later can only have come through the helper. Only
      // EACCES counts as the expected refusal; a missing node (ENOENT), for one, also ends here.
      text = "the device opens without the helper";
    } else {
      // Shared, because both the remote machine and the mount point callback of the local one use
      // this connection, and it must outlive them both.
      auto connection = std::make_shared<HelperConnection>(std::move(callerEnd));
      auto local = std::make_unique<linux_backend::LinuxMachine>(
          [connection](char letter) { return AskMountPoint(*connection, letter); });
      RemoteMachine machine(connection, std::move(local));
      // Hello has to be the first message, and the summary is taken only if it is answered. A
      // failure travels back as text and shows up in the parent's comparison.
      text = connection->Call(MessageType::Hello, PayloadWriter{}) ? Summarise(machine, loopPath) : "no hello";
    }
    const char* p = text.data();
    std::size_t left = text.size();
    // write may take only part of a text larger than the pipe's free space, so the rest is sent in
    // further rounds. The _exit below skips destructors, so the child does not tear down the loop
    // device the parent still uses.
    while (left > 0) {
      const ssize_t n = ::write(resultWrite.Get(), p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  // Both copies must go before the parent reads. The helper sees the socket close only when nobody
  // holds the caller's end, and the read loop ends only when no writer is left on the pipe.
  callerEnd.Reset();
  resultWrite.Reset();
  std::string throughHelper;
  char buffer[4096];
  // Reads to the end before waiting for the child; the other way round, a child blocked on a full
  // pipe would never exit.
  for (ssize_t n; (n = ::read(resultRead.Get(), buffer, sizeof buffer)) > 0;) throughHelper.append(buffer, n);
  EXPECT_EQ(WaitStatus(caller), 0);
  EXPECT_EQ(WaitStatus(helper), 0) << "the helper must exit cleanly when its caller closes the socket";
  if (throughHelper != asRoot) {
    // Other programs may attach or detach disks meanwhile (letters follow disk order):
    // the caller must then match what root sees now.
    linux_backend::LinuxMachine machine;
    const std::string asRootAgain = Summarise(machine, loopPath);
    EXPECT_EQ(throughHelper, asRootAgain) << "as root before:\n" << asRoot;
  }
}

TEST_F(HelperEndToEnd, PassesAReadOnlyDirectDescriptorOfEnumeratedDevicesOnly) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd callerEnd(pair[0]), helperEnd(pair[1]);
  const pid_t helper = StartHelper(helperEnd.Get());
  ASSERT_GT(helper, 0);
  helperEnd.Reset();

  // Speaks the protocol by hand and not through HelperConnection, so the descriptor can be
  // examined as it arrived. The reply starts with a success byte and an error code; the lambda
  // folds them into one value, where ERROR_SUCCESS means opened.
  auto open = [&](const std::string& path, Message& answer) {
    PayloadWriter w;
    w.Text(path);
    EXPECT_TRUE(SendMessage(callerEnd.Get(), static_cast<std::uint16_t>(MessageType::Open), w.Bytes()));
    EXPECT_EQ(ReceiveMessage(callerEnd.Get(), answer, true), ReceiveStatus::Ok);
    PayloadReader r(answer.Payload);
    std::uint8_t ok = 0;
    std::uint32_t error = 0;
    EXPECT_TRUE(r.U8(ok) && r.U32(error));
    return ok != 0 ? ERROR_SUCCESS : error;
  };
  Message refused;
  // The same device under its /dev name: the helper accepts the interface path it listed, not a
  // path that merely leads to the same disk.
  EXPECT_EQ(open(disk->Node(), refused), ERROR_ACCESS_DENIED);  // a host path: never
  EXPECT_FALSE(refused.Descriptor.Valid());

  Message answer;
  ASSERT_EQ(open(loopPath, answer), ERROR_SUCCESS);
  ASSERT_TRUE(answer.Descriptor.Valid());
  const int flags = ::fcntl(answer.Descriptor.Get(), F_GETFL);
  // The access mode is a field of its own within the flags and not a single bit, so it is masked
  // out and compared; O_RDONLY is 0 on Linux and cannot be tested with &.
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_NE(flags & O_DIRECT, 0);
  std::vector<std::uint8_t> sector(512, 0);
  errno = 0;
  // The kernel refuses a write on a descriptor opened for reading with EBADF, whatever rights the
  // process has, so nothing reaches the disk even though this test runs as root.
  EXPECT_EQ(::pwrite(answer.Descriptor.Get(), sector.data(), sector.size(), 0), -1);
  EXPECT_EQ(errno, EBADF);

  // Closing the socket is what tells the helper to finish; the wait would block without it.
  callerEnd.Reset();
  EXPECT_EQ(WaitStatus(helper), 0);
}

// The map of a volume through the helper: the helper hands over the partition's descriptor
// and refuses the bitmap and the moves itself; the caller reads the file system with its own
// (no) rights and gets the bits root gets.
TEST_F(HelperEndToEnd, TheCallerReadsTheVolumeBitmapTheHelperRefusesIt) {
  auto bitmapSummary = [](Machine& machine, char letter, bool askHelper) {
    std::ostringstream out;
    auto volume = machine.CreateFile(VolumePathOf(letter), GENERIC_READ, 3, 0);
    if (!volume) return std::string("no volume");
    // Room for the 16-byte header and 65536 bytes of bits, enough for 65536 * 8 = 524288 clusters
    // in one call.
    std::vector<std::uint8_t> page(16 + 65536);
    lei64 start;
    start = 0;
    std::uint32_t returned = 0;
    const bool ok = volume->DeviceIoControl(FSCTL_GET_VOLUME_BITMAP, std::span(start.bytes), page, returned);
    std::uint64_t used = 0;
    // Counts the set bits behind the header, up to the end of the returned bytes: a byte of 0x07
    // adds 3. The number stands in for the whole bitmap in the comparison.
    for (std::size_t i = 16; i < returned; ++i) used += static_cast<std::uint64_t>(__builtin_popcount(page[i]));
    out << "bitmap ok=" << ok << " size=" << LoadStruct<VolumeBitmapHeader>(page).BitmapSize.get() << " used=" << used;
    if (askHelper) {
      auto* mapped = dynamic_cast<linux_backend::VolumeFile*>(volume.get());
      if (mapped == nullptr) return out.str() + " not a volume handle";
      for (const std::uint32_t code : {FSCTL_GET_VOLUME_BITMAP, FSCTL_MOVE_FILE}) {
        std::vector<std::uint8_t> in(32, 0);
        // Goes to the device beneath the volume handle, so the request travels to the helper and
        // is not answered by the caller's own file system reader. Each outcome is added as
        // code=error, 0 meaning it was answered.
        const bool answered = mapped->Device().DeviceIoControl(code, in, page, returned);
        out << " helper " << std::hex << code << std::dec << "=" << (answered ? 0u : GetLastError());
      }
    }
    return out.str();
  };
  char letter = 0;
  std::string asRoot;
  {
    linux_backend::LinuxMachine machine;
    const std::uint32_t mask = machine.GetLogicalDrives();
    for (int i = 0; i < 26 && letter == 0; ++i) {
      // Bit 0 stands for A, bit 1 for B and so on; letters without a drive are skipped, and the
      // loop stops at the first match.
      if ((mask >> i & 1) == 0) continue;
      auto v = machine.CreateFile(VolumePathOf(static_cast<char>('A' + i)), GENERIC_READ, 3, 0);
      auto* volume = dynamic_cast<linux_backend::VolumeFile*>(v.get());
      auto* device = volume ? dynamic_cast<linux_backend::DeviceFile*>(&volume->Device()) : nullptr;
      // Matches the loop disk's first partition, such as /dev/loop0p1, by node, because which
      // letter it gets depends on the other disks present.
      if (device != nullptr && device->Target().DevNode == disk->Node() + "p1") letter = static_cast<char>('A' + i);
    }
    ASSERT_NE(letter, 0);
    // Root's run has no helper to ask, so the refusals are left out here and added to the expected
    // text at the end.
    asRoot = bitmapSummary(machine, letter, false);
  }
  ASSERT_NE(asRoot.find("bitmap ok=1"), std::string::npos) << asRoot;

  int pair[2];
  int results[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
  UniqueFd callerEnd(pair[0]), helperEnd(pair[1]), resultRead(results[0]), resultWrite(results[1]);
  const pid_t helper = StartHelper(helperEnd.Get());
  ASSERT_GT(helper, 0);
  helperEnd.Reset();
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    std::string text;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) {
      text = "could not drop rights";
    } else {
      auto connection = std::make_shared<HelperConnection>(std::move(callerEnd));
      auto local = std::make_unique<linux_backend::LinuxMachine>(
          [connection](char l) { return AskMountPoint(*connection, l); });
      RemoteMachine machine(connection, std::move(local));
      text = connection->Call(MessageType::Hello, PayloadWriter{}) ? bitmapSummary(machine, letter, true) : "no hello";
    }
    // One write is enough for this short line; the exit code tells the parent whether all of it
    // was written.
    const ssize_t n = ::write(resultWrite.Get(), text.data(), text.size());
    ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  callerEnd.Reset();
  resultWrite.Reset();
  std::string throughHelper;
  char buffer[4096];
  for (ssize_t n; (n = ::read(resultRead.Get(), buffer, sizeof buffer)) > 0;) throughHelper.append(buffer, n);
  EXPECT_EQ(WaitStatus(caller), 0);
  EXPECT_EQ(WaitStatus(helper), 0);
  // The caller must get root's bits although the helper turns down both requests: 9006f is the
  // bitmap code, 90074 the move code, and 5 is ERROR_ACCESS_DENIED.
  EXPECT_EQ(throughHelper, asRoot + " helper 9006f=5 helper 90074=5");
}

}  // namespace

namespace {

// Without an agent to ask (or without polkit at all), pkexec refuses: the launcher must say
// so in one line, promptly, and run nothing as root.
TEST(HelperLaunch, WithoutAnAgentTheCallerIsToldWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the caller as 'nobody'";
  if (::access("/usr/bin/pkexec", X_OK) != 0) GTEST_SKIP() << "pkexec is not installed";
  if (::access(helper_test::HelperBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "drvprobe-helper is not built";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody'";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  int results[2];
  ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
  UniqueFd resultRead(results[0]), resultWrite(results[1]);
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  // The alarm kills the child after 120 seconds if pkexec keeps waiting for an answer. The pipe
  // then closes, the parent's read ends and the status is 128 + 14 = 142, so the test fails but
  // does not hang.
  if (caller == 0) {
    ::alarm(120);
    // No controlling terminal: pkexec must not fall back to asking on this one.
    ::setsid();
    // Sent as it stands if the rights cannot be dropped. It holds no '|', so the outcome check in
    // the parent compares the whole sentence and fails with it in the message.
    std::string text = "could not drop rights";
    if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
      const auto launched = LaunchHelperAt(helper_test::HelperBinary(), {});
      // What the programs call: no machine, and a reason to show.
      const auto real = OpenRealMachine();
      const bool toldWhy = real.Machine == nullptr && !real.DrivesReachable() &&
                            !RealMachineProblemLine(real).empty() && !RealMachineProblemKorean(real).empty() &&
                            RealMachineProblemLine(real).find('\n') == std::string::npos;
      // Four fields parted by '|': outcome number, whether a machine came back, whether a reason
      // can be shown, and the launcher's detail. The detail comes last because it is free text.
      text = std::to_string(static_cast<int>(launched.Outcome)) + "|" + (launched.Machine ? "machine" : "none") + "|" +
             (toldWhy ? "told why" : "not told why") + "|" + launched.Detail;
    }
    [[maybe_unused]] const ssize_t n = ::write(resultWrite.Get(), text.data(), text.size());
    ::_exit(0);
  }
  resultWrite.Reset();
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = ::read(resultRead.Get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  EXPECT_EQ(WaitStatus(caller), 0);
  const auto outcome = text.substr(0, text.find('|'));
  // Either outcome will do, since how pkexec refuses depends on the polkit setup of the computer
  // the test runs on.
  EXPECT_TRUE(outcome == std::to_string(static_cast<int>(LaunchOutcome::NoAgent)) ||
              outcome == std::to_string(static_cast<int>(LaunchOutcome::Refused)))
      << text;
  EXPECT_NE(text.find("|none|told why|"), std::string::npos) << text;
  // Fails if nothing follows the last '|', that is, if the detail is empty: the text then ends
  // exactly at rfind + 1.
  EXPECT_GT(text.size(), text.rfind('|') + 1) << "the caller is told why: " << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
}

}  // namespace
