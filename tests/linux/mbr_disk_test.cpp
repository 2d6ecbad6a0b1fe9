// The Linux backend on a real MBR disk: a loop device with an ext4 partition (mounted)
// and a FAT32 partition, as the inventory and the views query it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/backend.h"
#include "platform/layouts.h"
#include "platform/linux/device_file.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

using namespace platform;
using testsupport::LoopDevice;
using testsupport::Mount;
using testsupport::Shell;
using testsupport::TempDir;

namespace {

// 64 MiB, which is 131072 sectors of 512 bytes. It has to match the size given to truncate in
// SetUp, because the expected geometry and the second partition's length are computed from it.
constexpr std::uint64_t kImageBytes = 64ull << 20;

// Builds the disk from the bottom up: image, partition table, loop device, file systems, mount,
// and the machine last, so that it meets a finished disk. The members are declared in that order
// because they are destroyed in reverse: the mount has to go before the loop device under it, and
// that before the directory with the image.
class MbrDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
    image_ = dir_.Path() + "/mbr.img";
    ASSERT_EQ(Shell("truncate -s 64M " + image_).Status, 0);
    // The first partition takes sectors 2048 to 43007, which is 20 MiB. The second starts right
    // after it and, having no size, runs to the end: 131072 - 43008 = 88064 sectors, or 43 MiB.
    // The label id comes back as the signature in the drive layout.
    ASSERT_EQ(Shell("printf 'label: dos\\nlabel-id: 0x1a2b3c4d\\nstart=2048, size=40960, type=83, bootable\\n"
                  "start=43008, type=c\\n' | sfdisk -q " + image_).Status, 0);
    loop_ = std::make_unique<LoopDevice>(image_);
    if (loop_->Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop_->Error());
    ASSERT_EQ(Shell("mkfs.ext4 -q -L SYSTEM " + loop_->PartitionNode(1)).Status, 0);
    ASSERT_EQ(Shell("mkfs.vfat -F 32 -n DATA " + loop_->PartitionNode(2)).Status, 0);
    // Only the first partition is mounted; the second stays unmounted for the checks that expect
    // ERROR_NOT_READY.
    mount_ = std::make_unique<Mount>(loop_->PartitionNode(1), dir_.Path() + "/system");
    ASSERT_TRUE(mount_->Ok());
    std::ofstream(dir_.Path() + "/system/hello.txt") << "hello from the volume";
    // `sub` is a directory that may be entered; `escape` is a link that leads out of the volume
    // and must not be followed.
    ASSERT_EQ(Shell("mkdir -p " + dir_.Path() + "/system/sub && ln -s /etc " + dir_.Path() + "/system/escape").Status, 0);
    ASSERT_EQ(Shell("sync").Status, 0);
    machine_ = MakeLinuxMachine();
    ASSERT_NE(machine_, nullptr);
  }

  // The interface path of our loop device.
  std::string PathOfLoop() {
    // A failed enumeration counts as an empty one, so the result is an empty path, as when no disk
    // matches.
    const auto interfaces = machine_->EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{});
    for (const auto& i : interfaces) {
      auto f = machine_->CreateFile(i.DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
      auto* d = dynamic_cast<linux_backend::DeviceFile*>(f.get());
      if (d != nullptr && d->Target().DevNode == loop_->Node()) return i.DevicePath;
    }
    return {};
  }

  // Letters whose volume lies on our loop device, in letter order.
  std::string LettersOfDisk() {
    auto disk = machine_->CreateFile(PathOfLoop(), GENERIC_READ, 0, 0);
    // The disk's own device number is what each volume's answer is compared with. Without it no
    // letter can be matched, and the result is empty.
    StorageDeviceNumber ours{};
    if (!disk || !QueryLayout(*disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, ours)) return {};
    std::string letters;
    // Bit 0 is A:, so bit 3 set means that D: exists.
    const std::uint32_t mask = machine_->GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      const char letter = static_cast<char>('A' + i);
      auto v = machine_->CreateFile(VolumePathOf(letter), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
      StorageDeviceNumber n{};
      std::uint8_t buf[512] = {};
      std::uint32_t ret = 0;
      // A letter counts only if its volume gives our disk's device number and its drive layout
      // carries, at byte 4, the signature written by sfdisk. The 512-byte buffer has room for the
      // 8-byte header and 15 entries of 32 bytes.
      if (v && QueryLayout(*v, IOCTL_STORAGE_GET_DEVICE_NUMBER, n) && n.DeviceNumber.get() == ours.DeviceNumber.get() &&
          v->DeviceIoControl(IOCTL_DISK_GET_DRIVE_LAYOUT, {}, buf, ret) && ReadLe<std::uint32_t>(buf, 4) == 0x1A2B3C4D)
        letters += letter;
    }
    return letters;
  }

  TempDir dir_;
  std::string image_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<Mount> mount_;
  std::unique_ptr<Machine> machine_;
};

