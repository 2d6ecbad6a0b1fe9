// Partition lists, the matching of volumes to drives, letter kinds and file-system names.
#include "device/drive_layout.h"
#include "tests/device/sim_fixture.h"

namespace {

using devtest::FixedDisk;
using devtest::Inventory;
using devtest::InterfacePath;
using devtest::json;

// Start sectors follow from the number, so with the default size the entries lie end to end:
// partition 1 covers sectors 2048 to 4095 and partition 2 starts at 4096. A larger size would make
// neighbours overlap.
json Partition(int number, int type, bool boot = false, bool recognized = true, std::int64_t sectors = 2048) {
  return {{"number", number}, {"type", type},        {"boot", boot},
          {"recognized", recognized}, {"startSector", 2048 * number}, {"sectors", sectors}};
}

// The index goes into the instance part, so each disk of a machine gets its own device path;
// Disk(0) ends its instance in 4&0 and Disk(1) in 4&1.
std::string Disk(int i) { return InterfacePath("scsi", "disk&ven_test", "4&" + std::to_string(i)); }

// One disk layout and the exact list text it must give. The name also becomes part of the test's
// name, so it has to be unique in the suite and free of spaces and punctuation.
struct PartitionListCase {
  const char* name;
  json partitions;
  std::string expected;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const PartitionListCase& c, std::ostream* os) { *os << c.name; }

// Expected text for the entries of ManyPartitionEntries: ascending numbers from 1, none of them
// bootable, so a count of 2 gives [1][아니오][2][아니오]. The two helpers must change together.
std::string ManyPartitions(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "[" + std::to_string(i) + "][아니오]";
  return text;
}

// The type is nonzero and the recognized flag keeps its default of true, because an entry lacking
// either is left out of the list and the count would no longer match.
json ManyPartitionEntries(int count) {
  json list = json::array();
  for (int i = 1; i <= count; ++i) list.push_back(Partition(i, 0x83));
  return list;
}

// The parameterised tests run as Layouts/PartitionList, while the plain tests below keep the bare
// suite name, so a test filter has to allow for both.
class PartitionList : public ::testing::TestWithParam<PartitionListCase> {};

TEST_P(PartitionList, ListsRecognisedPartitions) {
  const auto& c = GetParam();
  // The list is built by the refresh in Inventory's constructor, so the layout has to be complete
  // before this line.
  const Inventory inv(json{{"disks", {FixedDisk(Disk(0), "1A2B3C4D", c.partitions)}}});
  EXPECT_EQ(inv.Drive(0).PartitionList, c.expected);
}

// The second bracket of each pair is the boot flag. In emptyAndUnrecognised, entry 2 is dropped
// for its type 0 and entry 3 for its recognized flag, although its type 0x83 is one that gptSized
// does list; only [1][예] remains.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PartitionList,
    ::testing::Values(PartitionListCase{"bootAndData", {Partition(1, 7, true), Partition(2, 0x0B)}, "[1][예][2][아니오]"},
                      PartitionListCase{"emptyAndUnrecognised",
                                        {Partition(1, 7, true), Partition(2, 0), Partition(3, 0x83, false, false)},
                                        "[1][예]"},
                      PartitionListCase{"noPartitions", json::array(), ""},
                      // More entries than the first buffer holds: the whole table is read.
                      PartitionListCase{"gptSized", ManyPartitionEntries(20), ManyPartitions(20)},
                      PartitionListCase{"gpt128", ManyPartitionEntries(128), ManyPartitions(128)}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that is not ready gives an empty list without the unreadable mark. Only the error code
// differs in kind from the next test, where ERROR_CRC sets the mark and brings in the volumes'
// partitions.
TEST(PartitionList, LayoutFailureLeavesListEmpty) {
  json disk = FixedDisk(Disk(0), "1A2B3C4D", {Partition(1, 7)});
  // The failure has to be in the description before the inventory exists, since the constructor
  // already sends the layout request.
  disk["failures"] = {{{"request", "IOCTL_DISK_GET_DRIVE_LAYOUT"}, {"error", "ERROR_NOT_READY"}}};
  const Inventory inv(json{{"disks", {disk}}, {"volumes", {{{"letter", "C"}, {"disk", 0}, {"partition", 1}}}}});
  EXPECT_EQ(inv.Drive(0).PartitionList, "");
  EXPECT_FALSE(inv.Drive(0).PartitionTableUnreadable);
  EXPECT_EQ(inv.Drive(0).DriveLetters, "C");  // the volume names the drive's device
}

// A table whose sectors cannot be read: the drive keeps its volumes, and its partition list
// is what the system knows of them, marked as such.
TEST(PartitionList, UnreadableTableListsTheVolumesPartitions) {
  json disk = FixedDisk(Disk(0), "1A2B3C4D", {Partition(1, 7, true), Partition(2, 0x83)});
  disk["failures"] = {{{"request", "IOCTL_DISK_GET_DRIVE_LAYOUT"}, {"error", "ERROR_CRC"}}};
  const Inventory inv(json{{"disks", {disk}},
                           {"volumes", {{{"letter", "C"}, {"disk", 0}, {"partition", 1}, {"fileSystem", "NTFS"}},
                                        {{"letter", "D"}, {"disk", 0}, {"partition", 2}}}}});
  EXPECT_TRUE(inv.Drive(0).PartitionTableUnreadable);
  EXPECT_EQ(inv.Drive(0).DriveLetters, "CD");
  // The numbers come from the volumes C and D. The boot flag is known only from the table, so it
  // shows as a question mark even for partition 1, which the description marks as bootable.
  EXPECT_EQ(inv.Drive(0).PartitionList, "[1][?][2][?]");
}

// Fixed disks take the volumes that name their device, whatever the disk signatures say:
// a zero signature, or two disks with the same one (a copy of a disk), change nothing.
TEST(SignatureMatching, FixedDisksByDeviceNotSignature) {
  // Shared by all cases, so the signatures are the only thing that varies. Each volume has its own
  // icon index, which shows whose icon a drive ends up with.
  const json volumes = {
      {{"letter", "C"}, {"disk", 0}, {"partition", 1}, {"fileSystem", "NTFS"}, {"iconIndex", 21}},
      {{"letter", "D"}, {"disk", 0}, {"partition", 2}, {"fileSystem", "FAT32"}, {"iconIndex", 22}},
      {{"letter", "E"}, {"disk", 1}, {"partition", 1}, {"fileSystem", "FAT"}, {"iconIndex", 23}},
      {{"letter", "F"}, {"disk", 1}, {"partition", 2}, {"fileSystem", "ext4"}, {"iconIndex", 24}},
  };
  // Expected letters and file-system codes for both drives, and the icon of the first one only.
  struct Case {
    const char* name;
    const char *signature0, *signature1;
    const char *letters0, *codes0, *letters1, *codes1;
    int icon0;
  };
  // NTFS gives code 3, FAT32 gives 2 and FAT gives 1, while ext4 adds no digit. Drive 1 therefore
  // has the letters EF but the single code 1, so a code's position cannot be used to look up its
  // letter.
  const Case cases[] = {
      {"twoDisks", "1A2B3C4D", "55667788", "CD", "32", "EF", "1", 22},
      {"zeroSignature", "00000000", "55667788", "CD", "32", "EF", "1", 22},
      {"sameSignature", "1A2B3C4D", "1A2B3C4D", "CD", "32", "EF", "1", 22},
  };
  for (const auto& c : cases) {
    const Inventory inv(json{{"disks",
                          {FixedDisk(Disk(0), c.signature0, {Partition(1, 7, true), Partition(2, 0x0C)}),
                           FixedDisk(Disk(1), c.signature1, {Partition(1, 6), Partition(2, 0x83)})}},
                         {"volumes", volumes}});
    EXPECT_EQ(inv.Drive(0).DriveLetters, c.letters0) << c.name;
    EXPECT_EQ(inv.Drive(0).FileSystemCodes, c.codes0) << c.name;
    // Of the two volumes on this drive, C has icon 21 and D has 22; the drive shows D's.
    EXPECT_EQ(inv.Drive(0).IconIndex, c.icon0) << c.name;
    EXPECT_EQ(inv.Drive(1).DriveLetters, c.letters1) << c.name;
    EXPECT_EQ(inv.Drive(1).FileSystemCodes, c.codes1) << c.name;
  }
}

// Sizes are in units of 1048576 bytes with three decimals: 1009778688 / 1048576 is exactly 963.
// The extra 1049 bytes are the smallest surplus that makes a full thousandth, so the last line
// holds whether the text is rounded or cut off.
TEST(SizeMatching, SizeTexts) {
  EXPECT_EQ(device::PartitionSizeText(4294967296), "4096.000");
  EXPECT_EQ(device::PartitionSizeText(1009778688), "963.000");
  EXPECT_EQ(device::PartitionSizeText(0), "0.000");
  EXPECT_EQ(device::PartitionSizeText(1009778688 + 1049), "963.001");
}

// Removable media take the removable and CD-ROM volumes that name their device, even when
// two media have partitions of the same size to a thousandth of a megabyte.
TEST(SizeMatching, RemovableMediaByDevice) {
  // The length is given in bytes, not sectors, so both sticks can have exactly the same size.
  // Their signatures are zero too, which leaves only the device to tell them apart.
  auto stick = [](int i, std::int64_t length) {
    return json{{"path", InterfacePath("usbstor", "disk&ven_stick", std::to_string(i) + "&0")},
                {"geometry", {{"cylinders", 122}, {"heads", 255}, {"sectorsPerTrack", 63}, {"mediaType", "removable"}}},
                {"layout",
                 {{"signature", "00000000"},
                  {"partitions", {{{"number", 1}, {"type", 0x0C}, {"startSector", 32}, {"length", length}}}}}}};
  };
  // G names the same disk and partition as F but is a fixed volume. It must appear neither among
  // the removable letters nor on the second stick, whose letters stay F.
  const Inventory inv(json{{"disks", {stick(1, 1009778688), stick(2, 1009778688)}},
                       {"volumes",
                        {{{"letter", "E"}, {"disk", 0}, {"partition", 1}, {"driveType", "removable"}, {"fileSystem", "FAT32"}},
                         {{"letter", "F"}, {"disk", 1}, {"partition", 1}, {"driveType", "removable"}, {"fileSystem", "FAT32"}},
                         {{"letter", "G"}, {"disk", 1}, {"partition", 1}, {"driveType", "fixed"}, {"fileSystem", "NTFS"}}}}});
  EXPECT_EQ(inv.drives.RemovableLetters, "EF");
  EXPECT_EQ(inv.Drive(0).DriveLetters, "E");
  EXPECT_EQ(inv.Drive(1).DriveLetters, "F");
  // The file-system digit is that of the matched volumes only.
  EXPECT_EQ(inv.Drive(0).FileSystemCodes, "2");
}

// Calls MapVolumes directly on a machine that was never refreshed, with a removable volume present
// that belongs to the other disk.
TEST(SizeMatching, ReaderWithoutMediumMapsNothing) {
  const std::string reader = InterfacePath("usbstor", "disk&ven_generic&prod_sd_reader", "9&0");
  auto machine = devtest::Sim(
      {{"disks",
        {{{"path", reader}, {"medium", false}},
         {{"path", Disk(1)},
          {"layout", {{"partitions", {{{"number", 1}, {"type", 0x0C}, {"startSector", 32}, {"sectors", 100}}}}}}}}},
       {"volumes", {{{"letter", "E"}, {"disk", 1}, {"partition", 1}, {"driveType", "removable"}, {"fileSystem", "FAT32"}}}}});
  device::T_SystemDrives drives(*machine);
  // No refresh has filled the letters, so E is set by hand. Without it there would be no removable
  // letter to turn down, and the empty result would prove little.
  drives.RemovableLetters = "E";
  const auto handle = drives.OpenDevice(reader);
  // The reader can be opened even without a medium; the test stops here otherwise, because the
  // handle is used below.
  ASSERT_TRUE(handle);
  device::_DRIVES_INFO record;
  drives.MapVolumes(handle.get(), 'C', record);
  EXPECT_EQ(record.DriveLetters, "");
  EXPECT_EQ(record.FileSystemCodes, "");
}

// Volumes of a machine and the letters expected in each of the three groups. A letter may be in
// more than one group or in none.
struct ClassifyCase {
  const char* name;
  json volumes;
  const char *floppy, *fixed, *removable;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class ClassifyLetters : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyLetters, SortsLettersByDriveType) {
  const auto& c = GetParam();
  // The machine has no disks at all, so the groups must come from the volumes' drive types alone.
  const Inventory inv(json{{"volumes", c.volumes}});
  EXPECT_EQ(inv.drives.FloppyLetters, c.floppy);
  EXPECT_EQ(inv.drives.FixedLetters, c.fixed);
  EXPECT_EQ(inv.drives.RemovableLetters, c.removable);
}

json Volume(const char* letter, const char* type) { return {{"letter", letter}, {"driveType", type}}; }

// A removable A is listed both as floppy and as removable, while a fixed A is listed as floppy
// only. CD-ROM letters count as removable, and the remote Z is in no group.
INSTANTIATE_TEST_SUITE_P(
    Masks, ClassifyLetters,
    ::testing::Values(ClassifyCase{"removableA",
                                   {Volume("A", "removable"), Volume("C", "fixed"), Volume("D", "cdrom"), Volume("Z", "remote")},
                                   "A", "C", "AD"},
                      ClassifyCase{"fixedA",
                                   {Volume("A", "fixed"), Volume("C", "fixed"), Volume("D", "cdrom"), Volume("Z", "remote")},
                                   "A", "C", "D"},
                      // RAM disks and unknown kinds count as fixed; A and B never do.
                      ClassifyCase{"otherKinds",
                                   {Volume("B", "ramdisk"), Volume("E", "ramdisk"), Volume("F", "unknown"),
                                    Volume("G", "noRootDir"), Volume("H", "removable")},
                                   "B", "EFG", "H"},
                      ClassifyCase{"none", json::array(), "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The volume's own name wins, trimmed of spaces, even when the partition type disagrees: NTFS on
// type 0x83 stays NTFS. The type is used only when the name is empty, and a type without a known
// name gives NONE.
TEST(FileSystemName, ByVolumeThenByPartitionType) {
  struct Case {
    const char* fileSystem;
    int type;
    const char* expected;
  };
  const Case cases[] = {
      {"NTFS", 0x83, "NTFS"}, {" ext4 ", 0x83, "ext4"}, {"", 0x0C, "FAT32"}, {"", 0x0B, "FAT32"}, {"", 0x07, "NTFS"},
      {"", 0x04, "FAT"},      {"", 0x01, "FAT12"},      {"", 0x83, "NONE"},  {"", 0x00, "NONE"},
  };
  for (const auto& c : cases) {
    auto machine = devtest::Sim(
        {{"volumes",
          {{{"letter", "K"},
            {"fileSystem", c.fileSystem},
            {"partitionInfo", {{"number", 1}, {"type", c.type}, {"startSector", 63}, {"sectors", 1000}}}}}}});
    device::T_SystemDrives drives(*machine);
    EXPECT_EQ(drives.VolumeFileSystemName('K'), c.expected) << c.fileSystem << " " << c.type;
  }
}

// Callers can tell the two outcomes apart only if they set the structure beforehand: a volume that
// cannot be opened leaves it as it was, while a failed request clears it.
TEST(VolumePartition, UntouchedWhenUnopenableZeroWhenRequestFails) {
  // The setting of 1 for "after" lets the first request on K succeed and fails the next, so the
  // order of the two K queries below matters.
  auto machine = devtest::Sim(
      {{"volumes",
        {{{"letter", "K"},
          {"partitionInfo", {{"number", 3}, {"type", 7}, {"startSector", 63}, {"sectors", 1000}}},
          {"failures", {{{"request", "IOCTL_DISK_GET_PARTITION_INFO"}, {"error", "ERROR_INVALID_FUNCTION"}, {"after", 1}}}}}}}});
  device::T_SystemDrives drives(*machine);
  platform::PartitionInformation info{};
  // A value that no answer here contains, so an untouched structure differs from both a filled one
  // and a cleared one.
  info.PartitionNumber = 77;
  drives.QueryVolumePartition('Q', info);  // no such volume
  EXPECT_EQ(info.PartitionNumber.get(), 77u);
  drives.QueryVolumePartition('K', info);
  EXPECT_EQ(info.PartitionNumber.get(), 3u);
  // 1000 sectors of 512 bytes.
  EXPECT_EQ(info.PartitionLength.get(), 512000);
  EXPECT_EQ(info.PartitionType, 7);
  // The structure still holds the answer of the previous query, so the zeros show that old values
  // do not survive a failed request.
  drives.QueryVolumePartition('K', info);  // the request fails now: zeros
  EXPECT_EQ(info.PartitionNumber.get(), 0u);
  EXPECT_EQ(info.PartitionLength.get(), 0);
}

}  // namespace
