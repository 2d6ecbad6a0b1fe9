// The volume bitmap of ext file systems as the volume handle answers it: agreement with
// dumpe2fs, the Windows paging rules, the root-less child reader against the in-process
// one, damaged and bitmap-less file systems. Images are plain files (the reader takes any
// descriptor); one test goes through a letter of the Linux machine on a loop device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <regex>
#include <sstream>

#include "platform/backend.h"
#include "platform/layouts.h"
#include "platform/linux/device_file.h"
#include "platform/linux/volume_bitmap_source.h"
#include "platform/linux/volume_file.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

using namespace platform;
using namespace platform::linux_backend;
using testsupport::Shell;
using testsupport::TempDir;

namespace {

// A handle whose device answers nothing: the volume requests under test never reach it.
class NoDevice final : public File {
 public:
  bool SetFilePointer(std::int64_t) override { return false; }
  bool ReadFile(std::span<std::uint8_t>, std::uint32_t&) override { return false; }
  bool DeviceIoControl(std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t>, std::uint32_t&) override {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
};

std::unique_ptr<VolumeFile> VolumeOnImage(const std::string& image, MetadataIsolation isolation) {
  VolumeFile::Parts parts;
  parts.Device = std::make_unique<NoDevice>();
  parts.Metadata = UniqueFd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  parts.IsMounted = [] { return true; };
  parts.Isolation = isolation;
  return std::make_unique<VolumeFile>(std::move(parts));
}

struct BitmapReply {
  bool Ok = false;
  std::uint32_t Error = 0;
  std::uint32_t Returned = 0;
  VolumeBitmapHeader Header{};
  std::vector<std::uint8_t> Bits;
};

BitmapReply AskBitmap(File& volume, std::int64_t from, std::size_t outBytes) {
  lei64 start;
  start = from;
  std::vector<std::uint8_t> out(outBytes, 0xAA);
  BitmapReply r;
  r.Ok = volume.DeviceIoControl(FSCTL_GET_VOLUME_BITMAP, std::span(start.bytes), out, r.Returned);
  r.Error = r.Ok ? 0 : GetLastError();
  if (out.size() >= sizeof(VolumeBitmapHeader)) r.Header = LoadStruct<VolumeBitmapHeader>(out);
  if (r.Returned >= sizeof(VolumeBitmapHeader)) r.Bits.assign(out.begin() + 16, out.begin() + r.Returned);
  return r;
}

std::uint64_t CountBits(const std::vector<std::uint8_t>& bits, std::uint64_t clusters) {
  std::uint64_t n = 0;
  for (std::uint64_t c = 0; c < clusters; ++c) n += (bits[c / 8] >> (c % 8)) & 1;
  return n;
}

std::uint64_t DumpField(const std::string& text, const std::string& field) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(field + ":\\s+(\\d+)"))) return 0;
  return std::stoull(m[1]);
}

class ExtImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v mkfs.ext4 && command -v dumpe2fs && command -v debugfs").Status != 0)
      DRVPROBE_SETUP_FAILED("e2fsprogs is not installed");
    image_ = dir_.Path() + "/ext4.img";
    ASSERT_EQ(Shell("truncate -s 40M " + image_ + " && mkfs.ext4 -q -b 4096 -E lazy_itable_init=0 " + image_).Status, 0);
    // Files written without mounting (debugfs), so no kernel is needed: a few MiB in use.
    ASSERT_EQ(Shell("head -c 3000000 /dev/urandom > " + dir_.Path() + "/blob && debugfs -w -R 'write " + dir_.Path() +
                    "/blob blob' " + image_).Status, 0);
  }
  TempDir dir_;
  std::string image_;
};