TEST_F(MbrDisk, EnumeratedWithAnInterfacePathTheInventoryCanParse) {
  const std::string path = PathOfLoop();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.rfind("\\\\?\\scsi#disk&ven_linux&prod_loop&rev_#", 0), 0u) << path;
  // The suffix is 39 characters: "#", two braces and a GUID of 36. The search below therefore
  // starts at size - 40, just before that "#", and finds the one that opens the instance part.
  EXPECT_EQ(path.substr(path.size() - 39), "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}") << path;
  // No serial: the instance starts with the encoded zero that ends it.
  const auto instance = path.substr(path.rfind('#', path.size() - 40) + 1);
  EXPECT_EQ(instance.rfind("0000", 0), 0u) << path;
  // Paths are unique and devices keep their numbers across enumerations.
  const auto first = *machine_->EnumerateDeviceInterfaces(InterfaceClass::Disk);
  const auto second = *machine_->EnumerateDeviceInterfaces(InterfaceClass::Disk);
  ASSERT_EQ(first.size(), second.size());
  // Comparing index by index checks the order of the two enumerations as well as their content.
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].DevicePath, second[i].DevicePath);
    EXPECT_EQ(first[i].DevInst, second[i].DevInst);
    for (std::size_t j = i + 1; j < first.size(); ++j) EXPECT_NE(first[i].DevicePath, first[j].DevicePath);
  }
  // Only enumerated paths open: no device or file by any other name.
  for (const std::string& bad : {std::string("/dev/") + loop_->Name(), std::string("\\\\?\\scsi#disk&ven_x#1#{x}"),
                                std::string("/etc/passwd"), std::string("\\\\.\\PhysicalDrive0")}) {
    EXPECT_EQ(machine_->CreateFile(bad, GENERIC_READ, 0, 0), nullptr) << bad;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << bad;
  }
}

