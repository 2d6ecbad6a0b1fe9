// The partition table reader against disk images made by sfdisk, served from memory with
// chosen bad sectors: which sectors it reads, in how many requests, and what it makes of a
// read error (the table is unreadable at once: no retry, no backup GPT instead).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/linux/partition_table.h"
#include "tests/support/test_support.h"

using namespace platform::linux_backend;
using testsupport::Shell;

namespace {

constexpr std::int64_t kDiskBytes = 16ll << 20;
constexpr std::int64_t kLastLba = kDiskBytes / 512 - 1;

// An image in memory whose reads fail when they touch a bad sector; every request is kept.
class ImageSource final : public SectorSource {
 public:
  ImageSource(std::vector<std::uint8_t> bytes, std::set<std::int64_t> bad) : bytes_(std::move(bytes)), bad_(std::move(bad)) {}
  std::uint32_t LogicalBlockSize() const override { return 512; }
  std::int64_t DeviceBytes() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::optional<std::vector<std::uint8_t>> Read(std::int64_t offset, std::size_t length) override {
    requests.push_back({offset / 512, static_cast<std::int64_t>(length) / 512});
    for (std::int64_t s = offset / 512; s * 512 < offset + static_cast<std::int64_t>(length); ++s)
      if (bad_.count(s) != 0) return std::nullopt;
    return std::vector<std::uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + static_cast<std::int64_t>(length));
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> requests;  // first sector, sectors

 private:
  std::vector<std::uint8_t> bytes_;
  std::set<std::int64_t> bad_;
};

class PartitionTableReads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v sfdisk").Status != 0) {
      GTEST_SKIP() << "sfdisk is not installed";
    }
    image_ = dir_.Path() + "/disk.img";
  }
  std::vector<std::uint8_t> Make(const std::string& script) {
    EXPECT_EQ(Shell("truncate -s " + std::to_string(kDiskBytes) + " " + image_).Status, 0);
    if (!script.empty()) {
      EXPECT_EQ(Shell("printf '" + script + "' | sfdisk -q " + image_).Status, 0);
    }
    std::ifstream in(image_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  testsupport::TempDir dir_;
  std::string image_;
};

constexpr const char* kMbr = "label: dos\\nlabel-id: 0x1a2b3c4d\\nstart=2048, size=8192, type=83, bootable\\n"
                             "start=10240, size=20480, type=5\\nstart=12288, size=8192, type=7\\n";
constexpr const char* kGpt = "label: gpt\\nlabel-id: 12345678-9ABC-DEF0-1234-56789ABCDEF0\\n"
                             "start=2048, size=8192, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n"
                             "start=10240, size=8192, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F\\n";

TEST_F(PartitionTableReads, AnMbrIsOneSectorPlusItsExtendedChainWhateverElseIsBad) {
  const auto image = Make(kMbr);
  for (const std::int64_t bad : {2, 64, 1000}) {
    ImageSource disk(image, {bad});
    const auto r = ReadPartitionTable(disk);
    ASSERT_EQ(r.Status, TableRead::Read) << bad;
    EXPECT_EQ(r.Layout.TableType, "dos");
    EXPECT_EQ(r.Layout.Signature, 0x1A2B3C4Du);
    ASSERT_EQ(r.Layout.Entries.size(), 3u);
    EXPECT_TRUE(r.Layout.Entries[0].BootIndicator);
    EXPECT_TRUE(r.Layout.Entries[1].Container);
    EXPECT_EQ(r.Layout.Entries[2].PartitionNumber, 5u);
    EXPECT_EQ(r.Layout.Entries[2].StartingOffset, 12288 * 512);
    EXPECT_EQ(r.Layout.Entries[2].PartitionType, 0x07);
    // LBA 0, then the one extended boot record at the extended partition's start.
    EXPECT_EQ(disk.requests, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {10240, 1}}));
  }
}

TEST_F(PartitionTableReads, ABlankDiskIsReadAtLbaZeroOnly) {
  ImageSource disk(Make(""), {2});
  const auto r = ReadPartitionTable(disk);
  EXPECT_EQ(r.Status, TableRead::Read);
  EXPECT_TRUE(r.Layout.TableType.empty());
  EXPECT_TRUE(r.Layout.Entries.empty());
  EXPECT_EQ(disk.requests.size(), 1u);
}

TEST_F(PartitionTableReads, AGptIsReadFromItsPrimaryCopyOnly) {
  ImageSource disk(Make(kGpt), {});
  const auto r = ReadPartitionTable(disk);
  ASSERT_EQ(r.Status, TableRead::Read);
  EXPECT_EQ(r.Layout.TableType, "gpt");
  EXPECT_EQ(r.Layout.Signature, 0x12345678u);
  ASSERT_EQ(r.Layout.Entries.size(), 2u);
  EXPECT_EQ(r.Layout.Entries[0].PartitionType, 0xEF);
  EXPECT_EQ(r.Layout.Entries[1].PartitionType, 0x82);
  EXPECT_EQ(r.Layout.Entries[1].PartitionNumber, 2u);
  EXPECT_EQ(disk.requests, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 1}, {2, 32}}));
}

TEST_F(PartitionTableReads, AReadErrorMakesTheTableUnreadableWithoutRetryOrBackup) {
  const auto image = Make(kGpt);
  struct Case {
    std::int64_t Bad;
    std::size_t Requests;
  };
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{20, 3}}) {
    ImageSource disk(image, {c.Bad});
    EXPECT_EQ(ReadPartitionTable(disk).Status, TableRead::Unreadable) << c.Bad;
    EXPECT_EQ(disk.requests.size(), c.Requests) << c.Bad;
    for (const auto& [first, count] : disk.requests) EXPECT_LT(first, 34) << "the backup copy was read";
  }
}

TEST_F(PartitionTableReads, ADamagedPrimaryGptFallsBackToTheBackup) {
  auto image = Make(kGpt);
  image[512 + 20] ^= 0xFF;  // inside the header: its CRC no longer matches
  ImageSource disk(image, {});
  const auto r = ReadPartitionTable(disk);
  ASSERT_EQ(r.Status, TableRead::Read);
  EXPECT_EQ(r.Layout.TableType, "gpt");
  EXPECT_EQ(r.Layout.Entries.size(), 2u);
  EXPECT_EQ(disk.requests.at(2), (std::pair<std::int64_t, std::int64_t>{kLastLba, 1}));
}

TEST_F(PartitionTableReads, AFatBootSectorOnTheWholeDiskIsNoTable) {
  if (Shell("command -v mkfs.vfat").Status != 0) GTEST_SKIP() << "mkfs.vfat is not installed";
  Make("");
  ASSERT_EQ(Shell("mkfs.vfat -F 32 " + image_).Status, 0);
  std::ifstream in(image_, std::ios::binary);
  ImageSource disk({std::istreambuf_iterator<char>(in), {}}, {});
  const auto r = ReadPartitionTable(disk);
  EXPECT_EQ(r.Status, TableRead::Read);
  EXPECT_TRUE(r.Layout.TableType.empty());
}

TEST(GptCrc32, KnownCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(GptCrc32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
}

}  // namespace
