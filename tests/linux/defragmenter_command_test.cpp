// The command line of a file system's own defragmenter: which tool, which options, the
// mount point as one argument, and the reasons there is none. No tool is run here.
#include <gtest/gtest.h>

#include <set>

#include "platform/errors.h"
#include "platform/linux/defragmenter_command.h"

namespace {

using namespace platform;
using namespace platform::linux_backend;

// The returned check owns its set, so it stays valid after the temporary passed in is gone. It
// compares whole path strings and never looks at the disk, which makes the results independent of
// the tools on the test machine.
ExecutableCheck Installed(std::set<std::string> paths) {
  return [paths = std::move(paths)](const std::string& path) { return paths.count(path) > 0; };
}

// Holds pkexec and every tool the three supported file systems need, so a case that fails with
// this set fails for its file system or mount point, not for an absent tool.
const std::set<std::string> kEverything{"/usr/bin/pkexec", "/usr/sbin/e4defrag", "/usr/sbin/xfs_fsr", "/usr/bin/btrfs"};

TEST(DefragmenterCommand, EachFileSystemGetsItsOwnToolThroughPkexec) {
  struct Case {
    const char* fsType;
    std::vector<std::string> argv;
  };
  const std::string mount = "/media/user/My Disk; rm -rf ~";  // one argument, whatever it holds
  const std::vector<Case> cases{
      {"ext4", {"/usr/bin/pkexec", "/usr/sbin/e4defrag", mount}},
      {"xfs", {"/usr/bin/pkexec", "/usr/sbin/xfs_fsr", "-v", mount}},
      {"btrfs", {"/usr/bin/pkexec", "/usr/bin/btrfs", "filesystem", "defragment", "-r", mount}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fsType);
    EXPECT_EQ(DefragmenterCommandFor(c.fsType, mount, Installed(kEverything)), c.argv);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  }
}

TEST(DefragmenterCommand, ToolsAreFoundOnlyAtTheirFixedPlaces) {
  // With the /usr places absent, the command must fall back to /bin and /sbin, and carry the full
  // paths that were found.
  EXPECT_EQ(DefragmenterCommandFor("ext4", "/mnt", Installed({"/bin/pkexec", "/sbin/e4defrag"})),
            (std::vector<std::string>{"/bin/pkexec", "/sbin/e4defrag", "/mnt"}));
}

TEST(DefragmenterCommand, NoneForOtherFileSystemsMissingToolsOrRelativePlaces) {
  struct Case {
    const char* fsType;
    const char* mount;
    std::set<std::string> installed;
    std::uint32_t error;
  };
  const std::vector<Case> cases{
      {"vfat", "/mnt", kEverything, ERROR_NOT_SUPPORTED},
      {"ntfs3", "/mnt", kEverything, ERROR_NOT_SUPPORTED},
      {"ext3", "/mnt", kEverything, ERROR_NOT_SUPPORTED},  // e4defrag needs extents
      {"ext4", "-rf", kEverything, ERROR_NOT_SUPPORTED},   // never an option in disguise
      {"ext4", "", kEverything, ERROR_NOT_SUPPORTED},
      {"ext4", "/mnt", {"/usr/sbin/e4defrag"}, ERROR_FILE_NOT_FOUND},  // no pkexec
      {"xfs", "/mnt", {"/usr/bin/pkexec"}, ERROR_FILE_NOT_FOUND},      // no xfs_fsr
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fsType) + " at '" + c.mount + "'");
    // An empty command is the failure result; the error then tells an unsuitable file system or
    // mount point from an absent tool.
    EXPECT_TRUE(DefragmenterCommandFor(c.fsType, c.mount, Installed(c.installed)).empty());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// The type of the root mount differs between machines, so only its presence is checked. A path
// that is no mount point gives no value.
TEST(DefragmenterCommand, TypeOfTheRootMount) {
  const auto type = FileSystemTypeAt("/");
  ASSERT_TRUE(type.has_value());
  EXPECT_FALSE(type->empty());
  EXPECT_FALSE(FileSystemTypeAt("/no/such/mount/point").has_value());
}

}  // namespace
