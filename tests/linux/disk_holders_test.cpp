// What holds a disk before it is removed: every kind of holder in a made-up /proc tree
// (whose links point at real files, so the mount ids and device numbers are the kernel's),
// a scan that cannot finish in time, and on real loop devices a process with a partition's
// node open, a loop device whose image lies on it, and the mounts left after an unmount;
// and an unmount the kernel calls pointless, believed only when the mount table agrees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/mounts_left.h"
#include "platform/linux/open_holders.h"
#include "platform/linux/proc_reading.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/unmount.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

namespace {

using namespace platform::linux_backend;
namespace fs = std::filesystem;

// The id of the mount `path` lies on, as the kernel tells it for a descriptor.
int MountIdOf(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.Valid()) return -1;
  return MountIdOfFdInfo(ReadProcFile("/proc/self/fdinfo/" + std::to_string(fd.Get())).Text.value_or(""));
}

std::string Hex(dev_t dev) {
  std::ostringstream s;
  s << std::hex << ::major(dev) << ":" << ::minor(dev);
  return s.str();
}

std::string Dec(dev_t dev) { return std::to_string(::major(dev)) + ":" + std::to_string(::minor(dev)); }

class FakeProc {
 public:
  explicit FakeProc(const std::string& root) : root_(root) {}
  void Process(const std::string& pid, const std::string& comm, const std::string& ns) {
    fs::create_directories(root_ + "/" + pid + "/ns");
    fs::create_directories(root_ + "/" + pid + "/fd");
    std::ofstream(root_ + "/" + pid + "/comm") << comm << "\n";
    fs::create_symlink(ns, root_ + "/" + pid + "/ns/mnt");
    std::ofstream(root_ + "/" + pid + "/maps") << "";
  }
  void Write(const std::string& pid, const std::string& file, const std::string& text) {
    std::ofstream(root_ + "/" + pid + "/" + file) << text;
  }
  void Link(const std::string& pid, const std::string& name, const std::string& target) {
    fs::create_symlink(target, root_ + "/" + pid + "/" + name);
  }

 private:
  std::string root_;
};

