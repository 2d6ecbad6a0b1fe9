// The FAT12/16/32 allocation bitmap against volumes made by mkfs.fat and filled by mtools:
// the used clusters agree with fsck.fat, every cluster of every file's chain is set, and a
// damaged boot sector or FAT gives a one-line reason instead of a bitmap.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/allocation_bitmap.h"
#include "platform/linux/fat_bitmap.h"
#include "tests/linux/fs_image.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

using namespace platform::linux_backend;
using testsupport::Shell;

namespace {

bool FatToolsPresent() {
  return Shell("command -v mkfs.fat && command -v fsck.fat && command -v mcopy && command -v mshowfat").Status == 0;
}

std::uint64_t Number(const std::string& text, const std::string& pattern, int group = 1) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return UINT64_MAX;
  return std::stoull(m[group].str());
}

struct FatCase {
  int Bits;
  const char* Size;
  const char* BigFile;  // bytes of one more file; FAT32's passes the 65536th entry
  const char* Name;
};

void PrintTo(const FatCase& c, std::ostream* out) { *out << c.Name; }

class FatVolumes : public testing::TestWithParam<FatCase> {};

TEST_P(FatVolumes, UsedClustersAgreeWithFsckAndTheFileChains) {
  if (!FatToolsPresent()) DRVPROBE_SETUP_FAILED("dosfstools or mtools is missing");
  const FatCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string d = dir.Path();
  const std::string img = d + "/fat.img";
  const std::string m = "MTOOLS_SKIP_CHECK=1 ";
  // a, b and c are written, a is deleted and c then fills a's hole and goes on after b:
  // c is fragmented; the big file follows everything. mtools writes FAT32 from its FSInfo
  // hint, which is set to "unknown" first so that it also starts at the hole.
  const std::string noHint = c.Bits == 32 ? " && printf '\\377\\377\\377\\377' | dd of=fat.img bs=1 seek=1004 conv=notrunc status=none" : "";
  ASSERT_EQ(Shell("truncate -s " + std::string(c.Size) + " " + img + " && mkfs.fat -F " + std::to_string(c.Bits) +
                  " -s 1 " + img + " && head -c 20000 /dev/urandom >" + d + "/a && head -c 30000 /dev/urandom >" + d +
                  "/b && head -c 60000 /dev/urandom >" + d + "/c && head -c " + c.BigFile + " /dev/zero >" + d +
                  "/big && cd " + d + " && " + m + "mcopy -i fat.img a b ::/ && " + m + "mdel -i fat.img ::/a" + noHint + " && " + m +
                  "mmd -i fat.img ::/dir && " + m + "mcopy -i fat.img c ::/dir/ && " + m + "mcopy -i fat.img big ::/")
                .Status,
            0);
  const auto fsck = Shell("fsck.fat -n -v " + img);
  const auto chains = Shell(m + "mshowfat -i " + img + " ::/b ::/dir/c ::/dir ::/big");
  ASSERT_EQ(chains.Status, 0) << chains.Output;

  auto volume = testsupport::MemoryVolume::FromFile(img);
  std::string why;
  auto bitmap = OpenFatBitmap(volume.Reader(), volume.Size(), why);
  ASSERT_NE(bitmap, nullptr) << why;
  const auto& g = bitmap->Geometry();
  EXPECT_EQ(g.FileSystem, c.Name);
  EXPECT_EQ(g.TotalClusters, Number(fsck.Output, R"((\d+) files, (\d+)/(\d+) clusters)", 3)) << fsck.Output;
  EXPECT_EQ(g.ClusterZeroOffset, Number(fsck.Output, R"(Data area starts at byte (\d+))")) << fsck.Output;
  EXPECT_EQ(g.BytesPerCluster, Number(fsck.Output, R"((\d+) bytes per cluster)")) << fsck.Output;
  EXPECT_FALSE(g.Ntfs.has_value());

  *volume.BytesRead = 0;
  const auto bits = testsupport::WholeBitmap(*bitmap);
  ASSERT_FALSE(bits.empty());
  // fsck.fat counts every entry other than 0 as used, bad-cluster marks too, as we do.
  EXPECT_EQ(testsupport::CountUsed(bits), Number(fsck.Output, R"((\d+) files, (\d+)/(\d+) clusters)", 2)) << fsck.Output;
  // One pass over the first FAT and nothing else.
  const std::uint64_t entryBits = c.Bits;
  EXPECT_LE(*volume.BytesRead, ((g.TotalClusters + 2) * entryBits + 7) / 8);
  EXPECT_GE(*volume.BytesRead, (g.TotalClusters * entryBits) / 8);

  // mshowfat lists each file's chain as "<first-last>" runs of FAT cluster numbers; with
  // FAT32's root directory cluster they are every cluster in use, and nothing else is.
  std::vector<std::uint8_t> expected(bits.size(), 0);
  auto mark = [&](std::uint64_t cluster) {
    ASSERT_GE(cluster, 2u);
    ASSERT_LT(cluster - 2, g.TotalClusters);
    expected[static_cast<std::size_t>((cluster - 2) / 8)] |= static_cast<std::uint8_t>(1u << ((cluster - 2) % 8));
  };
  if (c.Bits == 32) mark(platform::ReadLe<std::uint32_t>(volume.Bytes.data(), 44));
  const std::regex run(R"(<(\d+)(?:-(\d+))?>)");
  int runs = 0;
  for (std::sregex_iterator it(chains.Output.begin(), chains.Output.end(), run), end; it != end; ++it, ++runs) {
    const std::uint64_t from = std::stoull((*it)[1].str());
    const std::uint64_t to = (*it)[2].matched ? std::stoull((*it)[2].str()) : from;
    for (std::uint64_t cluster = from; cluster <= to; ++cluster) mark(cluster);
  }
  EXPECT_EQ(runs, 5) << chains.Output;  // c in two pieces
  EXPECT_TRUE(bits == expected) << chains.Output;

  // Pages of any length that start at any multiple of 8 clusters read the same bits.
  EXPECT_EQ(testsupport::WholeBitmap(*bitmap, 3), bits);
}

