// Which disks the system runs from (any partition on a system mount point, in swap, or
// held by a device-mapper/MD/LVM set), and the device numbers read from /proc for holders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/open_holders.h"
#include "platform/linux/system_use.h"
#include "tests/support/test_support.h"

namespace {

using namespace platform::linux_backend;

// A disk made only of values, with node numbers 8:240 for the whole disk and 8:241 and 8:242 for
// its partitions. The cases match mounts and swaps against these numbers, so changing one here
// means changing it there too.
BlockDisk Stick() {
  BlockDisk d;
  d.Name = "sdz";
  d.DevNode = "/dev/sdz";
  d.Dev = ::makedev(8, 240);
  d.Partitions = {{"sdz1", "/dev/sdz1", 1, 2048, 1000, ::makedev(8, 241)},
                  {"sdz2", "/dev/sdz2", 2, 4096, 1000, ::makedev(8, 242)}};
  return d;
}

// Source stays empty unless a case has to be recognised by its device path instead of its number.
MountEntry Mounted(dev_t dev, const std::string& at, const std::string& source = "") {
  MountEntry m;
  m.Dev = dev;
  m.MountPoint = at;
  m.Source = source;
  return m;
}

TEST(SystemUse, AnyPartitionTheSystemRunsFromRefusesTheDisk) {
  testsupport::TempDir sys;
  const BlockDisk disk = Stick();
  struct Case {
    const char* name;
    std::vector<MountEntry> mounts;
    std::vector<dev_t> swaps;
    const char* holder;  // a holders entry of sdz1
    std::optional<std::string> expected;
  };
  // Expected text is the node in use, a colon and the reason. In the FUSE case the mount's number
  // 0:50 belongs to no part of the disk, so only the source /dev/sdz1 can give the match.
  const Case cases[] = {
      {"data volumes only", {Mounted(::makedev(8, 241), "/media/a"), Mounted(::makedev(8, 242), "/media/b")}, {}, nullptr,
       std::nullopt},
      {"second partition on /home", {Mounted(::makedev(8, 241), "/media/a"), Mounted(::makedev(8, 242), "/home")}, {}, nullptr,
       "/dev/sdz2: /home"},
      {"the whole disk on /var", {Mounted(::makedev(8, 240), "/var")}, {}, nullptr, "/dev/sdz: /var"},
      {"root through FUSE, named by source", {Mounted(::makedev(0, 50), "/", "/dev/sdz1")}, {}, nullptr, "/dev/sdz1: /"},
      {"/boot/efi", {Mounted(::makedev(8, 241), "/boot/efi")}, {}, nullptr, "/dev/sdz1: /boot/efi"},
      {"below a system folder is not the folder", {Mounted(::makedev(8, 241), "/home/ann/stick")}, {}, nullptr, std::nullopt},
      {"active swap", {}, {::makedev(8, 242)}, nullptr, "/dev/sdz2: swap"},
      {"an LVM member", {}, {}, "dm-0", "/dev/sdz1: dm-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string holders = sys.Path() + "/sdz/sdz1/holders";
    // Each case starts with an empty holders directory, or a dm-0 left by one case would count in
    // the next. Only sdz1 gets such a directory; sdz2 has none, and that must read as not held.
    std::filesystem::remove_all(sys.Path() + "/sdz");
    std::filesystem::create_directories(holders);
    if (c.holder) std::ofstream(holders + "/" + c.holder) << "";
    EXPECT_EQ(SystemUseOf(disk, c.mounts, c.swaps, sys.Path()), c.expected);
  }
}

TEST(SystemUse, SwapsAndMappedFilesGiveTheirDevices) {
  testsupport::TempDir dir;
  const std::string swapFile = dir.Path() + "/swap file";
  std::ofstream(swapFile) << "x";
  struct stat st {};
  ASSERT_EQ(::stat(swapFile.c_str(), &st), 0);
  // The kernel writes a space in a swap path as octal \040, which has to be decoded before the
  // file is found. The second entry names no existing node and must add nothing to the result.
  const std::string text = "Filename\tType\tSize\tUsed\tPriority\n" + dir.Path() +
                           "/swap\\040file file 1024 0 -2\n/dev/no-such-swap partition 1024 0 -3\n";
  // A swap file counts as the device of the file system that holds it.
  EXPECT_EQ(ActiveSwapDevices(text), std::vector<dev_t>{st.st_dev});

  // The numbers in a maps line are hexadecimal: 08:11 is major 8, minor 17.
  EXPECT_EQ(MappedDevice("7f10a000-7f10b000 r-xp 00001000 08:11 1234 /media/stick/lib.so"), ::makedev(8, 0x11));
  EXPECT_EQ(MappedDevice("7f10a000-7f10b000 rw-p 00000000 00:00 0"), ::makedev(0, 0));
  // An unparsable line gives 0, the same value as an anonymous mapping's 00:00.
  EXPECT_EQ(MappedDevice("garbage"), dev_t{0});
}

TEST(SystemUse, ProgramsHoldingAFileAreNamedAndOnlyThey) {
  testsupport::TempDir dir;
  const std::string at = dir.Path() + "/fs";
  std::filesystem::create_directory(at);
  testsupport::Mount fs("tmpfs", at, "size=1m", "tmpfs");
  if (!fs.Ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  struct stat st {};
  ASSERT_EQ(::stat(at.c_str(), &st), 0);
  // The fresh tmpfs has a device number of its own, so files open elsewhere cannot match.
  const std::vector<DiskPiece> onTmpfs{{"", st.st_dev}};
  auto holders = [&] {
    const auto scan = FindDiskHolders(onTmpfs);
    EXPECT_EQ(scan.Incomplete, "");
    std::vector<std::string> who;
    for (const auto& h : scan.Holders) who.push_back(h.Who);
    return who;
  };
  EXPECT_TRUE(holders().empty());
  {
    std::ofstream held(at + "/held");
    held << "x" << std::flush;
    // The name comes from the kernel, which cuts it to 15 characters, so a longer program name
    // would not match.
    const std::string comm = [] {
      std::ifstream c("/proc/self/comm");
      std::string s;
      std::getline(c, s);
      return s;
    }();
    EXPECT_EQ(holders(), std::vector<std::string>{comm + " (" + std::to_string(::getpid()) + ")"});
  }
  // The stream closed at the end of the block, so this process must no longer be listed.
  EXPECT_TRUE(holders().empty());
}

}  // namespace