TEST(DiskHolders, EveryKindOfHolderIsNamedAndNothingElse) {
  struct stat loopNode {};
  if (::stat("/dev/loop0", &loopNode) != 0 || !S_ISBLK(loopNode.st_mode)) DRVPROBE_SETUP_FAILED("no /dev/loop0 node");
  testsupport::TempDir dir;
  const std::string files = dir.Path() + "/files";
  fs::create_directories(files);
  std::ofstream(files + "/held.txt") << "x";
  const int devMount = MountIdOf("/dev/loop0");
  const int filesMount = MountIdOf(files);
  ASSERT_GT(devMount, 0);
  ASSERT_GT(filesMount, 0);
  ASSERT_NE(devMount, filesMount);

  // The disk: the node /dev/loop0 stands for its whole device, /dev/sdz1 for a partition
  // whose file system is at /media/stick here, and which `files` plays as the FUSE mount
  // of that partition.
  const dev_t part = ::makedev(8, 241);
  const std::vector<DiskPiece> pieces{{"/dev/loop0", loopNode.st_rdev}, {"/dev/sdz1", part}};
  const std::string devLine = std::to_string(devMount) + " 1 0:6 / /dev rw - devtmpfs udev rw\n";
  const std::string ownTable = "900 1 " + Dec(part) + " / /media/stick rw shared:7 - vfat /dev/sdz1 rw\n" + devLine +
                               std::to_string(filesMount) + " 1 0:99 / /media/fuse rw - fuseblk /dev/sdz1 rw\n";

  const std::string proc = dir.Path() + "/proc";
  FakeProc p(proc);
  fs::create_directories(proc + "/self/ns");
  fs::create_symlink("mnt:[1]", proc + "/self/ns/mnt");
  std::ofstream(proc + "/self/mountinfo") << ownTable;
  struct Case {
    const char* pid;
    const char* comm;
    const char* ns;
    std::string fd, cwd, maps, mountinfo;
    const char* held;  // nullptr: not a holder
  };
  const std::string stickMap = "7f00-7f10 r-xp 00000000 " + Hex(part) + " 1234 /media/stick/lib.so\n";
  const std::string nodeMap = "7f00-7f10 rw-s 00000000 " + Hex(loopNode.st_dev) + " " +
                              std::to_string(loopNode.st_ino) + " /dev/loop0\n";
  const std::string elsewhereMap = "7f00-7f10 r-xp 00000000 fd:00 99 /usr/lib/libc.so\n7f20-7f30 rw-p 00000000 00:00 0\n";
  const Case cases[] = {
      {"101", "rawwriter", "mnt:[1]", "/dev/loop0", "", "", "", "/dev/loop0"},
      {"102", "rawmapper", "mnt:[1]", "", "", nodeMap, "", "/dev/loop0"},
      {"103", "library", "mnt:[1]", "", "", stickMap, "", "/dev/sdz1"},
      {"104", "inside", "mnt:[1]", "", files, "", "", "/dev/sdz1"},
      {"105", "reader", "mnt:[1]", files + "/held.txt", "", "", "", "/dev/sdz1"},
      {"106", "container", "mnt:[2]", "", "", "", "5 1 " + Dec(part) + " / /mnt rw - vfat /dev/sdz1 rw\n", "/dev/sdz1"},
      {"107", "service", "mnt:[3]", "", "", "",
       "6 1 " + Dec(part) + " / /media/stick rw master:7 - vfat /dev/sdz1 rw\n", nullptr},
      {"108", "bystander", "mnt:[1]", "/dev/null", "/proc", elsewhereMap, "", nullptr},
  };
  for (const auto& c : cases) {
    p.Process(c.pid, c.comm, c.ns);
    if (!c.fd.empty()) p.Link(c.pid, "fd/3", c.fd);
    p.Link(c.pid, "fd/4", "pipe:[4242]");
    if (!c.cwd.empty()) p.Link(c.pid, "cwd", c.cwd);
    p.Write(c.pid, "maps", c.maps);
    p.Write(c.pid, "mountinfo", c.mountinfo.empty() ? ownTable : c.mountinfo);
  }
  fs::create_directories(proc + "/109");  // ended while being looked at: nothing left to read

  const std::string noLoops = dir.Path() + "/sys";
  fs::create_directories(noLoops);
  const auto scan = FindDiskHolders(pieces, {proc, noLoops, "/dev"});
  EXPECT_EQ(scan.Incomplete, "");
  EXPECT_EQ(scan.Unexamined, std::vector<std::string>{});
  std::vector<std::pair<std::string, std::string>> expected, found;
  for (const auto& c : cases)
    if (c.held) expected.emplace_back(std::string(c.comm) + " (" + c.pid + ")", c.held);
  for (const auto& h : scan.Holders) found.emplace_back(h.Who, h.Held);
  EXPECT_EQ(found, expected);
}

