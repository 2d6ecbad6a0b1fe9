// The exFAT allocation bitmap against volumes made by mkfs.exfat and filled through the
// FUSE exFAT driver: the used clusters agree with dump.exfat; a bitmap kept in a FAT chain
// of pieces reads the same as a contiguous one; damage gives a one-line reason.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/allocation_bitmap.h"
#include "platform/linux/exfat_bitmap.h"
#include "tests/linux/fs_image.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

using namespace platform::linux_backend;
using testsupport::Shell;

namespace {

bool ExfatToolsPresent() { return Shell("command -v mkfs.exfat && command -v dump.exfat").Status == 0; }

// Returns the first capture group of the first match. Without a match the result is UINT64_MAX, so
// a printout in another wording makes the comparison fail instead of passing as a believable
// number such as 0.
std::uint64_t Number(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return UINT64_MAX;
  return std::stoull(m[1].str());
}

TEST(ExfatVolume, UsedClustersAgreeWithDumpExfat) {
  if (!ExfatToolsPresent()) DRVPROBE_SETUP_FAILED("exfatprogs is missing");
  if (auto why = testsupport::LoopDevicesUnavailable()) DRVPROBE_SETUP_FAILED(*why);
  if (Shell("command -v mount.exfat-fuse").Status != 0) DRVPROBE_SETUP_FAILED("exfat-fuse is missing");
  testsupport::TempDir dir;
  const std::string d = dir.Path();
  const std::string img = d + "/exfat.img";
  ASSERT_EQ(Shell("truncate -s 64M " + img + " && mkfs.exfat -c 4096 " + img).Status, 0);
  {
    // The image is the bare volume without a partition table, hence no partitions. The mount is
    // declared after the loop device and so is destroyed before it; both are gone before the image
    // file is read below.
    testsupport::LoopDevice loop(img, testsupport::LoopOptions{.AddPartitions = false});
    if (loop.Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop.Error());
    testsupport::Mount mount(loop.Node(), d + "/mnt", "", "exfat-fuse");
    if (!mount.Ok()) DRVPROBE_SETUP_FAILED("the FUSE exFAT driver did not mount the volume");
    // a's hole is taken by c, which goes on past b; the folder and the big file follow.
    ASSERT_EQ(Shell("cd " + d + "/mnt && head -c 20000 /dev/urandom >a && head -c 30000 /dev/urandom >b && rm a && "
                    "head -c 90000 /dev/urandom >c && mkdir sub && head -c 5000000 /dev/zero >sub/big && sync")
                  .Status,
              0);
  }
  const auto dump = Shell("dump.exfat " + img);
  auto volume = testsupport::MemoryVolume::FromFile(img);
  std::string why;
  auto bitmap = OpenExfatBitmap(volume.Reader(), volume.Size(), why);
  ASSERT_NE(bitmap, nullptr) << why;
  const auto& g = bitmap->Geometry();
  EXPECT_EQ(g.FileSystem, "exFAT");
  EXPECT_EQ(g.TotalClusters, Number(dump.Output, R"(Total Clusters:\s+(\d+))")) << dump.Output;
  EXPECT_EQ(g.BytesPerCluster, Number(dump.Output, R"(Cluster size:\s+(\d+))")) << dump.Output;
  // dump.exfat prints this offset in sectors of 512 bytes here. The first bit of the bitmap stands
  // for cluster 2, which lies at the very start of the heap, so the two offsets must be equal.
  EXPECT_EQ(g.ClusterZeroOffset, 512 * Number(dump.Output, R"(Cluster Heap Offset \(sector offset\):\s+(\d+))"));
  *volume.BytesRead = 0;
  const auto bits = testsupport::WholeBitmap(*bitmap);
  ASSERT_FALSE(bits.empty());
  // dump.exfat counts the same bitmap: the bitmap itself, the up-case table, the folders
  // and the files.
  EXPECT_EQ(testsupport::CountUsed(bits),
            g.TotalClusters - Number(dump.Output, R"(Free Clusters:\s+(\d+))")) << dump.Output;
  // A lower bound that does not depend on dump.exfat: 5000000 / 4096 is 1220 whole clusters, and
  // the big file alone takes 1221.
  EXPECT_GT(testsupport::CountUsed(bits), 5000000u / 4096);
  // The counter was cleared after opening, so a second look at the boot sector, the directory or
  // the FAT while reading the bits would show here.
  EXPECT_EQ(*volume.BytesRead, bits.size());  // the bitmap once, nothing else
  EXPECT_EQ(testsupport::WholeBitmap(*bitmap, 5), bits);
}

// A new volume in memory, with the places of its parts, for changes made byte by byte.
struct Made {
  testsupport::MemoryVolume Volume;
  // Boot and Entry are copies taken from the undamaged image. Later writes to Volume.Bytes do not
  // change them, so the offsets worked out from them keep pointing at the original places.
  ExfatBootSector Boot{};
  std::uint64_t BytesPerCluster = 0;
  // Stays 0 when mkfs.exfat failed or no such entry was found. Offset 0 is the boot sector and
  // can't be a directory entry, so the tests check for 0 before they change anything.
  std::uint64_t EntryOffset = 0;  // the bitmap's directory entry
  ExfatBitmapEntry Entry{};

