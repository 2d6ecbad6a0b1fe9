// The Linux backend's own parsing and encoding, without devices.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "platform/linux/device_monitor.h"
#include "platform/linux/disk_counters.h"
#include "platform/linux/filesystem_probe.h"
#include "platform/linux/interface_path.h"
#include "platform/linux/letter_paths.h"
#include "platform/linux/mountinfo.h"
#include "platform/linux/partition_layout.h"
#include "platform/linux/udev_database.h"

using namespace platform::linux_backend;

namespace {

// The inventory's reading of an instance segment of hexadecimal digits: groups of four
// digits as a 16-bit number, low byte first; a zero character ends the text; blanks trimmed.
std::string DecodeLikeTheInventory(const std::string& segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); i += 4) {
    const unsigned v = static_cast<unsigned>(std::stoul(segment.substr(i, 4), nullptr, 16));
    if ((v & 0xFF) == 0) break;
    out += static_cast<char>(v & 0xFF);
    if ((v >> 8) == 0) break;
    out += static_cast<char>(v >> 8);
  }
  const auto b = out.find_first_not_of(" ");
  return b == std::string::npos ? "" : out.substr(b, out.find_last_not_of(" ") - b + 1);
}

TEST(InterfacePath, InstanceGivesTheSerialBackAndKeepsDevicesApart) {
  for (const char* serial : {"", "A", "AB", "WD-WCAV12345678", "1006631125100772", "S3Z9NB0K123456X"}) {
    const std::string instance = EncodeInstance(serial, "sdb");
    EXPECT_EQ(instance.find_first_not_of("0123456789ABCDEF"), std::string::npos) << instance;
    EXPECT_EQ(DecodeLikeTheInventory(instance), serial) << instance;
    EXPECT_NE(instance, EncodeInstance(serial, "sdc"));
  }
  EXPECT_EQ(EncodeInstance("AB", "x"), "4241" "0000" "0078");
}

TEST(InterfacePath, BusKeywordAndFormFollowTheTransport) {
  struct Case {
    Transport bus;
    bool optical;
    const char* expected;
  };
  const Case cases[] = {
      {Transport::Ata, false, "\\\\?\\scsi#disk&ven_ata&prod_wdc_wd2500js-00n&rev_10.0#"},
      {Transport::Usb, false, "\\\\?\\usbstor#disk&ven_ata&prod_wdc_wd2500js-00n&rev_10.0#"},
      {Transport::ParallelAta, false, "\\\\?\\ide#disk&ven_ata&prod_wdc_wd2500js-00n&rev_10.0#"},
      {Transport::Nvme, false, "\\\\?\\scsi#disk&ven_ata&prod_wdc_wd2500js-00n&rev_10.0#"},
      {Transport::Scsi, true, "\\\\?\\scsi#cdrom&ven_ata&prod_wdc_wd2500js-00n&rev_10.0#"},
      {Transport::FireWire, false, "\\\\?\\sbp2#ata&wdc_wd2500js-00&lun0#"},
  };
  for (const auto& c : cases) {
    BlockDisk d;
    d.Name = "sdb";
    d.Bus = c.bus;
    d.Optical = c.optical;
    d.Vendor = "ATA     ";
    d.Product = "WDC WD2500JS-00NCB1";
    d.Revision = "10.0";
    d.Serial = "WD-1";
    const std::string path = BuildInterfacePath(d);
    EXPECT_EQ(path.rfind(c.expected, 0), 0u) << path;
    const char* guid = c.optical ? kCdRomInterfaceGuid : kDiskInterfaceGuid;
    EXPECT_EQ(path.substr(path.size() - 38), guid);
    // exactly one "#{" and the instance between the two last '#'
    EXPECT_EQ(path.find("#{"), path.rfind("#{"));
  }
  BlockDisk hostile;
  hostile.Name = "sdz";
  hostile.Vendor = "A#B&C";
  hostile.Product = "x{y}\\z/ q";
  const std::string path = BuildInterfacePath(hostile);
  EXPECT_EQ(path.rfind("\\\\?\\scsi#disk&ven_a_b_c&prod_x_y__z__q&rev_#", 0), 0u) << path;
}