// A process whose memory map cannot be read (here a FIFO nobody writes to, as a process
// stuck in the kernel would leave it): the scan gives up within its budget and says where.
TEST(DiskHolders, AScanThatCannotFinishIsIncompleteNotEmpty) {
  testsupport::TempDir dir;
  const std::string proc = dir.Path() + "/proc";
  FakeProc p(proc);
  fs::create_directories(proc + "/self");
  std::ofstream(proc + "/self/mountinfo") << "";
  p.Process("201", "stuck", "mnt:[1]");
  p.Write("201", "mountinfo", "");
  const std::string maps = proc + "/201/maps";
  fs::remove(maps);
  ASSERT_EQ(::mkfifo(maps.c_str(), 0600), 0);
  const auto scan = FindDiskHolders({{"/dev/sdz1", ::makedev(8, 241)}}, {proc, dir.Path(), "/dev"},
                                    std::chrono::milliseconds(300));
  EXPECT_TRUE(scan.Holders.empty());
  EXPECT_NE(scan.Incomplete.find("process 201"), std::string::npos) << scan.Incomplete;
  // Let the abandoned scan end: a writer opens the FIFO and goes.
  UniqueFd writer(::open(maps.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
}

std::string OwnLabel() {
  std::ifstream c("/proc/self/comm");
  std::string comm;
  std::getline(c, comm);
  return comm + " (" + std::to_string(::getpid()) + ")";
}

// On a real loop-device disk with one ext4 partition: the partition's node held open by this
// process, then an image on its file system attached to another loop device; and what is
// still mounted or claimed before and after the file system is unmounted.
TEST(DiskHolders, RealHoldersOfALoopDiskAreFound) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("needs root for loop devices and mounts");
  if (auto why = testsupport::LoopDevicesUnavailable()) DRVPROBE_SETUP_FAILED(*why);
  testsupport::TempDir dir;
  const std::string image = dir.Path() + "/disk.img";
  ASSERT_EQ(testsupport::Shell("truncate -s 32M " + image + " && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q " +
                               image).Status, 0);
  testsupport::LoopDevice disk(image);
  if (disk.Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << disk.Error());
  const std::string partNode = disk.PartitionNode(1);
  ASSERT_EQ(testsupport::Shell("mkfs.ext4 -q -L HELD " + partNode).Status, 0);
  (void)testsupport::Shell("udevadm settle 2>/dev/null");  // a device prober must be done with it
  struct stat whole {}, part {};
  ASSERT_EQ(::stat(disk.Node().c_str(), &whole), 0);
  ASSERT_EQ(::stat(partNode.c_str(), &part), 0);
  const std::vector<DiskPiece> pieces{{disk.Node(), whole.st_rdev}, {partNode, part.st_rdev}};

  EXPECT_EQ(FindDiskHolders(pieces).Holders.size(), 0u);
  {
    UniqueFd raw(::open(partNode.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(raw.Valid());
    const auto scan = FindDiskHolders(pieces);
    ASSERT_EQ(scan.Holders.size(), 1u) << scan.Incomplete;
    EXPECT_EQ(scan.Holders[0].Who, OwnLabel());
    EXPECT_EQ(scan.Holders[0].Held, partNode);
  }

  const std::string at = dir.Path() + "/stick";
  fs::create_directories(at);
  std::vector<std::string> leftWhileMounted;
  {
    testsupport::Mount mounted(partNode, at);
    ASSERT_TRUE(mounted.Ok());
    ASSERT_EQ(testsupport::Shell("truncate -s 4M " + at + "/inner.img").Status, 0);
    {
      testsupport::LoopDevice inner(at + "/inner.img", testsupport::LoopOptions{.AddPartitions = false});
      ASSERT_FALSE(inner.Node().empty()) << inner.Error();
      const auto scan = FindDiskHolders(pieces);
      ASSERT_EQ(scan.Holders.size(), 1u) << scan.Incomplete;
      EXPECT_EQ(scan.Holders[0].Who, inner.Node() + " (" + at + "/inner.img)");
      EXPECT_EQ(scan.Holders[0].Held, partNode);
    }
    leftWhileMounted = FindMountsLeft(pieces).Mounted;
  }
  EXPECT_NE(std::find(leftWhileMounted.begin(), leftWhileMounted.end(), at), leftWhileMounted.end());
  EXPECT_NE(std::find(leftWhileMounted.begin(), leftWhileMounted.end(), partNode + " (claimed by the kernel)"),
            leftWhileMounted.end());
  const auto after = FindMountsLeft(pieces);
  EXPECT_EQ(after.Incomplete, "");
  EXPECT_TRUE(after.Mounted.empty()) << after.Mounted.front();
}

// Folders that are not mount points: the kernel answers EINVAL. That counts as unmounted
// only when the mount table no longer shows the file system there; otherwise the unmount
// stops, and the failed mount point and those not tried after it are still mounted.
TEST(Unmount, APointlessUnmountIsBelievedOnlyWhenTheTableAgrees) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("needs root: umount2 answers EPERM otherwise");
  testsupport::TempDir dir;
  const std::string deep = dir.Path() + "/deeper", shallow = dir.Path() + "/b";
  fs::create_directories(deep);
  fs::create_directories(shallow);
  MountEntry a, b;
  a.Dev = b.Dev = ::makedev(8, 241);
  a.MountPoint = deep;
  b.MountPoint = shallow;
  const auto gone = UnmountAll({b, a}, [] { return std::vector<MountEntry>{}; });
  EXPECT_EQ(gone.Unmounted, (std::vector<std::string>{deep, shallow}));
  EXPECT_TRUE(gone.StillMounted.empty());
  EXPECT_EQ(gone.Failed, "");
  const auto shown = UnmountAll({b, a}, [&] { return std::vector<MountEntry>{a}; });
  EXPECT_TRUE(shown.Unmounted.empty());
  EXPECT_EQ(shown.Failed, deep);
  EXPECT_EQ(shown.Error, EINVAL);
  EXPECT_EQ(shown.StillMounted, (std::vector<std::string>{deep, shallow}));
}

}  // namespace
