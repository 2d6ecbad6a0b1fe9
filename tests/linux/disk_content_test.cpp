// What the backend reads of a disk with a bad sector where a superblock would be: the
// partition table sector once, the superblock areas once; the read error makes the volume
// unreadable at once and nothing is read again while the disk stays as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/block_topology.h"
#include "platform/linux/disk_content.h"
#include "tests/linux/fuse_disk.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

using namespace platform::linux_backend;

namespace {

TEST(DiskContentOnABadDisk, AReadErrorIsFinalAndNothingIsReadTwice) {
  if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  if (::access(testsupport::kBadSectorFs, X_OK) != 0) GTEST_SKIP() << "badsector_fs was not built (libfuse3-dev)";
  // Sector 2 holds the first half of an ext2/3/4 superblock; sector 0 (no table) is fine.
  testsupport::FuseDisk fuse(8 << 20, "2", /*directIo=*/true);
  if (fuse.Node().empty()) DRVPROBE_SETUP_FAILED("the FUSE image could not be served and attached");
  const std::string name = fuse.Node().substr(5);
  const auto block = ReadBlockDisk("/sys/block", name);
  ASSERT_TRUE(block.has_value());

  DiskContentCache cache;
  const auto content = cache.For(*block);
  EXPECT_EQ(content->Table().Status, TableRead::Read);  // LBA 0 alone, read exactly
  EXPECT_TRUE(content->Table().Layout.TableType.empty());
  EXPECT_EQ(content->FileSystemOf(0).Status, ProbeStatus::Unreadable);
  const int reads = content->DeviceReads();
  EXPECT_EQ(reads, 2);  // the table, then one probe that stopped at the error

  // Asked again, through every way in, while the disk is unchanged: no read.
  EXPECT_EQ(content->FileSystemOf(0).Status, ProbeStatus::Unreadable);
  EXPECT_FALSE(content->WholeDiskFileSystem(false).has_value());
  EXPECT_TRUE(content->Layout().has_value());
  const auto again = cache.For(*ReadBlockDisk("/sys/block", name));
  EXPECT_EQ(again, content);
  EXPECT_EQ(again->DeviceReads(), reads);
}

}  // namespace