TEST(MountInfo, FieldsAndEscapes) {
  const auto mounts = ParseMountInfo(
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 27 7:1 / /mnt/my\\040disk rw shared:1 - ext4 /dev/loop0p1 rw\n"
      "41 27 0:55 / /media/fat rw,nosuid - fuse.fusefat /dev/loop0p2 ro\n"
      "garbage line\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[1].MountPoint, "/mnt/my disk");
  EXPECT_EQ(mounts[1].FsType, "ext4");
  EXPECT_EQ(mounts[2].Source, "/dev/loop0p2");
  const auto fat = FindMountOf(mounts, makedev(7, 2), "/dev/loop0p2");  // FUSE mounts under an anonymous number
  ASSERT_TRUE(fat.has_value());
  EXPECT_EQ(fat->MountPoint, "/media/fat");
  EXPECT_FALSE(FindMountOf(mounts, makedev(7, 3), "/dev/loop0p3").has_value());
}

// A source is text: a user's FUSE server may call itself /dev/loop1. The device's own mount
// wins whatever the order, and a user's FUSE mount never stands for a device by its name.
TEST(MountInfo, TheDevicesOwnMountOutranksANamedOne) {
  const auto mounts = ParseMountInfo(
      "50 27 0:60 / /a rw - fuse.sshfs /dev/loop1 rw,user_id=1000,group_id=1000\n"
      "51 27 7:1 / /real rw - ext4 /dev/loop1 rw\n"
      "52 27 0:61 / /b rw - fuse.fake /dev/loop2 rw,user_id=1000,group_id=1000\n"
      "53 27 0:62 / /ro rw - fuse.fake /dev/loop1 rw,user_id=0,group_id=0\n");
  ASSERT_EQ(mounts[0].SuperOptions, "rw,user_id=1000,group_id=1000");
  const auto real = FindMountOf(mounts, makedev(7, 1), "/dev/loop1");
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->MountPoint, "/real");
  EXPECT_FALSE(FindMountOf(mounts, makedev(7, 2), "/dev/loop2").has_value()) << "a user's FUSE mount named it";
}

