// The drive information view's boxes, value texts and volume rows.
#include "device/identify_info.h"

#include <gtest/gtest.h>

#include "tests/ata/fake_ata_drive.h"

namespace {

using namespace ata_test;

// Returns the ticked boxes by their number, which is the table index plus one: index 13 is
// "cbinfo14". The list is ascending because the table is walked in order.
std::vector<int> CheckedBoxes(const device::_Infomation& info) {
  std::vector<int> boxes;
  for (std::size_t i = 0; i < device::kFeatureFlags.size(); ++i)
    if (device::FeatureChecked(device::kFeatureFlags[i], info)) boxes.push_back(static_cast<int>(i) + 1);
  return boxes;
}

TEST(IdentifyInfo, FeatureBoxesFollowTheirBits) {
  device::_Infomation info;
  // Ten bits are set in this word and nine in the next. Bit 11 here and bit 14 there have no box,
  // which leaves the 17 boxes expected below.
  info.CommandSets82 = 0x7C6B;
  info.CommandSets83 = 0x7F09;
  EXPECT_EQ(CheckedBoxes(info), (std::vector<int>{1, 2, 4, 6, 7, 11, 12, 13, 14, 15, 18, 21, 22, 23, 24, 25, 26}));
  info.CommandSets82 = 1u << 11;  // bit 11 of word 82 and bit 14 of word 83 have no box
  info.CommandSets83 = 1u << 14;
  EXPECT_TRUE(CheckedBoxes(info).empty());
  // Ties the numbers used above to the table: the fourteenth entry has to stay at index 13, or the
  // box numbers shift.
  EXPECT_EQ(device::kFeatureFlags[13].Box, "cbinfo14");
  EXPECT_EQ(device::kFeatureFlags[13].Caption, "NOP command");
}

TEST(IdentifyInfo, ValueTexts) {
  device::_Infomation empty;
  // With nothing filled in, numbers print as 0, the UltraDMA support reads NO and missing texts
  // leave their label bare. The fifth entry has no label of its own, so it is an empty string.
  EXPECT_EQ(device::ValueTexts(empty),
            (std::array<std::string, 11>{"Buffer Size:0KB", "ECC Size:0Bytes", "UltraDMA Supported:NO",
                                         "UltraDMA SPEED:", "", "ATA/ATAPI Level:", "Bios Cylinder:0", "Bios Heads:0",
                                         "Bios Sector:0", "PIO Timing:0", "DMA Timing:0"}));
  device::_Infomation info;
  info.BufferSizeKB = 8192;
  info.EccBytes = 4;
  info.UdmaWordValid = 1;
  info.UdmaSupported = "(100MB/sec)";
  // Printed alone as the fifth entry, while UdmaSupported follows the "UltraDMA SPEED:" label in
  // the fourth.
  info.UdmaSelected = "UDMA-MODE5(100MB/sec)";
  info.AtaLevel = "ATA-8 /ATAPI-8";
  info.BiosCylinders = 16383;
  info.BiosHeads = 16;
  info.BiosSectors = 63;
  info.PioTimingMode = 512;
  // The largest 16-bit value, to show that the timing words print as unsigned decimals and not as
  // -1.
  info.DmaTimingMode = 65535;
  EXPECT_EQ(device::ValueTexts(info),
            (std::array<std::string, 11>{"Buffer Size:8192KB", "ECC Size:4Bytes", "UltraDMA Supported:YES",
                                         "UltraDMA SPEED:(100MB/sec)", "UDMA-MODE5(100MB/sec)",
                                         "ATA/ATAPI Level:ATA-8 /ATAPI-8", "Bios Cylinder:16383", "Bios Heads:16",
                                         "Bios Sector:63", "PIO Timing:512", "DMA Timing:65535"}));
}

platform::PartitionInformation Partition(std::uint32_t number, std::uint8_t type, bool boot, std::int64_t length) {
  // The braces zero every field that is not set below, so the rows depend on the four given values
  // alone.
  platform::PartitionInformation p{};
  p.PartitionNumber = number;
  p.PartitionType = type;
  p.BootIndicator = boot ? 1 : 0;
  p.PartitionLength = length;
  return p;
}

TEST(IdentifyInfo, VolumeRows) {
  FakeMachine machine;
  // 64-bit on purpose: 40 * gib is 42949672960, far beyond a 32-bit integer.
  const std::int64_t gib = 1ll << 30;
  machine.volumes['C'] = {platform::VolumeInformation{"SYSTEM", 1, 255, 0, "NTFS"},
                          platform::DiskFreeSpace{10 * gib, 40 * gib, 10 * gib}};
  // Both volume queries fail for D:, so its row has to be built from the partition entry alone.
  machine.volumes['D'] = {std::nullopt, std::nullopt};  // unformatted NTFS partition
  // E: has a partition, but its file system name is blank, its sizes are unreadable and type 0x83
  // supplies no format name. It gets no row.
  machine.volumes['E'] = {platform::VolumeInformation{"", 0, 255, 0, "  "}, std::nullopt};  // type 0x83
  machine.volumes['F'] = {platform::VolumeInformation{"DATA", 0, 255, 0, "ext4"},
                          platform::DiskFreeSpace{1 << 20, 3 << 20, 1 << 20}};
  std::map<char, platform::PartitionInformation> partitions{
      {'C', Partition(1, 0x07, true, 40 * gib)},
      {'D', Partition(2, 0x07, false, 512ll << 20)},
      {'E', Partition(3, 0x83, false, gib)},
      {'F', Partition(5, 0x83, false, 3 << 20)},
  };
  // Leaves info untouched for a letter without a partition, so for G: the caller sees whatever it
  // passed in.
  const device::PartitionQuery query = [&](char letter, platform::PartitionInformation& info) {
    if (auto p = partitions.find(letter); p != partitions.end()) info = p->second;
  };
  device::_DRIVES_INFO record;
  record.Model = "TEST DISK";
  record.DriveLetters = "CDEFG";  // G: has no partition and no volume: no row
  const auto view = device::BuildDriveInformation(record, machine, query);
  EXPECT_EQ(view.Model, "TEST DISK");
  // Five letters give three rows: E: and G: drop out, so index 2 below is F:. ASSERT, because the
  // lines after it index the rows.
  ASSERT_EQ(view.Volumes.size(), 3u);

  const auto& c = view.Volumes[0];
  // The mark in brackets comes from the boot indicator; D:, without it, shows the bare number.
  EXPECT_EQ(c.Partition, "1 (*)");
  // Marked as the system volume because the fake machine's Windows and system directories are on
  // C:.
  EXPECT_EQ(c.Drive, "C:\\[OS]");
  EXPECT_EQ(c.VolumeName, "SYSTEM");
  EXPECT_EQ(c.Format, "NTFS");
  EXPECT_EQ(c.TotalSize, "40960.0M/40.0G");
  // Total less free: 40 - 10 = 30 GiB, shown as 30 * 1024 = 30720.0M and as 30.0G.
  EXPECT_EQ(c.UsedSize, "30720.0M/30.0G");
  EXPECT_EQ(c.FreeSize, "10240.0M/10.0G");
  EXPECT_EQ(c.TextColour, device::kBootRowColour);

  const auto& d = view.Volumes[1];
  EXPECT_EQ(d.Partition, "2");
  EXPECT_EQ(d.Drive, "D:\\");
  EXPECT_EQ(d.Format, "NTFS") << "taken from the partition type";
  EXPECT_EQ(d.VolumeName, "ERR:손상볼륨");
  EXPECT_EQ(d.UsedSize, "?") << "sizes that cannot be read are unknown, not 0 or -1 bytes";
  EXPECT_EQ(d.FreeSize, "?");
  // The total is still known because it falls back to the partition length: 512 << 20 bytes is
  // 512.0M, and 512 / 1024 gives 0.5G.
  EXPECT_EQ(d.TotalSize, "512.0M/0.5G");
  EXPECT_EQ(d.TextColour, device::kNormalRowColour);

  EXPECT_EQ(view.Volumes[2].Format, "ext4");
  // Cell 4 is the total size. 3 MiB is about 0.003 GiB, which one decimal rounds to 0.0G.
  EXPECT_EQ(view.Volumes[2].Cell(4), "3.0M/0.0G");
}

}  // namespace