TEST_F(MbrDisk, GeometryAndLayoutAnswerInTheirByteLayouts) {
  auto f = machine_->CreateFile(PathOfLoop(), GENERIC_READ, 0, 0);
  ASSERT_NE(f, nullptr);
  DiskGeometry g{};
  ASSERT_TRUE(QueryLayout(*f, IOCTL_DISK_GET_DRIVE_GEOMETRY, g));
  // 67108864 / 512 = 131072 sectors, divided by 255 × 63 = 16065 sectors per cylinder, gives 8;
  // the incomplete ninth cylinder is dropped.
  EXPECT_EQ(g.Cylinders.get(), static_cast<std::int64_t>(kImageBytes / 512 / (255 * 63)));
  EXPECT_EQ(g.MediaType.get(), MEDIA_FIXED);
  EXPECT_EQ(g.TracksPerCylinder.get(), 255u);
  EXPECT_EQ(g.SectorsPerTrack.get(), 63u);
  EXPECT_EQ(g.BytesPerSector.get(), 512u);

  GetMediaTypes m{};
  ASSERT_TRUE(QueryLayout(*f, IOCTL_STORAGE_GET_MEDIA_TYPES, m));
  EXPECT_EQ(m.Cylinders.get(), g.Cylinders.get());
  EXPECT_EQ(m.MediaType.get(), MEDIA_FIXED);

  std::uint8_t buf[512];
  // Filled with a value that is not expected anywhere, so a field the request leaves unwritten
  // shows up, even where the right answer is 0.
  std::memset(buf, 0xEE, sizeof buf);
  std::uint32_t ret = 0;
  ASSERT_TRUE(f->DeviceIoControl(IOCTL_DISK_GET_DRIVE_LAYOUT, {}, buf, ret));
  // An 8-byte header, with the entry count at 0 and the signature at 4, then 32 bytes for each
  // partition: 72 bytes in all.
  EXPECT_EQ(ret, 8u + 2 * 32);
  EXPECT_EQ(ReadLe<std::uint32_t>(buf, 0), 2u);
  EXPECT_EQ(ReadLe<std::uint32_t>(buf, 4), 0x1A2B3C4Du);
  struct Expected {
    std::int64_t start, length;
    std::uint32_t number;
    std::uint8_t type, boot;
  };
  // In bytes, the first partition starts at 1048576 and is 20971520 long; the second starts at
  // 22020096 and takes the remaining 45088768.
  const Expected expected[] = {{2048 * 512ll, 40960 * 512ll, 1, 0x83, 1},
                               {43008 * 512ll, static_cast<std::int64_t>(kImageBytes) - 43008 * 512ll, 2, 0x0C, 0}};
  for (int i = 0; i < 2; ++i) {
    // Entry 0 begins at byte 8 and entry 1 at byte 40.
    const std::size_t at = 8 + 32 * static_cast<std::size_t>(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(ReadLe<std::int64_t>(buf, at + 0), expected[i].start);
    EXPECT_EQ(ReadLe<std::int64_t>(buf, at + 8), expected[i].length);
    // The same start once more, counted in sectors: 2048 and 43008.
    EXPECT_EQ(ReadLe<std::uint32_t>(buf, at + 16), static_cast<std::uint32_t>(expected[i].start / 512));
    EXPECT_EQ(ReadLe<std::uint32_t>(buf, at + 20), expected[i].number);
    EXPECT_EQ(buf[at + 24], expected[i].type);
    EXPECT_EQ(buf[at + 25], expected[i].boot);
    EXPECT_EQ(buf[at + 26], 1);  // recognised
  }
  // One entry does not fit 8 + 32 bytes: what fits is filled and the request fails.
  std::uint8_t small[40] = {};
  // Two entries need 72 bytes and 40 are given: the header and the first entry must still be
  // filled in, although the call fails.
  EXPECT_FALSE(f->DeviceIoControl(IOCTL_DISK_GET_DRIVE_LAYOUT, {}, small, ret));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(ReadLe<std::uint32_t>(small, 4), 0x1A2B3C4Du);
  EXPECT_EQ(ReadLe<std::uint32_t>(small, 8 + 20), 1u);

  StorageDeviceNumber n{};
  ASSERT_TRUE(QueryLayout(*f, IOCTL_STORAGE_GET_DEVICE_NUMBER, n));
  EXPECT_EQ(n.DeviceType.get(), 7u);
  // 0 stands for the whole disk; the volumes further down answer 1 and 2.
  EXPECT_EQ(n.PartitionNumber.get(), 0u);
}

TEST_F(MbrDisk, VolumesGetLettersLabelsFileSystemsAndSizes) {
  const std::string letters = LettersOfDisk();
  ASSERT_EQ(letters.size(), 2u) << letters;
  EXPECT_EQ(letters[1], letters[0] + 1);  // consecutive, in partition order
  EXPECT_GE(letters[0], 'D');             // C: is the volume holding "/"
  const std::string system = RootOf(letters[0]), data = RootOf(letters[1]);

  VolumeInformation info;
  ASSERT_TRUE(machine_->GetVolumeInformation(system, info));
  EXPECT_EQ(info.VolumeName, "SYSTEM");
  EXPECT_EQ(info.FileSystemName, "ext4");
  EXPECT_NE(info.SerialNumber, 0u);
  ASSERT_TRUE(machine_->GetVolumeInformation(data, info));
  EXPECT_EQ(info.VolumeName, "DATA");
  EXPECT_EQ(info.FileSystemName, "FAT32");
  const std::string uuid = Shell("blkid -o value -s UUID " + loop_->PartitionNode(2)).Output;  // "ABCD-1234"
  // The UUID without its dash is the serial number in hexadecimal: "ABCD-1234" becomes 0xABCD1234.
  // stoul stops at a newline that the command's output may end with.
  EXPECT_EQ(info.SerialNumber, std::stoul(uuid.substr(0, 4) + uuid.substr(5), nullptr, 16));

  EXPECT_EQ(machine_->GetDriveType(system), DRIVE_FIXED);
  DiskFreeSpace space;
  ASSERT_TRUE(machine_->GetDiskFreeSpaceEx(system, space));
  // The partition is 20 MiB, but ext4 keeps part of it for its own tables, so the total is checked
  // against a range.
  EXPECT_GT(space.TotalBytes, 15u << 20);
  EXPECT_LE(space.TotalBytes, 20u << 20);
  EXPECT_GT(space.TotalFreeBytes, 0u);
  // ext4 reserves blocks for root, so what a caller may use can be less than what is free.
  EXPECT_LE(space.FreeBytesAvailable, space.TotalFreeBytes);
  EXPECT_FALSE(machine_->GetDiskFreeSpaceEx(data, space));  // not mounted
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);

  for (int i = 0; i < 2; ++i) {
    auto v = machine_->CreateFile(VolumePathOf(letters[static_cast<std::size_t>(i)]), GENERIC_READ, 0, 0);
    ASSERT_NE(v, nullptr);
    PartitionInformation p{};
    ASSERT_TRUE(QueryLayout(*v, IOCTL_DISK_GET_PARTITION_INFO, p));
    EXPECT_EQ(p.PartitionNumber.get(), static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(p.PartitionType, i == 0 ? 0x83 : 0x0C);
    EXPECT_EQ(p.BootIndicator, i == 0 ? 1 : 0);
    EXPECT_EQ(p.StartingOffset.get(), i == 0 ? 2048 * 512ll : 43008 * 512ll);
    StorageDeviceNumber n{};
    ASSERT_TRUE(QueryLayout(*v, IOCTL_STORAGE_GET_DEVICE_NUMBER, n));
    EXPECT_EQ(n.PartitionNumber.get(), static_cast<std::uint32_t>(i + 1));
    // A volume reads its own sectors: the ext4 superblock magic at 1080.
    if (i == 0) {
      std::vector<std::uint8_t> sector(1024);
      std::uint32_t got = 0;
      // Offsets on a volume count from the start of its partition. Reading 1024 bytes from 1024
      // puts the magic at 56, since 1024 + 56 = 1080; on the whole disk it would lie at 1048576 +
      // 1080.
      ASSERT_TRUE(v->SetFilePointer(1024));
      ASSERT_TRUE(v->ReadFile(sector, got));
      EXPECT_EQ(ReadLe<std::uint16_t>(sector.data(), 56), 0xEF53);
    }
  }

  // The system volume is C: and holds "/".
  EXPECT_NE(machine_->GetLogicalDrives() & (1u << 2), 0u);
  // The first three characters are the drive's root, so both directories must lie on C:.
  EXPECT_EQ(machine_->GetWindowsDirectory().substr(0, 3), "C:\\");
  EXPECT_EQ(machine_->GetSystemDirectory().substr(0, 3), "C:\\");
}

TEST_F(MbrDisk, FilesAndDirectoriesStayInsideTheirVolume) {
  // at() throws when no letter was found, which fails the test instead of reading past an empty
  // string.
  const char letter = LettersOfDisk().at(0);
  const std::string root = RootOf(letter);
  const auto listing = machine_->ListDirectory(root);
  ASSERT_TRUE(listing.has_value());
  bool sawHello = false, sawSub = false, sawLostFound = false;
  for (const auto& e : *listing) {
    EXPECT_NE(e.FileName, ".");
    EXPECT_NE(e.FileName, "..");
    if (e.FileName == "hello.txt") {
      sawHello = true;
      // The length of "hello from the volume", written in SetUp.
      EXPECT_EQ(e.Size, 21u);
      EXPECT_EQ(e.Attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    }
    if (e.FileName == "sub") sawSub = (e.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (e.FileName == "lost+found") sawLostFound = true;
    if (e.FileName == "escape") {
      EXPECT_EQ(e.Attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);  // a link is not followed
    }
  }
  // mkfs makes lost+found itself, so seeing it shows that the listing is that of the ext4 root and
  // not of the directory under the mount.
  EXPECT_TRUE(sawHello && sawSub && sawLostFound);

  auto file = machine_->CreateFile(root + "hello.txt", GENERIC_READ, FILE_SHARE_READ, 0);
  ASSERT_NE(file, nullptr);
  std::uint8_t text[64] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(file->ReadFile(text, got));
  // `got` sets the length, as ReadFile reports how many of the 64 bytes it filled.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), got), "hello from the volume");

  // Nothing outside the volume is reachable: not through "..", not through a link.
  for (const std::string& escape : {root + "..\\..\\etc", root + "escape", root + "escape\\passwd", root + "sub\\..\\..\\"}) {
    // Each path is tried both as a directory and as the parent of a file, so that neither way in
    // leaves the volume.
    EXPECT_FALSE(machine_->ListDirectory(escape).has_value()) << escape;
    EXPECT_EQ(machine_->CreateFile(escape + "\\passwd", GENERIC_READ, 0, 0), nullptr) << escape;
  }
  // An ordinary subdirectory still opens, so the refusals above are not simply a refusal of every
  // path below the root.
  EXPECT_TRUE(machine_->ListDirectory(std::string(1, letter) + ":\\sub").has_value());
  // An unmounted volume has no files to list.
  EXPECT_FALSE(machine_->ListDirectory(RootOf(static_cast<char>(letter + 1))).has_value());
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

}  // namespace
