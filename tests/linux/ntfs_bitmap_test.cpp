// The NTFS allocation bitmap and volume data against volumes made by mkntfs and filled
// through ntfs-3g: the free clusters agree with ntfscluster, the MFT places and zone with
// ntfsinfo; a damaged boot sector or MFT gives a one-line reason, never a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/allocation_bitmap.h"
#include "platform/linux/ntfs_bitmap.h"
#include "tests/linux/fs_image.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

using namespace platform::linux_backend;
using testsupport::Shell;

namespace {

// The commands are chained with &&, so the status is 0 only when all three tools are found.
bool NtfsToolsPresent() { return Shell("command -v mkntfs && command -v ntfsinfo && command -v ntfscluster").Status == 0; }

// Returns the first capture group as a number: "Volume Size in Clusters: 8191" gives 8191. Without
// a match it returns -1, which no count or position equals, so a field missing from a tool's
// output fails its comparison.
std::int64_t Number(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return -1;
  return std::stoll(m[1].str());
}

// One volume size and cluster size to test. 32 MiB in 4096-byte clusters needs about 1 KiB of
// bits; 300 MiB in 512-byte clusters is 614400 clusters, or 76800 bytes of bits, which goes past
// 65536.
struct NtfsCase {
  const char* Name;
  const char* Size;
  int ClusterBytes;  // 512-byte clusters on 300 MiB: more than one 64 KiB page of bits
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const NtfsCase& c, std::ostream* out) { *out << c.Name; }

class NtfsVolumes : public testing::TestWithParam<NtfsCase> {};

TEST_P(NtfsVolumes, BitmapAndVolumeDataAgreeWithTheNtfsTools) {
  if (!NtfsToolsPresent()) DRVPROBE_SETUP_FAILED("ntfs-3g's tools are missing");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) DRVPROBE_SETUP_FAILED("no /dev/fuse for ntfs-3g");
  const NtfsCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string d = dir.Path();
  const std::string img = d + "/ntfs.img";
  ASSERT_EQ(Shell("truncate -s " + std::string(c.Size) + " " + img + " && mkntfs -F -f -q -c " +
                  std::to_string(c.ClusterBytes) + " " + img).Status,
            0);
  // a's clusters are freed before c is written; the folder and a big file follow.
  const auto fill = Shell("mkdir " + d + "/mnt && ntfs-3g " + img + " " + d + "/mnt && cd " + d +
                          "/mnt && head -c 20000 /dev/urandom >a && head -c 30000 /dev/urandom >b && rm a && "
                          "head -c 90000 /dev/urandom >c && mkdir sub && head -c 3000000 /dev/urandom >sub/big; "
                          "rc=$?; cd /; umount " + d + "/mnt; exit $rc");
  // The status is that of the writing commands: the script keeps it in rc while it leaves the
  // mounted directory, which would otherwise be busy, and unmounts.
  if (fill.Status != 0) DRVPROBE_SETUP_FAILED("ntfs-3g could not fill the volume: " << fill.Output);
  // The tools run after the unmount, so they and the code under test see the same finished image.
  const auto info = Shell("ntfsinfo -m " + img);
  const auto mft = Shell("ntfsinfo -i 0 " + img);
  const auto clusters = Shell("ntfscluster -i " + img);