INSTANTIATE_TEST_SUITE_P(Types, FatVolumes,
                         testing::Values(FatCase{12, "1M", "200000", "FAT12"}, FatCase{16, "8M", "3000000", "FAT16"},
                                         FatCase{32, "40M", "34000000", "FAT32"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A small new volume of each type in memory, for damage done byte by byte (made once,
// handed out as copies).
testsupport::MemoryVolume MadeVolume(int bits, const char* size) {
  static std::map<std::string, std::vector<std::uint8_t>> made;
  const std::string key = std::to_string(bits) + size;
  if (!made.contains(key)) {
    testsupport::TempDir dir;
    const std::string img = dir.Path() + "/fat.img";
    if (Shell("truncate -s " + std::string(size) + " " + img + " && mkfs.fat -F " + std::to_string(bits) + " -s 1 " + img)
            .Status != 0)
      return {};
    made[key] = testsupport::MemoryVolume::FromFile(img).Bytes;
  }
  return testsupport::MemoryVolume{made[key]};
}

struct Damage {
  const char* Name;
  const char* Reason;  // part of the one-line reason
  int Bits;
  std::size_t Offset;  // bytes written into the boot sector
  std::vector<std::uint8_t> Bytes;
  std::uint64_t VolumeBytes = 0;  // when not 0, the volume is cut to this size
};

TEST(FatDamage, ADamagedBootSectorIsCorruptWithAReason) {
  if (!FatToolsPresent()) DRVPROBE_SETUP_FAILED("dosfstools or mtools is missing");
  const std::vector<Damage> table = {
      {"bytes per sector 300", "bytes per sector", 16, 0x0B, {0x2C, 0x01}},
      {"bytes per sector 8192", "bytes per sector", 16, 0x0B, {0x00, 0x20}},
      {"sectors per cluster 3", "power of two", 16, 0x0D, {3}},
      {"sectors per cluster 0", "power of two", 16, 0x0D, {0}},
      {"no reserved sectors", "reserved", 16, 0x0E, {0, 0}},
      {"no FAT", "no FAT", 16, 0x10, {0}},
      {"no sectors", "no sectors", 16, 0x13, {0, 0}},
      {"FATs fill the volume", "whole volume", 16, 0x16, {0xFF, 0xFF}},
      {"FAT too small", "too small", 16, 0x16, {1, 0}},
      {"FAT32 with a root directory", "fixed root directory", 32, 0x11, {0, 2}},
      {"FAT32 active FAT 5 of 2", "active FAT", 32, 0x28, {0x85, 0}},
      {"image cut short", "larger than its volume", 16, 0, {}, 4u << 20},
  };
  for (const auto& damage : table) {
    SCOPED_TRACE(damage.Name);
    auto volume = MadeVolume(damage.Bits, damage.Bits == 32 ? "34M" : "8M");
    ASSERT_FALSE(volume.Bytes.empty());
    std::copy(damage.Bytes.begin(), damage.Bytes.end(), volume.Bytes.begin() + static_cast<std::ptrdiff_t>(damage.Offset));
    if (damage.VolumeBytes != 0) volume.Bytes.resize(damage.VolumeBytes);
    platform::SetLastError(platform::ERROR_SUCCESS);
    std::string why;
    EXPECT_EQ(OpenFatBitmap(volume.Reader(), volume.Size(), why), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_CORRUPT);
    EXPECT_NE(why.find(damage.Reason), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

TEST(FatDamage, AFat16LayoutWithFat32sClusterCountIsCorrupt) {
  if (!FatToolsPresent()) DRVPROBE_SETUP_FAILED("dosfstools or mtools is missing");
  auto volume = MadeVolume(16, "8M");
  ASSERT_FALSE(volume.Bytes.empty());
  volume.Bytes[0x13] = volume.Bytes[0x14] = 0;  // the 32-bit total counts when the 16-bit one is 0
  platform::WriteLe<std::uint32_t>(volume.Bytes.data(), 0x20, 0x00400000);  // 2 GiB of sectors
  std::string why;
  EXPECT_FALSE(DecodeFatBootSector(std::span<const std::uint8_t, 512>(volume.Bytes.data(), 512), 4ull << 30, why));
  EXPECT_NE(why.find("too many clusters"), std::string::npos) << why;
}

TEST(FatDamage, OtherContentIsNotFatAndSaysNothing) {
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::vector<std::uint8_t> ntfs = zeros;
  const char oem[] = "\xEB\x52\x90NTFS    ";
  std::copy(oem, oem + 11, ntfs.begin());
  ntfs[0x0B] = 0;
  ntfs[0x0C] = 2;
  ntfs[0x0D] = 8;
  ntfs[510] = 0x55;
  ntfs[511] = 0xAA;
  for (const auto& bytes : {zeros, ntfs, std::vector<std::uint8_t>(100, 0)}) {
    testsupport::MemoryVolume volume{bytes};
    std::string why = "old";
    EXPECT_EQ(OpenFatBitmap(volume.Reader(), volume.Size(), why), nullptr);
    EXPECT_TRUE(why.empty()) << why;
  }
}

TEST(FatDamage, AReadErrorInTheFatKeepsTheReadsError) {
  if (!FatToolsPresent()) DRVPROBE_SETUP_FAILED("dosfstools or mtools is missing");
  auto volume = MadeVolume(16, "8M");
  ASSERT_FALSE(volume.Bytes.empty());
  volume.FailFrom = 512 * 4 + 100;  // inside the first FAT, behind mkfs.fat's 4 reserved sectors
  volume.FailTo = volume.FailFrom + 1;
  std::string why;
  auto bitmap = OpenFatBitmap(volume.Reader(), volume.Size(), why);
  ASSERT_NE(bitmap, nullptr) << why;
  std::vector<std::uint8_t> page(65536);
  EXPECT_FALSE(bitmap->Read(0, page, why));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_CRC);
  EXPECT_NE(why.find("FAT"), std::string::npos) << why;
}

TEST(FatDamage, WithMirroringOffOnlyTheActiveFatCounts) {
  if (!FatToolsPresent()) DRVPROBE_SETUP_FAILED("dosfstools or mtools is missing");
  auto volume = MadeVolume(32, "34M");
  ASSERT_FALSE(volume.Bytes.empty());
  std::string why;
  const auto before = testsupport::WholeBitmap(*OpenFatBitmap(volume.Reader(), volume.Size(), why));
  ASSERT_EQ(testsupport::CountUsed(before), 1u);  // the root directory
  // FAT 1 active; FAT 0 then holds anything: mark its first clusters used.
  volume.Bytes[0x28] = 0x81;
  const std::uint64_t fat0 = std::uint64_t{volume.Bytes[0x0E]} * 512;
  for (int i = 12; i < 40; ++i) volume.Bytes[fat0 + i] = 0xFF;
  auto bitmap = OpenFatBitmap(volume.Reader(), volume.Size(), why);
  ASSERT_NE(bitmap, nullptr) << why;
  EXPECT_EQ(testsupport::WholeBitmap(*bitmap), before);
}

}  // namespace