namespace {

TEST(IdentifyInfo, CapacityFromIdentify) {
  struct Case {
    const char* what;
    std::map<int, std::uint16_t> words;
    std::uint64_t sectors;
    std::uint32_t sectorBytes;
  };
  // Words 60 and 61 hold the 28-bit count, low word first: 0x0020 << 16 is 0x200000. Words 100 to
  // 102 replace it if word 83 has bit 10 set and is itself valid, meaning bit 14 set and bit 15
  // clear; 0x0400 alone is not, so that case stays at 0x10. Word 106 is judged the same way:
  // 0x5000 is valid and has bit 12 set, so word 117 counts the sector in 16-bit words, 0x0800 * 2
  // = 4096 bytes, while 0x1000 leaves 512.
  const Case cases[] = {
      {"28-bit only", {{60, 0x0000}, {61, 0x0020}, {83, 0x4000}}, 0x200000, 512},
      {"48-bit", {{60, 0xFFFF}, {61, 0x0FFF}, {83, 0x7400}, {100, 0x6DB0}, {101, 0xE8E0}, {102, 0x0001}},
       0x1E8E06DB0ull, 512},
      {"48-bit bit in an invalid word 83", {{60, 0x0010}, {83, 0x0400}, {100, 0x1234}}, 0x10, 512},
      {"4096-byte logical sectors", {{83, 0x4400}, {100, 0x0100}, {106, 0x5000}, {117, 0x0800}}, 0x100, 4096},
      {"word 106 not valid", {{83, 0x4400}, {100, 0x0100}, {106, 0x1000}, {117, 0x0800}}, 0x100, 512},
  };
  for (const Case& c : cases) {
    // Zeroed for each case, so a word that the case does not list reads as 0 and nothing carries
    // over.
    std::array<std::uint8_t, 512> block{};
    // IDENTIFY word n lies at byte 2n, low byte first: word 60 is written at bytes 120 and 121.
    for (const auto& [word, value] : c.words) platform::WriteLe<std::uint16_t>(block.data(), 2 * word, value);
    const auto capacity = device::CapacityFromIdentify(block);
    EXPECT_EQ(capacity.Sectors, c.sectors) << c.what;
    EXPECT_EQ(capacity.SectorBytes, c.sectorBytes) << c.what;
    // The product is formed in 64 bits; the 48-bit case would overflow a 32-bit one.
    EXPECT_EQ(capacity.Bytes(), c.sectors * c.sectorBytes) << c.what;
  }
}

}  // namespace