  testsupport::FileVolume volume(img);
  ASSERT_TRUE(volume.Ok());
  std::string why;
  auto bitmap = OpenNtfsBitmap(volume.Reader(), volume.Size(), why);
  ASSERT_NE(bitmap, nullptr) << why;
  const auto& g = bitmap->Geometry();
  EXPECT_EQ(g.FileSystem, "NTFS");
  EXPECT_EQ(g.ClusterZeroOffset, 0u);
  EXPECT_EQ(static_cast<std::int64_t>(g.TotalClusters), Number(info.Output, R"(Volume Size in Clusters: (\d+))")) << info.Output;
  EXPECT_EQ(g.BytesPerCluster, static_cast<std::uint32_t>(c.ClusterBytes));
  ASSERT_TRUE(g.Ntfs.has_value());
  const platform::NtfsVolumeData& n = *g.Ntfs;
  EXPECT_EQ(n.TotalClusters, static_cast<std::int64_t>(g.TotalClusters));
  EXPECT_EQ(n.BytesPerCluster, g.BytesPerCluster);
  EXPECT_EQ(n.BytesPerSector, 512u);
  EXPECT_EQ(n.BytesPerFileRecordSegment, Number(info.Output, R"(MFT Record Size: (\d+))"));
  // Integer division: a 1024-byte record gives 2 with 512-byte clusters and 0 with 4096-byte ones.
  EXPECT_EQ(n.ClustersPerFileRecordSegment, n.BytesPerFileRecordSegment / n.BytesPerCluster);
  EXPECT_EQ(n.MftStartLcn, Number(info.Output, R"(LCN of Data Attribute for FILE_MFT: (\d+))"));
  EXPECT_EQ(n.Mft2StartLcn, Number(info.Output, R"(LCN of Data Attribute for File_MFTMirr: (\d+))"));
  EXPECT_EQ(n.MftZoneStart, Number(info.Output, R"(MFT Zone Start: (\d+))"));
  EXPECT_EQ(n.MftZoneEnd, Number(info.Output, R"(MFT Zone End: (\d+))"));
  // The dot does not match a newline in this regex dialect, so [\s\S]*? is used to cross lines.
  // Being lazy, it stops at the first initialized size after the $DATA heading and leaves out the
  // attributes listed before it.
  EXPECT_EQ(n.MftValidDataLength, Number(mft.Output, R"(\$DATA \(0x80\)[\s\S]*?Initialized size:\s+(\d+))")) << mft.Output;
  // 32 MiB is 65536 sectors, so 65535 is expected.
  EXPECT_EQ(n.NumberSectors, static_cast<std::int64_t>(volume.Size() / 512 - 1));  // the backup boot sector's
  EXPECT_EQ(n.FreeClusters, Number(clusters.Output, R"(clusters of free space\s*:\s*(\d+))")) << clusters.Output;

  const auto bits = testsupport::WholeBitmap(*bitmap);
  ASSERT_FALSE(bits.empty());
  // ntfscluster counts the free clusters of the same $Bitmap within the volume's clusters
  // (bits past the last cluster are not clusters and always read as 0 here).
  EXPECT_EQ(testsupport::CountUsed(bits), g.TotalClusters - static_cast<std::uint64_t>(n.FreeClusters));
  // sub/big alone is 3000000 bytes, so the clusters in use must cover more than that.
  EXPECT_GT(testsupport::CountUsed(bits) * g.BytesPerCluster, 3000000u);
  // The bits must not depend on the second argument given to WholeBitmap.
  EXPECT_EQ(testsupport::WholeBitmap(*bitmap, 3), bits);
}

// The names become the end of each test's name, so they have to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Sizes, NtfsVolumes,
                         testing::Values(NtfsCase{"Small4K", "32M", 4096}, NtfsCase{"TwoPages512", "300M", 512}),
                         [](const auto& info) { return std::string(info.param.Name); });

// mkntfs runs once and its image is kept. Each caller gets a copy, so damage done in one case does
// not reach the next. On failure the volume is empty and nothing is kept, so callers check Bytes
// first.
testsupport::MemoryVolume MadeVolume() {
  static std::vector<std::uint8_t> image;
  if (image.empty()) {
    testsupport::TempDir dir;
    const std::string img = dir.Path() + "/ntfs.img";
    if (Shell("truncate -s 4M " + img + " && mkntfs -F -f -q " + img).Status != 0) return {};
    image = testsupport::MemoryVolume::FromFile(img).Bytes;
  }
  return testsupport::MemoryVolume{image};
}

// Byte offset of MFT record `n` on the volume mkntfs made (1 KiB records).
std::uint64_t RecordOffset(const testsupport::MemoryVolume& v, int n) {
  const auto boot = platform::LoadStruct<NtfsBootSector>(v.Bytes);
  // With the MFT at cluster 4 and 8 sectors of 512 bytes per cluster, record 6 lies at 16384 +
  // 6144 = 22528. This holds while the first records lie in one piece from the start of the MFT.
  return boot.MftLcn * boot.BytesPerSector * boot.SectorsPerCluster + 1024ull * n;
}

// `Reason` is a fragment that must occur in the reported line. `Apply` is a plain function
// pointer, so the lambdas in the table cannot capture anything.
struct Damage {
  const char* Name;
  const char* Reason;
  void (*Apply)(testsupport::MemoryVolume&);
};