TEST(LetterPaths, OnlyPathsBelowALetterRoot) {
  struct Case {
    const char* path;
    bool ok;
    char letter;
    const char* relative;
  };
  const Case cases[] = {
      {"C:\\", true, 'C', ""},          {"d:\\dir\\file.txt", true, 'D', "dir/file.txt"},
      {"E:", true, 'E', ""},            {"E:/a//b/./c", true, 'E', "a/b/c"},
      {"C:\\..\\etc", false, 0, ""},    {"C:\\a\\..\\..\\b", false, 0, ""},
      {"C:dir", false, 0, ""},          {"/etc/passwd", false, 0, ""},
      {"1:\\x", false, 0, ""},          {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto p = ParseLetterPath(c.path);
    EXPECT_EQ(p.has_value(), c.ok) << c.path;
    if (p && c.ok) {
      EXPECT_EQ(p->Letter, c.letter) << c.path;
      EXPECT_EQ(p->Relative, c.relative) << c.path;
    }
  }
}

TEST(PartitionTypes, GptTypesAndSignatures) {
  EXPECT_EQ(MbrTypeOfGptType("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "vfat", "FAT32"), 0x0C);
  EXPECT_EQ(MbrTypeOfGptType("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "ntfs", ""), 0x07);
  EXPECT_EQ(MbrTypeOfGptType("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "vfat", "FAT16"), 0x06);
  EXPECT_EQ(MbrTypeOfGptType("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "", ""), 0x07);
  EXPECT_EQ(MbrTypeOfGptType("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "ext4", ""), 0x07);
  EXPECT_EQ(MbrTypeOfGptType("0fc63daf-8483-4772-8e79-3d69d8477de4", "ext4", ""), 0x83);
  EXPECT_EQ(MbrTypeOfGptType("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "", ""), 0x82);
  EXPECT_EQ(MbrTypeOfGptType("c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "vfat", "FAT32"), 0xEF);
  EXPECT_EQ(MbrTypeOfGptType("e3c9e316-0b5c-4db8-817d-f92df00215ae", "", ""), 0x00);  // reserved: no volume
  EXPECT_NE(MbrTypeOfGptType("01234567-89ab-cdef-0123-456789abcdef", "", ""), 0x00);  // unknown kinds still count

  EXPECT_EQ(SignatureFromGuid("12345678-9abc-def0-1234-56789abcdef0"), 0x12345678u);
  EXPECT_NE(SignatureFromGuid("00000000-9abc-def0-1234-56789abcdef0"), 0u);
  EXPECT_NE(SignatureFromGuid("00000000-0000-0000-0000-000000000000"), 0u);
}

TEST(FileSystems, WindowsNamesAndSerials) {
  struct Case {
    const char* type;
    const char* version;
    const char* name;
  };
  for (const Case c : {Case{"vfat", "FAT32", "FAT32"}, Case{"vfat", "FAT16", "FAT"}, Case{"vfat", "FAT12", "FAT"},
                       Case{"ntfs", "", "NTFS"}, Case{"exfat", "1.0", "exFAT"}, Case{"ext4", "1.0", "ext4"},
                       Case{"btrfs", "", "btrfs"}, Case{"xfs", "", "xfs"}}) {
    FileSystemInfo fs;
    fs.Type = c.type;
    fs.Version = c.version;
    EXPECT_EQ(WindowsFileSystemName(fs), c.name) << c.type << " " << c.version;
  }
  EXPECT_EQ(WindowsFileSystemNameOfMountType("ntfs3"), "NTFS");
  EXPECT_EQ(SerialFromUuid("ABCD-1234"), 0xABCD1234u);                              // FAT
  EXPECT_EQ(SerialFromUuid("0123456789ABCDEF"), 0x89ABCDEFu);                       // NTFS: the low half
  EXPECT_EQ(SerialFromUuid("6a58881f-0000-4000-8000-000000000001"), 0x6A58881Fu);  // ext4
  EXPECT_EQ(SerialFromUuid(""), 0u);
}

TEST(DiskCounters, UnitsOfThePerformanceAnswer) {
  const auto stat = ParseBlockStat("  100 5 2048 30 7 0 16 4 2 500 600 0 0 0 0\n");
  ASSERT_TRUE(stat.has_value());
  const auto p = MakeDiskPerformance(*stat, 3, 10000, 133000000000000000, 9);
  EXPECT_EQ(p.BytesRead.get(), 2048 * 512);
  EXPECT_EQ(p.BytesWritten.get(), 16 * 512);
  EXPECT_EQ(p.ReadTime.get(), 30 * 10000);
  EXPECT_EQ(p.WriteTime.get(), 4 * 10000);
  EXPECT_EQ(p.IdleTime.get(), (10000 - 500) * 10000ll);
  EXPECT_EQ(p.ReadCount.get(), 100u);
  EXPECT_EQ(p.WriteCount.get(), 7u);
  EXPECT_EQ(p.QueueDepth.get(), 3u);
  EXPECT_EQ(p.QueryTime.get(), 133000000000000000);
  EXPECT_EQ(p.StorageDeviceNumber.get(), 9u);
  EXPECT_FALSE(ParseBlockStat("1 2 3").has_value());

  // The inflight file: reads and writes in flight, summed.
  EXPECT_EQ(ParseInFlight("       2        1\n"), 3u);
  EXPECT_EQ(ParseInFlight("0 0\n"), 0u);
  for (const char* bad : {"", "7", "x 1", "-1 0", "99999999999 0"}) EXPECT_FALSE(ParseInFlight(bad).has_value()) << bad;
}

TEST(DeviceMonitor, UeventsBecomeArrivalsAndRemovals) {
  EXPECT_EQ(ClassifyUevent("add", false), platform::DeviceChangeKind::Arrival);
  EXPECT_EQ(ClassifyUevent("remove", false), platform::DeviceChangeKind::Removal);
  EXPECT_EQ(ClassifyUevent("change", true), platform::DeviceChangeKind::Arrival);
  EXPECT_EQ(ClassifyUevent("change", false), platform::DeviceChangeKind::Removal);
  EXPECT_FALSE(ClassifyUevent("bind", true).has_value());
}

TEST(UdevDatabase, FileSystemFactsWithoutReadingTheDevice) {
  const auto found = FileSystemFromUdev(ParseUdevRecord(
      "S:disk/by-uuid/1234-ABCD\nI:4242\nE:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\nE:ID_FS_LABEL=MY_DATA\n"
      "E:ID_FS_LABEL_ENC=MY\\x20DATA\nE:ID_FS_UUID=1234-ABCD\nE:ID_FS_USAGE=filesystem\nG:systemd\n"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Type, "vfat");
  EXPECT_EQ(found->Version, "FAT32");
  EXPECT_EQ(found->Label, "MY DATA");  // the encoded label, not the one with blanks made '_'
  EXPECT_EQ(found->Uuid, "1234-ABCD");
  EXPECT_EQ(WindowsFileSystemName(*found), "FAT32");
  // udev looked (the disk has a table) and found no file system: nothing, not unknown.
  const auto nothing = FileSystemFromUdev(ParseUdevRecord("E:ID_PART_TABLE_TYPE=dos\nE:ID_PART_TABLE_UUID=1a2b3c4d\n"));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->Type.empty());
  // No ID_FS_* or table keys: udev did not probe it, so the device must be probed instead.
  EXPECT_FALSE(FileSystemFromUdev(ParseUdevRecord("E:DEVTYPE=partition\nE:MAJOR=8\n")).has_value());
  EXPECT_EQ(DecodeUdevEscapes("a\\x2fb\\xzz\\x4"), "a/b\\xzz\\x4");
}

}  // namespace
