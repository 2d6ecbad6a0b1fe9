// The file scan on a real block device with a real bad sector: an ext4 image with files is
// put on a partition, the sector under one file is chosen from the file system's own block
// list, and tests/tools/badsector_fs serves the disk failing exactly that sector. Needs root,
// /dev/fuse, loop devices, e2fsprogs and sfdisk.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/cli/files_scan.h"
#include "platform/backend.h"
#include "platform/layouts.h"
#include "search/file_scan.h"
#include "search/file_serch.h"
#include "tests/support/cli_runner.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

namespace search {
namespace {

using testsupport::Shell;

// Equals 1 MiB in 512-byte sectors. The sfdisk scripts (start=2048) and the dd calls (bs=1M
// seek=1) below repeat the same place in their own units, so all of them have to change together.
constexpr std::int64_t kPartitionSector = 2048;
constexpr const char* kBadSectorFs = DRVPROBE_BINARY_DIR "/tests/badsector_fs";

// Yields the reason the setup cannot run, or nullopt when everything is there. The test bodies
// call it before they create anything, so an early return leaves nothing to undo.
std::optional<std::string> Unavailable() {
  if (::geteuid() != 0) return "needs root for loop devices and mounts";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (::access(kBadSectorFs, X_OK) != 0) return "badsector_fs was not built (libfuse3-dev)";
  if (auto why = testsupport::LoopDevicesUnavailable()) return why;
  // The && chain gives status 0 only when all three tools are found.
  if (Shell("command -v mkfs.ext4 && command -v debugfs && command -v sfdisk").Status != 0)
    return "e2fsprogs or sfdisk missing";
  return std::nullopt;
}

// The disk image served by badsector_fs with `bad` failing, attached read-only with direct
// I/O, its partition mounted read-only.
class ServedDisk {
 public:
  // Builds the layers from the bottom up: FUSE server, loop device, mount. The first layer that
  // fails leaves its reason in why_ and the later pointers null. The constructor still returns
  // normally, so the destructor runs and takes down whatever did come up.
  ServedDisk(const std::string& image, std::int64_t bad, const std::string& mountDir) {
    served_ = dir_.Path() + "/served";
    std::filesystem::create_directories(served_);
    server_ = ::fork();
    // The child must end in execl or _exit. Returning from here would run the test program a
    // second time, and _exit keeps it from running the parent's exit handlers.
    if (server_ == 0) {
      const std::string sector = std::to_string(bad);
      ::execl(kBadSectorFs, kBadSectorFs, served_.c_str(), "--image", image.c_str(), "--bad", sector.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string file = served_ + "/disk.img";
    // The child mounts in its own time, so the image file is polled for up to 100 x 50 ms = 5 s.
    // It is visible only once the FUSE mount is in place, because the folder was created empty.
    for (int i = 0; i < 100 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(file)) {
      why_ = "the FUSE server did not mount";
      return;
    }
    // Direct I/O keeps the loop device's reads out of the page cache of the served file, and the
    // partition scan creates the node that PartitionNode(1) names.
    loop_ = std::make_unique<testsupport::LoopDevice>(
        file, testsupport::LoopOptions{.AddPartitions = true, .DirectIo = true, .ReadOnly = true});
    if (loop_->Node().empty()) {
      why_ = "losetup failed: " + loop_->Error();
      return;
    }
    // noload skips loading the ext4 journal, since replaying it would need writes that a read-only
    // device refuses.
    mount_ = std::make_unique<testsupport::Mount>(loop_->PartitionNode(1), mountDir, "ro,noload", "ext4");
    if (!mount_->Ok()) why_ = "the ext4 partition did not mount";
  }
  ~ServedDisk() {
    // The order matters: the mount holds the loop device open and the loop device holds the served
    // file open, so the FUSE mount can only be released after both are gone.
    mount_.reset();
    loop_.reset();
    for (int i = 0; i < 20; ++i) {  // busy for a moment after the detach
      if (Shell("fusermount3 -u " + served_).Status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A failed fork leaves -1 here, and kill(-1) would signal every process root may signal. The
    // pid cannot have been reused even if the server has already exited, because it stays a zombie
    // until the waitpid.
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }
  // A copy would unmount the same folder and signal the same process a second time.
  ServedDisk(const ServedDisk&) = delete;
  ServedDisk& operator=(const ServedDisk&) = delete;
  [[nodiscard]] const std::string& Why() const { return why_; }

 private:
  // Declared first, hence destroyed last: the folder holding the mount point outlives everything
  // stacked on it.
  testsupport::TempDir dir_;
  std::string served_;
  pid_t server_ = -1;
  std::unique_ptr<testsupport::LoopDevice> loop_;
  std::unique_ptr<testsupport::Mount> mount_;
  // Empty means every layer came up; the tests check it before touching the mount.
  std::string why_;
};

// The letter the Linux backend gives the mounted partition.
std::optional<char> LetterOf(platform::Machine& machine, const std::string& marker) {
  // Bit 0 stands for A, bit 1 for B and so on: a mask of 0b100 leads only to i = 2, the letter C.
  const std::uint32_t mask = machine.GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('A' + i);
    if ((mask & (1u << i)) == 0) continue;
    const auto entries = machine.ListDirectory(platform::RootOf(letter));
    // A drive whose root cannot be listed belongs to the host and is passed over, as it is no
    // reason to fail.
    if (!entries) continue;
    for (const auto& e : *entries)
      if (e.FileName == marker) return letter;
  }
  // Reached when no root holds the marker. The marker names differ between the tests, so one
  // test's volume is not taken for another's.
  return std::nullopt;
}

// The file system is made as a bare image first, so that debugfs can be asked for the block list
// before the partition table is put in front of it. The expected sector is therefore computed
// independently of the scan, which has to find it again through the mounted volume.
TEST(RealFileScan, TheFileOverABadSectorIsNamedWithThatSector) {
  if (auto why = Unavailable()) DRVPROBE_SETUP_FAILED(*why);
  testsupport::TempDir dir;
  const std::string content = dir.Path() + "/content", fsImage = dir.Path() + "/fs.img", disk = dir.Path() + "/disk.img";
  std::filesystem::create_directories(content);
  {
    // The inner scope closes the streams, which flushes them before mkfs copies the folder. The
    // counter values also keep each block from being all zeros, which could otherwise be stored as
    // a hole without sectors.
    std::ofstream target(content + "/target.bin", std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) target.write(reinterpret_cast<const char*>(&i), sizeof i);  // 256 KiB
    std::ofstream other(content + "/other.bin", std::ios::binary);
    for (int i = 0; i < 32 * 1024; ++i) other.write(reinterpret_cast<const char*>(&i), sizeof i);
    std::ofstream(content + "/filescan-marker.txt") << "this volume is the file scan test's";
  }
  // With inline_data the short marker file could live inside its inode and own no block, and then
  // it could not come out as Clean. The block size of 4096 is what the factor 8 in the sector sum
  // below relies on.
  ASSERT_EQ(Shell("mkfs.ext4 -q -F -b 4096 -O ^inline_data -d " + content + " " + fsImage + " 30M").Status, 0);
  // The sector under the fifth block of target.bin, from the file system's own block list.
  const auto blocks = Shell("debugfs -R 'blocks /target.bin' " + fsImage + " 2>/dev/null");
  ASSERT_EQ(blocks.Status, 0) << blocks.Output;
  std::istringstream list(blocks.Output);
  std::vector<std::int64_t> numbers;
  for (std::string word; list >> word;)  // the tool's banner comes first: block numbers are plain digits
    if (word.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(std::stoll(word));
  // 256 KiB in 4096-byte blocks makes 64 data blocks. The list may hold more numbers than that,
  // but fewer would mean that the output was not understood.
  ASSERT_GE(numbers.size(), 64u) << blocks.Output;
  // Block to sector is times 8, then the partition's start is added. The 3 picks the fourth sector
  // of the block, so reporting merely the block's first sector would not pass: block 1000, for
  // instance, would give 2048 + 8000 + 3 = 10051.
  const std::int64_t bad = kPartitionSector + numbers[4] * 8 + 3;

  // The file system is written 1 MiB into a 40 MiB disk, exactly where the partition starts.
  // conv=notrunc keeps dd from cutting the disk off after the 30 MiB copied, which would leave the
  // partition reaching past its end.
  ASSERT_EQ(Shell("truncate -s 40M " + disk + " && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q " + disk +
                  " && dd if=" + fsImage + " of=" + disk + " bs=1M seek=1 conv=notrunc status=none")
                .Status,
            0);
  const std::string mountDir = dir.Path() + "/mnt";
  std::filesystem::create_directories(mountDir);
  // Declared after dir, so it unmounts and stops the server before the folder with the image and
  // the mount point is removed.
  ServedDisk served(disk, bad, mountDir);
  if (!served.Why().empty()) DRVPROBE_SETUP_FAILED(served.Why());

  auto machine = platform::MakeLinuxMachine();
  ASSERT_TRUE(machine) << "the Linux backend could not be made";
  const auto letter = LetterOf(*machine, "filescan-marker.txt");
  ASSERT_TRUE(letter) << "the mounted partition has no letter";
  const std::string root(1, *letter);
  // The order is used below: Outcomes[0] is target.bin, [1] is other.bin and [2] is the marker.
  const std::vector<std::string> files = {root + ":\\target.bin", root + ":\\other.bin", root + ":\\filescan-marker.txt"};

  FileScanState state;
  // Every callback does nothing, because this test reads the results from the state after the
  // scan.
  class Quiet : public FileScanObserver {
    void FileStarted(std::size_t, const std::string&) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    void BadSectorFound(std::int64_t, std::size_t, const std::string&) override {}
    void FileFinished(const FileScanOutcome&) override {}
    void CountsChanged(const FileScanCounts&) override {}
    void Log(const std::string&) override {}
    void Notify(FileScanEnding, const std::string&) override {}
  } quiet;
  const FileScanEnding ending = RunFileScan(*machine, *letter, files, state, quiet);
  // An ending or reason that shows the backend cannot do this yet is told apart from a wrong scan
  // result. Both checks come before the expectations, which would otherwise fail with a misleading
  // message.
  if (ending == FileScanEnding::VolumeUnknown)
    DRVPROBE_SETUP_FAILED("the Linux backend does not place this volume's clusters yet: " << state.Notice);
  ASSERT_EQ(ending, FileScanEnding::Completed) << state.Notice;
  ASSERT_EQ(state.Outcomes.size(), files.size());
  if (state.Outcomes[0].Reason == NotCheckedReason::NoExtentMap)
    DRVPROBE_SETUP_FAILED("the Linux backend answers no retrieval pointers (FIEMAP) yet");
  // Only the letter was passed in, so the scan has worked out the partition's start itself.
  EXPECT_EQ(state.Volume.PartitionSector, kPartitionSector);
  EXPECT_EQ(state.Outcomes[0].Result, FileScanResult::HasBadSectors);
  // Exactly one sector: its neighbours in the same block and in the same read must not be blamed
  // with it.
  EXPECT_EQ(state.Outcomes[0].BadSectors, std::vector<std::int64_t>{bad});
  // 262144 / 512 = 512, with the failing sector included in the count.
  EXPECT_EQ(state.Outcomes[0].Sectors, 512);
  EXPECT_EQ(state.Outcomes[1].Result, FileScanResult::Clean);
  EXPECT_EQ(state.Outcomes[2].Result, FileScanResult::Clean);

  std::ostringstream out, err;
  // The command scans afresh on the same machine. It returns 1 because a bad sector was found, not
  // because the command failed.
  EXPECT_EQ(cli::RunFileScan(*machine, *letter, files, false, out, err), 1) << err.str();
  EXPECT_NE(out.str().find(files[0] + ": BAD SECTORS " + std::to_string(bad) + "\n"), std::string::npos) << out.str();
  std::ostringstream owners;
  // The opposite direction, from sector to file. The whole output is compared, so other.bin or the
  // marker being named as well would fail the test.
  ASSERT_EQ(cli::RunOnSectors(*machine, *letter, files, {static_cast<std::uint64_t>(bad)}, false, owners, err), 0)
      << err.str();
  EXPECT_EQ(owners.str(), "LBA " + std::to_string(bad) + " → " + files[0] + "\n");
}

// The same silent observer at namespace scope, shared by the tests that follow.
class QuietScan : public FileScanObserver {
  void FileStarted(std::size_t, const std::string&) override {}
  void Progress(std::int64_t, std::int64_t) override {}
  void BadSectorFound(std::int64_t, std::size_t, const std::string&) override {}
  void FileFinished(const FileScanOutcome&) override {}
  void CountsChanged(const FileScanCounts&) override {}
  void Log(const std::string&) override {}
  void Notify(FileScanEnding, const std::string&) override {}
};

// 256 integers of 4 bytes make 1 KiB, so 64 gives 65536 bytes, or 128 sectors.
void WriteFile(const std::string& path, int kib) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < kib * 256; ++i) out.write(reinterpret_cast<const char*>(&i), sizeof i);
}

// The pointer leads into state.Outcomes, so it holds only while that vector lives and is not
// changed. A path without an outcome gives nullptr.
const FileScanOutcome* OutcomeOf(const FileScanState& state, const std::string& path) {
  for (const auto& o : state.Outcomes)
    if (o.Path == path) return &o;
  return nullptr;
}

// A partitioned ext4 disk image on a loop device, its partition mounted read-write: pipes,
// device nodes and odd names are made in it with the kernel's own calls.
class Ext4Disk {
 public:
  // Works in stages like ServedDisk: the first failure sets why_ and leaves the rest unset. The
  // image and the mount point lie in the caller's folder, which has to outlive this object.
  explicit Ext4Disk(const std::string& dir) {
    const std::string disk = dir + "/disk.img";
    if (Shell("truncate -s 40M " + disk + " && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q " + disk).Status != 0) {
      why_ = "sfdisk failed";
      return;
    }
    loop_ = std::make_unique<testsupport::LoopDevice>(disk, testsupport::LoopOptions{.AddPartitions = true});
    if (loop_->Node().empty()) {
      why_ = "losetup failed: " + loop_->Error();
      return;
    }
    // Run on the partition's node, so the file system fills the partition and no offset has to be
    // given.
    if (Shell("mkfs.ext4 -q -b 4096 -O ^inline_data " + loop_->PartitionNode(1)).Status != 0) {
      why_ = "mkfs.ext4 failed";
      return;
    }
    root_ = dir + "/mnt";
    std::filesystem::create_directories(root_);
    mount_ = std::make_unique<testsupport::Mount>(loop_->PartitionNode(1), root_, "", "ext4");
    if (!mount_->Ok()) why_ = "the ext4 partition did not mount";
  }
  [[nodiscard]] const std::string& Why() const { return why_; }
  [[nodiscard]] const std::string& Root() const { return root_; }
  // Dereferences loop_, which is null when sfdisk failed, so it may be called only after Why() has
  // been found empty.
  [[nodiscard]] std::string Device() const { return loop_->PartitionNode(1); }

 private:
  // Members are destroyed in reverse order, so mount_ is unmounted before the loop device under it
  // is detached. Swapping the two declarations would break that.
  std::unique_ptr<testsupport::LoopDevice> loop_;
  std::unique_ptr<testsupport::Mount> mount_;
  std::string root_;
  std::string why_;
};

// Only regular files are listed and scanned; a pipe, a device node and a file swapped for
// a device after the listing are never opened (inotify sees every open of the folder's
// entries), let alone sent an ioctl; a name holding a backslash is scanned like any other.
TEST(RealFileScan, OnlyTheRegularFilesListedAreOpened) {
  // Unavailable() is not used here because this test needs neither FUSE nor the bad-sector server.
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("needs root for loop devices, mounts and device nodes");
  if (auto why = testsupport::LoopDevicesUnavailable()) DRVPROBE_SETUP_FAILED(*why);
  testsupport::TempDir dir;
  Ext4Disk disk(dir.Path());
  if (!disk.Why().empty()) DRVPROBE_SETUP_FAILED(disk.Why());
  const std::string& mnt = disk.Root();
  std::ofstream(mnt + "/listed-marker.txt") << "this volume is the listed-files test's";
  WriteFile(mnt + "/plain.bin", 64);
  // One backslash in the actual name. Linux allows it, while the drive-style paths use the same
  // character as their separator, so the name cannot be recovered by splitting the path.
  WriteFile(mnt + "/back\\slash.bin", 64);
  WriteFile(mnt + "/swap.bin", 64);
  // Opening a pipe for reading without a writer blocks by default, so a scan that opened it could
  // hang.
  ASSERT_EQ(::mkfifo((mnt + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mknod((mnt + "/zero").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
  ASSERT_EQ(Shell("sync -f " + mnt).Status, 0);  // placed on the disk: mapped, not delayed

  auto machine = platform::MakeLinuxMachine();
  const auto letter = LetterOf(*machine, "listed-marker.txt");
  ASSERT_TRUE(letter) << "the mounted partition has no letter";
  const std::string root = std::string(1, *letter) + ":\\";
  TFileSerch engine;
  NoSearchObserver quiet;
  ASSERT_EQ(engine.SearchFiles(*machine, root, "*.*", true, quiet), SearchOutcome::Completed);
  std::set<std::string> listed;
  for (const auto& f : engine.AllFiles) listed.insert(f.Name);
  // A set, so the order of the listing does not matter. mkfs also creates the lost+found folder,
  // and its absence here shows that folders are not listed as files.
  EXPECT_EQ(listed, (std::set<std::string>{"listed-marker.txt", "plain.bin", "back\\slash.bin", "swap.bin"}));
  // The pipe and the device are left out silently; they do not count as unreadable.
  EXPECT_TRUE(engine.Unreadable.empty());

  // Between the listing and the scan the file becomes a device.
  ASSERT_EQ(::mknod((mnt + "/swapped").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0);
  // rename replaces swap.bin in one step: the listed name stays, but what lies behind it is now a
  // device node.
  ASSERT_EQ(::rename((mnt + "/swapped").c_str(), (mnt + "/swap.bin").c_str()), 0);
  std::vector<ScanFile> files;
  for (const auto& f : engine.AllFiles) files.push_back(ScanFileOf(f));
  // A caller that names the pipe and the device as if they had been listed.
  const auto rootFolder = platform::RootFolder(*letter);
  // These two did not come from the listing, so the scan itself has to notice that they are not
  // regular files.
  files.push_back(ScanFile{root + "fifo", rootFolder, "fifo", 0, 0});
  files.push_back(ScanFile{root + "zero", rootFolder, "zero", 0, 0});

  // Set up after the listing and the rename, so that only opens made during the scan are recorded.
  // IN_NONBLOCK makes the read loop below end once the queue is empty.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, mnt.c_str(), IN_OPEN), 0);
  FileScanState state;
  QuietScan observer;
  ASSERT_EQ(RunListedFileScan(*machine, *letter, files, state, observer), FileScanEnding::Completed) << state.Notice;
  std::set<std::string> opened;
  // The buffer is read through inotify_event pointers, so it needs that type's alignment.
  alignas(inotify_event) char events[16384];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
    for (ssize_t at = 0; at < n;) {
      // Events vary in length: a fixed header, then len bytes of name padded with nulls. Advancing
      // by the header size alone would land inside the name.
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      // len is 0 when the event is about the watched folder itself, which has no entry name to
      // record.
      if (e->len > 0) opened.insert(e->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  ::close(watch);
  // The control for the next check: without one open that was seen, the missing names would prove
  // nothing.
  EXPECT_TRUE(opened.count("back\\slash.bin")) << "the watch sees the scan's opens";
  for (const char* never : {"fifo", "zero", "swap.bin"}) EXPECT_FALSE(opened.count(never)) << never << " was opened";

  const auto* slash = OutcomeOf(state, root + "back\\slash.bin");
  ASSERT_NE(slash, nullptr);
  EXPECT_EQ(slash->Result, FileScanResult::Clean) << ReasonName(slash->Reason) << " " << slash->Error;
  EXPECT_EQ(slash->Sectors, 128);
  // A refused file still gets an outcome with its reason, so it does not vanish from the result.
  for (const std::string name : {"swap.bin", "fifo", "zero"}) {
    const auto* o = OutcomeOf(state, root + name);
    ASSERT_NE(o, nullptr) << name;
    EXPECT_EQ(o->Result, FileScanResult::NotChecked) << name;
    EXPECT_EQ(o->Reason, NotCheckedReason::NotAsListed) << name;
  }

  // A name that now lies on another device than the listing saw (the letter's volume
  // changed meanwhile): the scan stops before it reads anything.
  std::vector<ScanFile> moved{ScanFileOf(engine.AllFiles.front())};
  // Any other value would do, as it only has to differ from the volume the scan finds behind the
  // letter.
  moved[0].VolumeId += 1;
  FileScanState movedState;
  EXPECT_EQ(RunListedFileScan(*machine, *letter, moved, movedState, observer), FileScanEnding::VolumeChanged);
  // No bytes and no outcomes: the volume is compared before the first file is taken on.
  EXPECT_EQ(movedState.BytesDone.load(), 0);
  EXPECT_TRUE(movedState.Outcomes.empty());
}

// A FUSE server may call its mount anything, the device node of a real volume too: the
// volume's letter still leads to the volume's own mount (here the FUSE mount's shorter
// mount point would otherwise win).
TEST(RealFileScan, AFuseMountNamedAfterTheDeviceDoesNotStandForIt) {
  if (auto why = Unavailable()) DRVPROBE_SETUP_FAILED(*why);
  testsupport::TempDir dir;
  Ext4Disk disk(dir.Path());
  if (!disk.Why().empty()) DRVPROBE_SETUP_FAILED(disk.Why());
  std::ofstream(disk.Root() + "/named-marker.txt") << "this volume is the named-mount test's";
  const std::string fake = dir.Path() + "/f";
  std::filesystem::create_directories(fake);
  // Owns the server process, so the unmount and the kill also happen when a failed check leaves
  // the test early. It is declared after disk and so is gone before the loop device it is named
  // after.
  struct Server {
    pid_t pid = -1;
    std::string dir;
    ~Server() {
      // The unmount sits in the loop condition: it is tried up to 20 times, 100 ms apart, and the
      // loop ends at the first success.
      for (int i = 0; i < 20 && Shell("fusermount3 -u " + dir).Status != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } server{::fork(), fake};
  // The child holds a copy of server too. Ending in execl or _exit keeps that copy's destructor
  // from running there.
  if (server.pid == 0) {
    const std::string device = disk.Device();
    ::execl(kBadSectorFs, kBadSectorFs, fake.c_str(), "--size", "1048576", "--fsname", device.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 100 && !std::filesystem::exists(fake + "/disk.img"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!std::filesystem::exists(fake + "/disk.img")) DRVPROBE_SETUP_FAILED("the FUSE server did not mount");
  // Checks the precondition, without which the test would pass for the wrong reason. The spaces
  // around both words make them match whole fields, so a longer path that starts with the same
  // text does not count.
  ASSERT_EQ(Shell("grep -F ' " + fake + " ' /proc/self/mountinfo | grep -F ' " + disk.Device() + " '").Status, 0)
      << "the FUSE mount names the device";

  auto machine = platform::MakeLinuxMachine();
  // The marker exists only on the ext4 volume, so finding it shows that the letter was resolved to
  // the real mount.
  EXPECT_TRUE(LetterOf(*machine, "named-marker.txt")) << "the letter leads to the FUSE mount named after the device";
}

// Parses "located at block N, offset 0xO" of debugfs's imap: the byte of the inode on the
// file system.
std::optional<std::int64_t> InodeByte(const std::string& fsImage, const std::string& what) {
  // The quotes keep the shell from reading an inode given as <2> as a redirection.
  const auto out = Shell("debugfs -R 'imap " + what + "' " + fsImage + " 2>/dev/null");
  std::smatch m;
  // The offset is hexadecimal and the block decimal. Block 100 with offset 0x300 gives 100 x 4096
  // + 768 = 410368. The 4096 has to match the block size given to mkfs.
  if (!std::regex_search(out.Output, m, std::regex("located at block ([0-9]+), offset 0x([0-9a-f]+)"))) return std::nullopt;
  return std::stoll(m[1]) * 4096 + std::stoll(m[2], nullptr, 16);
}

// One bad sector in the inode table and one flipped bit in the block bitmap: the files
// whose inodes lie in the bad block are listed as unreadable with the medium's error and
// counted, `files` says the listing is incomplete (exit 4), and the scan of the rest runs
// to its end (on ext the data area starts at the volume's first byte, whatever the bitmap).
TEST(RealFileScan, UnreadableInodesAndADamagedBitmapCostOnlyTheirFiles) {
  if (auto why = Unavailable()) DRVPROBE_SETUP_FAILED(*why);
  testsupport::TempDir dir;
  const std::string content = dir.Path() + "/content", fsImage = dir.Path() + "/fs.img", disk = dir.Path() + "/disk.img";
  std::filesystem::create_directories(content);
  std::ofstream(content + "/unreadable-marker.txt") << "this volume is the unreadable-inode test's";
  for (int i = 0; i < 40; ++i) WriteFile(content + "/f" + std::to_string(10 + i) + ".bin", 8);
  // Inodes of 256 bytes lie 16 to a block, so one failing sector can cost several neighbouring
  // files along with the chosen one.
  ASSERT_EQ(Shell("mkfs.ext4 -q -F -b 4096 -I 256 -O ^inline_data -d " + content + " " + fsImage + " 30M").Status, 0);
  // Inode 2 is the root folder on ext file systems. If it shared the failing block, the whole
  // volume would be unreadable, which is what the comparison below rules out.
  const auto rootInode = InodeByte(fsImage, "<2>");
  const auto lostInode = InodeByte(fsImage, "/f40.bin");
  ASSERT_TRUE(rootInode && lostInode);
  ASSERT_NE(*rootInode / 4096, *lostInode / 4096) << "the root's inode must stay readable";
  // The division drops the offset inside the sector: byte 410368 lies in sector 801 of the file
  // system, which is 2849 on the disk.
  const std::int64_t bad = kPartitionSector + *lostInode / 512;
  const auto bitmap = Shell("dumpe2fs " + fsImage + " 2>/dev/null | sed -n 's/.*Block bitmap at \\([0-9]*\\).*/\\1/p' | head -1");
  // The status of a pipeline is that of its last command, so a failed dumpe2fs shows only as empty
  // output, and stoll would throw on that.
  ASSERT_FALSE(bitmap.Output.empty());
  ASSERT_EQ(Shell("truncate -s 40M " + disk + " && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q " + disk +
                  " && dd if=" + fsImage + " of=" + disk + " bs=1M seek=1 conv=notrunc status=none")
                .Status,
            0);
  {
    std::fstream image(disk, std::ios::binary | std::ios::in | std::ios::out);
    // Partition start, then the bitmap's block, then byte 100 within it. For block 20 that is
    // 1048576 + 81920 + 100 = 1130596.
    const std::int64_t at = kPartitionSector * 512 + std::stoll(bitmap.Output) * 4096 + 100;
    image.seekg(at);
    char byte = 0;
    image.read(&byte, 1);
    // The exclusive or changes the bit whatever its value was, so the bitmap is certain to differ
    // from the one mkfs wrote.
    byte = static_cast<char>(byte ^ 0x10);
    // The read moved the position on by one, so it is set back. A file stream also needs a
    // reposition between reading and writing.
    image.seekp(at);
    image.write(&byte, 1);
    ASSERT_TRUE(image.good());
  }
  const std::string mountDir = dir.Path() + "/mnt";
  std::filesystem::create_directories(mountDir);
  ServedDisk served(disk, bad, mountDir);
  if (!served.Why().empty()) DRVPROBE_SETUP_FAILED(served.Why());

  auto machine = platform::MakeLinuxMachine();
  const auto letter = LetterOf(*machine, "unreadable-marker.txt");
  ASSERT_TRUE(letter) << "the mounted partition has no letter";
  const std::string root = std::string(1, *letter) + ":\\";
  TFileSerch engine;
  NoSearchObserver quiet;
  ASSERT_EQ(engine.SearchFiles(*machine, root, "*.*", true, quiet), SearchOutcome::Completed);
  // 40 numbered files and the marker.
  EXPECT_EQ(engine.AllFiles.size() + engine.Unreadable.size(), 41u) << "every entry is listed, read or not";
  ASSERT_FALSE(engine.Unreadable.empty());
  bool lost = false;
  for (const auto& u : engine.Unreadable) {
    EXPECT_EQ(u.Error, platform::ERROR_CRC) << u.Path;
    // Other files may be lost with it, depending on how the inodes fall into blocks, so only
    // f40.bin is required by name.
    lost = lost || u.Path == root + "f40.bin";
  }
  EXPECT_TRUE(lost);

  std::vector<ScanFile> files;
  for (const auto& f : engine.AllFiles) files.push_back(ScanFileOf(f));
  FileScanState state;
  QuietScan observer;
  ASSERT_EQ(RunListedFileScan(*machine, *letter, files, state, observer), FileScanEnding::Completed) << state.Notice;
  for (const auto& o : state.Outcomes) {
    if (o.Path != root + "unreadable-marker.txt") {
      EXPECT_EQ(o.Result, FileScanResult::Clean) << o.Path;
    }
  }

  const auto listing = testsupport::RunCli({"files", "--volume", std::string(1, *letter)});
  EXPECT_EQ(listing.Status, 4) << listing.Err;
  EXPECT_NE(listing.Out.find("UNREADABLE"), std::string::npos) << listing.Out;
  const auto scan = testsupport::RunCli({"files", "--volume", std::string(1, *letter), "--scan"});
  // The scan itself completes, yet the exit code stays 4, because files missing from the listing
  // were never scanned.
  EXPECT_EQ(scan.Status, 4) << scan.Err;
  EXPECT_NE(scan.Out.find("unreadable: " + std::to_string(engine.Unreadable.size())), std::string::npos) << scan.Out;
  EXPECT_NE(scan.Out.find("ended: completed"), std::string::npos) << scan.Out;
}

}  // namespace
}  // namespace search
