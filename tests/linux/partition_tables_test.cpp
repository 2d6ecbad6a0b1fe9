// Partition tables other than a plain MBR: GPT with its type GUIDs, MBR with logical
// partitions, and a file system on the whole disk.
#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/layouts.h"
#include "platform/linux/device_file.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

using namespace platform;
using testsupport::LoopDevice;
using testsupport::Shell;
using testsupport::TempDir;

namespace {

struct Entry {
  std::int64_t StartSector;
  std::uint32_t Number;
  std::uint8_t Type;
  std::uint8_t Recognized;
};

struct Layout {
  std::uint32_t Signature = 0;
  std::vector<Entry> Entries;
};

class PartitionTables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
    image_ = dir_.Path() + "/disk.img";
    ASSERT_EQ(Shell("truncate -s 64M " + image_).Status, 0);
  }

  bool Attach() {
    loop_ = std::make_unique<LoopDevice>(image_);
    if (loop_->Node().empty()) return false;
    machine_ = MakeLinuxMachine();
    return true;
  }

  FileHandle OpenLoop() {
    const auto interfaces = machine_->EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{});
    for (const auto& i : interfaces) {
      auto f = machine_->CreateFile(i.DevicePath, GENERIC_READ, 0, 0);
      auto* d = dynamic_cast<linux_backend::DeviceFile*>(f.get());
      if (d != nullptr && d->Target().DevNode == loop_->Node()) return f;
    }
    return nullptr;
  }

  static Layout ReadLayout(File& f) {
    std::vector<std::uint8_t> buf(8 + 32 * 128);
    std::uint32_t ret = 0;
    Layout l;
    if (!f.DeviceIoControl(IOCTL_DISK_GET_DRIVE_LAYOUT, {}, buf, ret)) return l;
    l.Signature = ReadLe<std::uint32_t>(buf.data(), 4);
    for (std::uint32_t i = 0; i < ReadLe<std::uint32_t>(buf.data(), 0); ++i) {
      const std::size_t at = 8 + 32 * i;
      l.Entries.push_back({ReadLe<std::int64_t>(buf.data(), at) / 512, ReadLe<std::uint32_t>(buf.data(), at + 20),
                           buf[at + 24], buf[at + 26]});
    }
    return l;
  }

  // Letters of the volumes on our loop device, by their device number.
  std::string LettersOfLoop(std::uint32_t deviceNumber) {
    std::string letters;
    const std::uint32_t mask = machine_->GetLogicalDrives();
    for (char l = 'D'; l <= 'Z'; ++l) {
      if ((mask & (1u << (l - 'A'))) == 0) continue;
      auto v = machine_->CreateFile(VolumePathOf(l), GENERIC_READ, 0, 0);
      StorageDeviceNumber n{};
      if (v && QueryLayout(*v, IOCTL_STORAGE_GET_DEVICE_NUMBER, n) && n.DeviceNumber.get() == deviceNumber) letters += l;
    }
    return letters;
  }

  TempDir dir_;
  std::string image_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<Machine> machine_;
};

bool operator==(const Entry& a, const Entry& b) {
  return a.StartSector == b.StartSector && a.Number == b.Number && a.Type == b.Type && a.Recognized == b.Recognized;
}
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.StartSector << ", #" << e.Number << ", type " << int(e.Type) << ", rec " << int(e.Recognized) << "}";
}