  // Cluster numbers start at 2, so cluster 2 is at the heap's first byte and, with 512-byte
  // clusters, cluster 5 is 1536 bytes further on. A number below 2 would wrap around. Widening
  // before the shift keeps large sector offsets from overflowing 32 bits.
  [[nodiscard]] std::uint64_t ClusterOffset(std::uint64_t cluster) const {
    return (std::uint64_t{Boot.ClusterHeapOffset} << Boot.BytesPerSectorShift) + (cluster - 2) * BytesPerCluster;
  }
  // The FAT is indexed by the cluster number itself, without taking off 2: the 4-byte entry of
  // cluster 5 starts at byte 20 of the table.
  [[nodiscard]] std::uint64_t FatEntryOffset(std::uint64_t cluster) const {
    return (std::uint64_t{Boot.FatOffset} << Boot.BytesPerSectorShift) + 4 * cluster;
  }
  void SetFat(std::uint64_t cluster, std::uint32_t next) {
    platform::WriteLe<std::uint32_t>(Volume.Bytes.data(), FatEntryOffset(cluster), next);
  }
};

// mkfs.exfat runs once and its image is kept; each call hands out a fresh copy, so one test's
// changes can't reach the next. If formatting fails, an empty Made comes back and the next call
// tries again.
Made MadeVolume() {
  static std::vector<std::uint8_t> image;
  if (image.empty()) {
    testsupport::TempDir dir;
    const std::string img = dir.Path() + "/exfat.img";
    // Small clusters make the bitmap span several of them: 16 MiB holds at most 32768 clusters of
    // 512 bytes, so the bitmap is at most 4096 bytes, or eight clusters.
    if (Shell("truncate -s 16M " + img + " && mkfs.exfat -c 512 " + img).Status != 0) return {};
    image = testsupport::MemoryVolume::FromFile(img).Bytes;
  }
  Made m;
  m.Volume.Bytes = image;
  m.Boot = platform::LoadStruct<ExfatBootSector>(image);
  m.BytesPerCluster = std::uint64_t{1} << (m.Boot.BytesPerSectorShift + m.Boot.SectorsPerClusterShift);
  const std::uint64_t root = m.ClusterOffset(m.Boot.FirstClusterOfRootDirectory);
  // Directory entries are 32 bytes long and their first byte is the type; 0x81 is an allocation
  // bitmap entry in use. Only the root directory's first cluster is searched.
  for (std::uint64_t at = root; at < root + m.BytesPerCluster; at += 32) {
    if (image[at] == 0x81) {
      m.EntryOffset = at;
      m.Entry = platform::LoadStruct<ExfatBitmapEntry>(image, at);
      break;
    }
  }
  return m;
}

TEST(ExfatLayouts, ABitmapInPiecesOrWithoutAChainReadsTheSame) {
  if (!ExfatToolsPresent()) DRVPROBE_SETUP_FAILED("exfatprogs is missing");
  Made m = MadeVolume();
  ASSERT_NE(m.EntryOffset, 0u);
  std::string why;
  const auto before = testsupport::WholeBitmap(*OpenExfatBitmap(m.Volume.Reader(), m.Volume.Size(), why));
  ASSERT_FALSE(before.empty()) << why;
  const std::uint64_t first = m.Entry.FirstCluster;
  // Rounded up, since a partly filled last cluster still has to be moved: 3585 bytes in 512-byte
  // clusters give (3585 + 511) / 512 = 8.
  const std::uint64_t count = (m.Entry.DataLength + m.BytesPerCluster - 1) / m.BytesPerCluster;
  ASSERT_GE(count, 4u);  // 512-byte clusters: the bitmap takes several

  // Its clusters moved to two places near the end of the heap, chained through the FAT,
  // and the old place wiped.
  const std::uint64_t last = m.Boot.ClusterCount + 1;
  const std::uint64_t half = count / 2;
  std::vector<std::uint64_t> places;
  // With eight clusters the first four go to last - 100 up to last - 97 and the others to last -
  // 36 up to last - 33, so the chain has one jump that a reader of a single run would miss.
  for (std::uint64_t i = 0; i < count; ++i) places.push_back(i < half ? last - 100 + i : last - 40 + i);
  std::vector<std::uint8_t> content(m.Volume.Bytes.begin() + static_cast<std::ptrdiff_t>(m.ClusterOffset(first)),
                                    m.Volume.Bytes.begin() + static_cast<std::ptrdiff_t>(m.ClusterOffset(first + count)));
  // The content was copied out first. Filling the old place with 0xFF makes a reader that still
  // goes there see every cluster as used, which can't match the reference bits.
  std::fill_n(m.Volume.Bytes.begin() + static_cast<std::ptrdiff_t>(m.ClusterOffset(first)), content.size(), 0xFF);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(i * m.BytesPerCluster), m.BytesPerCluster,
                m.Volume.Bytes.begin() + static_cast<std::ptrdiff_t>(m.ClusterOffset(places[i])));
    // Each entry names the next cluster and the last one holds the end mark 0xFFFFFFFF. The moved
    // bits themselves stay as they were, so the result can be compared with the reading taken
    // before.
    m.SetFat(places[i], i + 1 < count ? static_cast<std::uint32_t>(places[i + 1]) : 0xFFFFFFFFu);
  }
  // Byte 20 of the entry is its first cluster. The length at byte 24 is left alone, as the bitmap
  // has only moved.
  platform::WriteLe<std::uint32_t>(m.Volume.Bytes.data(), m.EntryOffset + 20, static_cast<std::uint32_t>(places[0]));
  auto pieces = OpenExfatBitmap(m.Volume.Reader(), m.Volume.Size(), why);
  ASSERT_NE(pieces, nullptr) << why;
  EXPECT_EQ(testsupport::WholeBitmap(*pieces), before);
  EXPECT_EQ(testsupport::WholeBitmap(*pieces, 7), before);

  // A contiguous bitmap whose first FAT entry is empty is read in one run.
  Made plain = MadeVolume();
  // Both volumes come from the same kept image, so first and count fit this one too. With its FAT
  // entries zero there is no chain to follow, and the extent must come from the first cluster and
  // the length.
  for (std::uint64_t i = 0; i < count; ++i) plain.SetFat(first + i, 0);
  auto contiguous = OpenExfatBitmap(plain.Volume.Reader(), plain.Volume.Size(), why);
  ASSERT_NE(contiguous, nullptr) << why;
  EXPECT_EQ(testsupport::WholeBitmap(*contiguous), before);
}