// dumpe2fs counts blocks from the group descriptors' free counts as the superblock sums
// them; with 4 KiB blocks the bitmap starts at block 0, so every block is in both counts and
// they agree exactly. (With 1 KiB blocks block 0, the boot block, lies before the bitmap:
// the map shows it in use while dumpe2fs counts it in neither sum.)
TEST_F(ExtImage, UsedClustersAgreeWithDumpe2fs) {
  auto volume = VolumeOnImage(image_, MetadataIsolation::Auto);
  const auto whole = AskBitmap(*volume, 0, 16 + (10 << 20));
  ASSERT_TRUE(whole.Ok) << whole.Error << " " << volume->FailureText();
  const std::string dump = Shell("dumpe2fs -h " + image_ + " 2>/dev/null").Output;
  const std::uint64_t blocks = DumpField(dump, "Block count");
  ASSERT_GT(blocks, 0u);
  EXPECT_EQ(whole.Header.StartingLcn.get(), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(whole.Header.BitmapSize.get()), blocks);
  EXPECT_EQ(whole.Returned, 16 + (blocks + 7) / 8);
  EXPECT_EQ(CountBits(whole.Bits, blocks), blocks - DumpField(dump, "Free blocks"));
  // Our file is where debugfs says it is.
  const std::string stat = Shell("debugfs -R 'blocks blob' " + image_ + " 2>/dev/null").Output;
  std::istringstream words(stat);
  std::string word;
  int seen = 0;
  while (words >> word) {
    if (word.find_first_not_of("0123456789") != std::string::npos) continue;  // debugfs's banner
    const std::uint64_t block = std::stoull(word);
    ++seen;
    EXPECT_TRUE((whole.Bits[block / 8] >> (block % 8)) & 1) << "block " << block;
  }
  EXPECT_GT(seen, 700);
  // The pointer base of ext is the volume's start.
  RetrievalPointerBase base{};
  base.FileAreaOffset = 99;
  ASSERT_TRUE(QueryLayout(*volume, FSCTL_GET_RETRIEVAL_POINTER_BASE, base));
  EXPECT_EQ(base.FileAreaOffset.get(), 0);
  NtfsVolumeData ntfs{};
  EXPECT_FALSE(QueryLayout(*volume, FSCTL_GET_NTFS_VOLUME_DATA, ntfs));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ExtImage, PagesFollowTheWindowsRules) {
  auto volume = VolumeOnImage(image_, MetadataIsolation::Auto);
  const auto whole = AskBitmap(*volume, 0, 16 + (1 << 20));
  ASSERT_TRUE(whole.Ok);
  const std::int64_t total = whole.Header.BitmapSize.get();

  // A start inside a byte of bits is rounded down to the byte's first cluster.
  const auto from13 = AskBitmap(*volume, 13, 16 + (1 << 20));
  ASSERT_TRUE(from13.Ok);
  EXPECT_EQ(from13.Header.StartingLcn.get(), 8);
  EXPECT_EQ(from13.Header.BitmapSize.get(), total - 8);
  EXPECT_TRUE(std::equal(from13.Bits.begin(), from13.Bits.end(), whole.Bits.begin() + 1));

  // A buffer too small for the rest: as much as fits and ERROR_MORE_DATA.
  const auto tiny = AskBitmap(*volume, 16, 16 + 3);
  EXPECT_FALSE(tiny.Ok);
  EXPECT_EQ(tiny.Error, ERROR_MORE_DATA);
  EXPECT_EQ(tiny.Returned, 19u);
  EXPECT_EQ(tiny.Header.StartingLcn.get(), 16);
  EXPECT_EQ(tiny.Header.BitmapSize.get(), total - 16);
  EXPECT_TRUE(std::equal(tiny.Bits.begin(), tiny.Bits.end(), whole.Bits.begin() + 2));

  // The last byte: clusters past the end read 0.
  const std::int64_t lastByte = (total - 1) / 8 * 8;
  const auto tail = AskBitmap(*volume, lastByte, 16 + 8);
  ASSERT_TRUE(tail.Ok);
  EXPECT_EQ(tail.Returned, 17u);
  if ((total - lastByte) < 8) {
    EXPECT_EQ(tail.Bits[0] >> (total - lastByte), 0);
  }

  struct Case {
    std::int64_t From;
    std::size_t Out;
    std::uint32_t Error;
  };
  for (const Case c : {Case{total, 64, ERROR_INVALID_PARAMETER}, Case{total + 100, 64, ERROR_INVALID_PARAMETER},
                       Case{-8, 64, ERROR_INVALID_PARAMETER}, Case{0, 15, ERROR_INSUFFICIENT_BUFFER}}) {
    const auto r = AskBitmap(*volume, c.From, c.Out);
    EXPECT_FALSE(r.Ok) << c.From;
    EXPECT_EQ(r.Error, c.Error) << c.From;
  }
  std::uint8_t out[64];
  std::uint32_t returned = 0;
  std::uint8_t shortInput[4] = {};
  EXPECT_FALSE(volume->DeviceIoControl(FSCTL_GET_VOLUME_BITMAP, shortInput, out, returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Nothing here moves a cluster.
  MoveFileData move{};
  EXPECT_FALSE(volume->DeviceIoControl(FSCTL_MOVE_FILE, std::span(reinterpret_cast<const std::uint8_t*>(&move), sizeof move),
                                       {}, returned));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The reader as root's child (no rights left) gives the same geometry and bits as the
// reader in this process.
TEST_F(ExtImage, ChildReaderAgreesWithInProcessReader) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("the child reader gives up root: needs root");
  const UniqueFd fd(::open(image_.c_str(), O_RDONLY | O_CLOEXEC));
  const auto bytes = static_cast<std::uint64_t>(::lseek(fd.Get(), 0, SEEK_END));
  std::string why;
  auto here = OpenVolumeBitmap(fd.Get(), bytes, MetadataIsolation::InProcess, why);
  ASSERT_NE(here, nullptr) << why;
  auto child = OpenVolumeBitmap(fd.Get(), bytes, MetadataIsolation::Child, why);
  ASSERT_NE(child, nullptr) << why;
  EXPECT_EQ(child->Geometry().TotalClusters, here->Geometry().TotalClusters);
  EXPECT_EQ(child->Geometry().BytesPerCluster, here->Geometry().BytesPerCluster);
  EXPECT_EQ(child->Geometry().FileSystem, here->Geometry().FileSystem);
  // Pages larger than one request to the child, from a start that is not page-aligned.
  std::vector<std::uint8_t> a(kBitmapPageBytes + 3000), b(kBitmapPageBytes + 3000, 0x55);
  ASSERT_TRUE(here->Read(8, a, why)) << why;
  ASSERT_TRUE(child->Read(8, b, why)) << why;
  EXPECT_EQ(a, b);
  EXPECT_GT(std::count_if(a.begin(), a.end(), [](std::uint8_t x) { return x != 0; }), 10);
}

TEST(ExtDamage, CorruptSuperblocksGiveAClearErrorNotACrash) {
  if (Shell("command -v mkfs.ext4").Status != 0) DRVPROBE_SETUP_FAILED("e2fsprogs is not installed");
  TempDir dir;
  const std::string image = dir.Path() + "/bad.img";
  struct Damage {
    const char* What;
    std::uint64_t Offset;
    std::vector<std::uint8_t> Bytes;
  };
  // Superblock at 1024: blocks count (4), log block size (24), blocks per group (32).
  const Damage damages[] = {
      {"block count far beyond the volume", 1024 + 4, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"impossible block size", 1024 + 24, {40, 0, 0, 0}},
      {"no blocks per group", 1024 + 32, {0, 0, 0, 0}},
  };
  for (const auto& d : damages) {
    ASSERT_EQ(Shell("rm -f " + image + " && truncate -s 8M " + image + " && mkfs.ext4 -q " + image).Status, 0);
    testsupport::WriteAt(image, d.Offset, d.Bytes);
    for (const auto isolation : {MetadataIsolation::InProcess, MetadataIsolation::Auto}) {
      auto volume = VolumeOnImage(image, isolation);
      const auto r = AskBitmap(*volume, 0, 4096);
      EXPECT_FALSE(r.Ok) << d.What;
      EXPECT_NE(r.Error, ERROR_INVALID_FUNCTION) << d.What;  // it is ext, and damaged
      EXPECT_FALSE(volume->FailureText().empty()) << d.What;
      EXPECT_EQ(volume->FailureText().find('\n'), std::string::npos);
    }
  }
}

// File systems without a bitmap reader answer "invalid function" at once.
TEST(NoBitmapSource, BtrfsAndSquashfsAreNotMapped) {
  TempDir dir;
  int made = 0;
  struct Kind {
    const char* Tool;
    std::string Make;
  };
  const Kind kinds[] = {
      {"mkfs.btrfs", "truncate -s 128M " + dir.Path() + "/fs.img && mkfs.btrfs -q " + dir.Path() + "/fs.img"},
      {"mksquashfs", "mkdir -p " + dir.Path() + "/src && echo x > " + dir.Path() + "/src/f && mksquashfs " +
                         dir.Path() + "/src " + dir.Path() + "/fs.img -quiet -noappend"},
  };
  for (const auto& k : kinds) {
    if (Shell(std::string("command -v ") + k.Tool).Status != 0) continue;
    ASSERT_EQ(Shell("rm -f " + dir.Path() + "/fs.img && " + k.Make).Status, 0) << k.Tool;
    ++made;
    auto volume = VolumeOnImage(dir.Path() + "/fs.img", MetadataIsolation::Auto);
    const auto r = AskBitmap(*volume, 0, 4096);
    EXPECT_FALSE(r.Ok) << k.Tool;
    EXPECT_EQ(r.Error, ERROR_INVALID_FUNCTION) << k.Tool;
    EXPECT_TRUE(volume->FailureText().empty()) << k.Tool;
    RetrievalPointerBase base{};
    EXPECT_TRUE(QueryLayout(*volume, FSCTL_GET_RETRIEVAL_POINTER_BASE, base)) << k.Tool;
  }
  if (made == 0) DRVPROBE_SETUP_FAILED("neither mkfs.btrfs nor mksquashfs is installed");
}

// Through a letter of the Linux machine: the volume handle of a mounted loop volume.
TEST(LetterVolume, MountedExtVolumeAnswersTheMapRequests) {
  if (auto why = testsupport::LoopDevicesUnavailable()) DRVPROBE_SETUP_FAILED(*why);
  TempDir dir;
  const std::string image = dir.Path() + "/whole.img";
  ASSERT_EQ(Shell("truncate -s 32M " + image + " && mkfs.ext4 -q -b 4096 " + image).Status, 0);
  testsupport::LoopDevice loop(image, 512, false);
  if (loop.Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop.Error());
  auto machine = MakeLinuxMachine();
  char letter = 0;
  const std::uint32_t mask = machine->GetLogicalDrives();
  for (int i = 0; i < 26 && letter == 0; ++i) {
    if ((mask >> i & 1) == 0) continue;
    auto v = machine->CreateFile(VolumePathOf(static_cast<char>('A' + i)), GENERIC_READ, 3, 0);
    auto* volume = dynamic_cast<VolumeFile*>(v.get());
    auto* device = volume ? dynamic_cast<DeviceFile*>(&volume->Device()) : nullptr;
    if (device != nullptr && device->Target().DevNode == loop.Node()) letter = static_cast<char>('A' + i);
  }
  ASSERT_NE(letter, 0) << "no letter for " << loop.Node();
  auto volume = machine->CreateFile(VolumePathOf(letter), GENERIC_READ, 3, 0);
  ASSERT_NE(volume, nullptr);
  std::uint32_t returned = 0;
  EXPECT_FALSE(volume->DeviceIoControl(FSCTL_IS_VOLUME_MOUNTED, {}, {}, returned));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  testsupport::Mount mount(loop.Node(), dir.Path() + "/m");
  ASSERT_TRUE(mount.Ok());
  EXPECT_TRUE(volume->DeviceIoControl(FSCTL_IS_VOLUME_MOUNTED, {}, {}, returned));
  const auto head = AskBitmap(*volume, 0, 24);
  EXPECT_FALSE(head.Ok);
  EXPECT_EQ(head.Error, ERROR_MORE_DATA);
  EXPECT_EQ(head.Header.BitmapSize.get(), 8192);  // 32 MiB of 4 KiB blocks
  EXPECT_EQ(head.Bits[0] & 1, 1);                 // the superblock's block
  DiskClusterInfo clusters;
  ASSERT_TRUE(machine->GetDiskFreeSpace(RootOf(letter), clusters));
  EXPECT_EQ(clusters.SectorsPerCluster, 8u);
  EXPECT_EQ(clusters.BytesPerSector, 512u);
  // statfs leaves out the file system's own overhead (inode tables, journal).
  EXPECT_LE(clusters.TotalNumberOfClusters, 8192u);
  EXPECT_GT(clusters.TotalNumberOfClusters, 6000u);
  EXPECT_LE(clusters.NumberOfFreeClusters, clusters.TotalNumberOfClusters);
  // Devices and their other requests are answered as before.
  StorageDeviceNumber number{};
  EXPECT_TRUE(QueryLayout(*volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, number));
}

}  // namespace