TEST_F(PartitionTables, GptEntriesCarryTheEquivalentMbrTypes) {
  ASSERT_EQ(Shell("printf 'label: gpt\\nlabel-id: 12345678-9ABC-DEF0-1234-56789ABCDEF0\\n"
                "start=2048, size=8192, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n"
                "start=10240, size=20480, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n"
                "start=30720, size=81920, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q " + image_)
                .Status,
            0);
  if (!Attach()) DRVPROBE_SETUP_FAILED("no loop device: " << loop_->Error());
  auto f = OpenLoop();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadLayout(*f).Entries.at(2).Type, 0x07);  // basic data, not formatted yet
  // Formatting through the partition's own node is seen at once: nothing stale is read.
  ASSERT_EQ(Shell("mkfs.vfat -F 32 -n WINDATA " + loop_->PartitionNode(3)).Status, 0);
  ASSERT_EQ(Shell("mkfs.ext4 -q -L LINUX " + loop_->PartitionNode(2)).Status, 0);
  const Layout l = ReadLayout(*f);
  EXPECT_EQ(l.Signature, 0x12345678u);
  EXPECT_EQ(l.Entries, (std::vector<Entry>{{2048, 1, 0xEF, 1}, {10240, 2, 0x83, 1}, {30720, 3, 0x0C, 1}}));

  StorageDeviceNumber n{};
  ASSERT_TRUE(QueryLayout(*f, IOCTL_STORAGE_GET_DEVICE_NUMBER, n));
  const std::string letters = LettersOfLoop(n.DeviceNumber.get());
  ASSERT_EQ(letters.size(), 3u) << letters;
  VolumeInformation info;
  EXPECT_FALSE(machine_->GetVolumeInformation(RootOf(letters[0]), info));  // the ESP was never formatted
  EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
  ASSERT_TRUE(machine_->GetVolumeInformation(RootOf(letters[1]), info));
  EXPECT_EQ(info.FileSystemName, "ext4");
  EXPECT_EQ(info.VolumeName, "LINUX");
  ASSERT_TRUE(machine_->GetVolumeInformation(RootOf(letters[2]), info));
  EXPECT_EQ(info.FileSystemName, "FAT32");
  EXPECT_EQ(info.VolumeName, "WINDATA");
}

TEST_F(PartitionTables, AnExtendedPartitionIsAContainerNotAVolume) {
  ASSERT_EQ(Shell("printf 'label: dos\\nlabel-id: 0x0badcafe\\nstart=2048, size=20480, type=83\\n"
                "start=22528, size=40960, type=5\\nstart=24576, size=16384, type=83\\n' | sfdisk -q " + image_)
                .Status,
            0);
  if (!Attach()) DRVPROBE_SETUP_FAILED("no loop device: " << loop_->Error());
  ASSERT_EQ(Shell("mkfs.ext4 -q -L LOGICAL " + loop_->PartitionNode(5)).Status, 0);
  auto f = OpenLoop();
  ASSERT_NE(f, nullptr);
  const Layout l = ReadLayout(*f);
  EXPECT_EQ(l.Signature, 0x0BADCAFEu);
  EXPECT_EQ(l.Entries, (std::vector<Entry>{{2048, 1, 0x83, 1}, {22528, 2, 0x05, 0}, {24576, 5, 0x83, 1}}));
  StorageDeviceNumber n{};
  ASSERT_TRUE(QueryLayout(*f, IOCTL_STORAGE_GET_DEVICE_NUMBER, n));
  const std::string letters = LettersOfLoop(n.DeviceNumber.get());
  ASSERT_EQ(letters.size(), 2u) << letters;
  VolumeInformation info;
  ASSERT_TRUE(machine_->GetVolumeInformation(RootOf(letters[1]), info));
  EXPECT_EQ(info.VolumeName, "LOGICAL");
}

TEST_F(PartitionTables, AFileSystemOnTheWholeDiskIsOneVolume) {
  ASSERT_EQ(Shell("mkfs.ext4 -q -F -L WHOLE -U 0a1b2c3d-0000-4000-8000-000000000001 " + image_).Status, 0);
  if (!Attach()) DRVPROBE_SETUP_FAILED("no loop device: " << loop_->Error());
  auto f = OpenLoop();
  ASSERT_NE(f, nullptr);
  const Layout l = ReadLayout(*f);
  EXPECT_EQ(l.Signature, 0x0A1B2C3Du);  // from the file system's UUID
  EXPECT_EQ(l.Entries, (std::vector<Entry>{{0, 0, 0x83, 1}}));
  StorageDeviceNumber n{};
  ASSERT_TRUE(QueryLayout(*f, IOCTL_STORAGE_GET_DEVICE_NUMBER, n));
  const std::string letters = LettersOfLoop(n.DeviceNumber.get());
  ASSERT_EQ(letters.size(), 1u);
  VolumeInformation info;
  ASSERT_TRUE(machine_->GetVolumeInformation(RootOf(letters[0]), info));
  EXPECT_EQ(info.VolumeName, "WHOLE");
  auto v = machine_->CreateFile(VolumePathOf(letters[0]), GENERIC_READ, 0, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ReadLayout(*v).Signature, 0x0A1B2C3Du);  // a volume answers with its disk's layout
}

}  // namespace