// Marks every entry of the root directory's first cluster as a deleted file's.
void HideRootEntries(Made& m) {
  const std::uint64_t root = m.ClusterOffset(m.Boot.FirstClusterOfRootDirectory);
  // 0x05 is a file entry, 0x85, with its in-use bit cleared. A type of 0 would mark the end of the
  // directory instead, and the chain would not be followed.
  for (std::uint64_t at = root; at < root + m.BytesPerCluster; at += 32) m.Volume.Bytes[at] = 0x05;
}

struct Damage {
  const char* Name;
  const char* Reason;  // part of the one-line reason
  void (*Apply)(Made&);
};

TEST(ExfatLayouts, DamageIsCorruptWithAReason) {
  if (!ExfatToolsPresent()) DRVPROBE_SETUP_FAILED("exfatprogs is missing");
  // The plain numbers are byte offsets of boot sector fields. Bytes 108 and 109 hold powers of
  // two: 8 means 256-byte sectors, and 17 on top of 512-byte sectors means 1 << (9 + 17), or 64
  // MiB clusters.
  const std::vector<Damage> table = {
      {"bytes per sector 256", "bytes per sector", [](Made& m) { m.Volume.Bytes[108] = 8; }},
      {"64 MiB clusters", "32 MiB", [](Made& m) { m.Volume.Bytes[109] = 17; }},
      {"no FAT", "one or two FATs", [](Made& m) { m.Volume.Bytes[110] = 0; }},
      {"second FAT active, one FAT", "active FAT", [](Made& m) { m.Volume.Bytes[106] = 1; }},
      {"legacy block not empty", "legacy", [](Made& m) { m.Volume.Bytes[20] = 1; }},
      {"volume longer than the image", "larger than its volume",
       [](Made& m) { platform::WriteLe<std::uint64_t>(m.Volume.Bytes.data(), 72, 1ull << 40); }},
      {"FAT in the boot region", "boot region", [](Made& m) { platform::WriteLe<std::uint32_t>(m.Volume.Bytes.data(), 80, 1); }},
      {"FAT too small", "too small", [](Made& m) { platform::WriteLe<std::uint32_t>(m.Volume.Bytes.data(), 84, 1); }},
      {"no clusters", "cluster count", [](Made& m) { platform::WriteLe<std::uint32_t>(m.Volume.Bytes.data(), 92, 0); }},
      {"heap past the end", "cluster heap", [](Made& m) { platform::WriteLe<std::uint32_t>(m.Volume.Bytes.data(), 88, 0x7FFFFFFF); }},
      {"root cluster 1", "root directory", [](Made& m) { platform::WriteLe<std::uint32_t>(m.Volume.Bytes.data(), 96, 1); }},
      // The root directory is read only as far as the bitmap's entry: these two hide the
      // entries of its first cluster so that the chain has to be followed.
      {"root chain loops", "no allocation bitmap",
       [](Made& m) {
         HideRootEntries(m);
         // The cluster names itself as its successor, so the walk must be bounded and end with no
         // bitmap found instead of running forever.
         m.SetFat(m.Boot.FirstClusterOfRootDirectory, m.Boot.FirstClusterOfRootDirectory);
       }},
      {"root chain to a free cluster", "leaves the cluster heap",
       [](Made& m) {
         HideRootEntries(m);
         // 0 marks a free cluster and lies below 2, the first valid number, so it can't continue a
         // chain.
         m.SetFat(m.Boot.FirstClusterOfRootDirectory, 0);
       }},
      {"no bitmap entry", "no allocation bitmap", [](Made& m) { m.Volume.Bytes[m.EntryOffset] = 0x01; }},
      {"bitmap too short", "shorter", [](Made& m) { platform::WriteLe<std::uint64_t>(m.Volume.Bytes.data(), m.EntryOffset + 24, 1); }},
      {"bitmap beyond the heap", "outside the cluster heap",
       [](Made& m) { platform::WriteLe<std::uint32_t>(m.Volume.Bytes.data(), m.EntryOffset + 20, m.Boot.ClusterCount); }},
      {"bitmap chain cut", "leaves the cluster heap", [](Made& m) { m.SetFat(m.Entry.FirstCluster, 1); }},
      {"bitmap chain ends early", "ends too early", [](Made& m) { m.SetFat(m.Entry.FirstCluster, 0xFFFFFFFFu); }},
      {"image cut short", "larger than its volume", [](Made& m) { m.Volume.Bytes.resize(m.Volume.Bytes.size() / 2); }},
  };
  for (const auto& damage : table) {
    SCOPED_TRACE(damage.Name);
    Made m = MadeVolume();
    // After a failed mkfs.exfat the byte vector is empty, and the change applied next would write
    // outside it.
    ASSERT_NE(m.EntryOffset, 0u);
    damage.Apply(m);
    // Cleared for each row, so that the error checked below comes from this call and not from the
    // row before.
    platform::SetLastError(platform::ERROR_SUCCESS);
    std::string why;
    EXPECT_EQ(OpenExfatBitmap(m.Volume.Reader(), m.Volume.Size(), why), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_CORRUPT);
    EXPECT_NE(why.find(damage.Reason), std::string::npos) << why;
  }
}