TEST(NtfsDamage, DamageIsCorruptWithAReason) {
  if (!NtfsToolsPresent()) DRVPROBE_SETUP_FAILED("ntfs-3g's tools are missing");
  using V = testsupport::MemoryVolume;
  // The small offsets are fields of the NTFS boot sector: 11 bytes per sector, 13 sectors per
  // cluster, 0x28 the sector count, 0x30 the MFT's cluster and 0x40 the file record size. The
  // other cases leave the boot sector as it is and cut the image or overwrite MFT records 0 and 6.
  const std::vector<Damage> table = {
      {"bytes per sector 300", "bytes per sector", [](V& v) { platform::WriteLe<std::uint16_t>(v.Bytes.data(), 11, 300); }},
      {"sectors per cluster 3", "power of two", [](V& v) { v.Bytes[13] = 3; }},
      {"sectors per cluster 0xF0", "sectors per cluster", [](V& v) { v.Bytes[13] = 0xF0; }},
      {"volume longer than the image", "larger than its volume",
       [](V& v) { platform::WriteLe<std::uint64_t>(v.Bytes.data(), 0x28, 1ull << 40); }},
      {"MFT beyond the volume", "beyond the volume",
       [](V& v) { platform::WriteLe<std::uint64_t>(v.Bytes.data(), 0x30, 1ull << 30); }},
      {"no file record size", "file record size", [](V& v) { v.Bytes[0x40] = 0; }},
      {"image cut short", "larger than its volume", [](V& v) { v.Bytes.resize(v.Bytes.size() / 2); }},
      {"$MFT record wiped", "damaged", [](V& v) { std::fill_n(v.Bytes.begin() + RecordOffset(v, 0), 1024, 0xEE); }},
      {"$Bitmap record wiped", "damaged", [](V& v) { std::fill_n(v.Bytes.begin() + RecordOffset(v, 6), 1024, 0); }},
      {"$Bitmap's runs cut", "damaged",
       [](V& v) {
         // The run list of $Bitmap's $DATA: lengths and offsets overwritten with noise.
         const std::uint64_t record = RecordOffset(v, 6);
         // The range ends before 0x1FE, where the record's first sector keeps its update sequence
         // bytes, so those stay intact and the damage lies in the attributes themselves.
         for (std::uint64_t at = record + 0x100; at < record + 0x1F0; ++at) v.Bytes[at] = 0x7F;
       }},
  };
  for (const auto& damage : table) {
    SCOPED_TRACE(damage.Name);
    auto volume = MadeVolume();
    ASSERT_FALSE(volume.Bytes.empty());
    damage.Apply(volume);
    // Reset for each case, since the error left by the one before would pass the check below.
    platform::SetLastError(platform::ERROR_SUCCESS);
    std::string why;
    EXPECT_EQ(OpenNtfsBitmap(volume.Reader(), volume.Size(), why), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_CORRUPT);
    EXPECT_NE(why.find(damage.Reason), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

TEST(NtfsDamage, AReadErrorKeepsTheReadsErrorAndOtherContentSaysNothing) {
  if (!NtfsToolsPresent()) DRVPROBE_SETUP_FAILED("ntfs-3g's tools are missing");
  auto volume = MadeVolume();
  ASSERT_FALSE(volume.Bytes.empty());
  // One unreadable byte inside the $MFT record: the boot sector still reads well, and the failure
  // comes from the read of the record. Its ERROR_CRC must come through and not turn into
  // ERROR_FILE_CORRUPT.
  volume.FailFrom = RecordOffset(volume, 0) + 100;
  volume.FailTo = volume.FailFrom + 1;
  std::string why;
  EXPECT_EQ(OpenNtfsBitmap(volume.Reader(), volume.Size(), why), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_CRC);
  EXPECT_FALSE(why.empty());

  // A volume of zeros is not NTFS at all, which is no damage to report. `why` still holds the text
  // of the failed read, so the call has to empty it itself.
  testsupport::MemoryVolume zeros{std::vector<std::uint8_t>(1 << 20, 0)};
  EXPECT_EQ(OpenNtfsBitmap(zeros.Reader(), zeros.Size(), why), nullptr);
  EXPECT_TRUE(why.empty()) << why;
}

}  // namespace