TEST(ExfatLayouts, AReadErrorInTheBitmapKeepsTheReadsError) {
  if (!ExfatToolsPresent()) DRVPROBE_SETUP_FAILED("exfatprogs is missing");
  Made m = MadeVolume();
  // Byte 700 of the bitmap lies in its second 512-byte cluster, at 700 - 512 = 188. Opening must
  // still succeed, because the bitmap's content is not needed until it is read.
  m.Volume.FailFrom = m.ClusterOffset(m.Entry.FirstCluster) + 700;
  m.Volume.FailTo = m.Volume.FailFrom + 1;
  std::string why;
  auto bitmap = OpenExfatBitmap(m.Volume.Reader(), m.Volume.Size(), why);
  ASSERT_NE(bitmap, nullptr) << why;
  // Larger than the whole bitmap, so this single read has to cross the bad byte.
  std::vector<std::uint8_t> page(65536);
  EXPECT_FALSE(bitmap->Read(0, page, why));
  // The device's error must come through as it is; ERROR_FILE_CORRUPT is for structures that were
  // read but make no sense.
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_CRC);
  EXPECT_NE(why.find("bitmap"), std::string::npos) << why;
  // Not exFAT at all: nothing said.
  testsupport::MemoryVolume zeros{std::vector<std::uint8_t>(1 << 20, 0)};
  // The reason still holds the text of the failed read above, so the call itself has to empty it.
  // A null result with no reason tells a volume of another kind from a damaged exFAT one.
  EXPECT_EQ(OpenExfatBitmap(zeros.Reader(), zeros.Size(), why), nullptr);
  EXPECT_TRUE(why.empty()) << why;
}

}  // namespace
