// Volume services: the cluster bitmap with paging, NTFS facts, file extents, the refused
// move, and the host directory that must never be left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/little_endian.h"
#include "tests/platform/sim_test_util.h"

namespace {

using namespace platform;
using simtest::Ioctl;

// Packs the 8-byte start position that both the bitmap and the retrieval-pointer requests take as
// input; for the second it is a cluster number within the file.
std::vector<std::uint8_t> Lcn(std::int64_t v) {
  std::vector<std::uint8_t> in(8);
  WriteLe<std::int64_t>(in.data(), 0, v);
  return in;
}

// On C the byte 81 marks clusters 0 and 7, the pair [10, 17] includes both ends, and 96 with count
// 4 ends at 99, so 14 of 100 clusters are used. The extents of frag.bin add up to 10 clusters,
// which matches 40960 bytes at 4096 each; an lcn of -1 is a hole.
constexpr const char* kVolumes = R"({
  "volumes": [
    {"letter": "C", "fileSystem": "NTFS", "totalClusters": 100, "bytesPerCluster": 4096,
     "bitmap": {"bytes": "81", "used": [[10, 17], {"first": 96, "count": 4}]},
     "ntfs": {"mftStartLcn": 10, "mft2StartLcn": 50, "mftZoneStart": 18, "mftZoneEnd": 30, "mftValidDataLength": 16384},
     "files": [
       {"path": "\\a\\frag.bin", "size": 40960, "extents": [{"lcn": 20, "clusters": 3}, {"lcn": -1, "clusters": 2}, {"lcn": 40, "clusters": 5}]},
       {"path": "\\tiny.txt", "size": 10}
     ]},
    {"letter": "D", "fileSystem": "FAT32", "totalClusters": 16, "mounted": false}
  ]})";

TEST(Volumes, BitmapPagesWithMoreData) {
  auto m = simtest::Load(kVolumes);
  auto c = m->CreateFile("\\\\.\\C:", GENERIC_READ, 3, 0);
  ASSERT_TRUE(c);
  // The size query of the volume engine: header and 8 bitmap bytes from cluster 0.
  const auto first = Ioctl(*c, FSCTL_GET_VOLUME_BITMAP, Lcn(0), 24);
  // 24 bytes are a 16-byte header and 8 bitmap bytes, enough for clusters 0 to 63 of 100. The call
  // reports failure although the buffer is filled, so callers must treat ERROR_MORE_DATA as a
  // page, not as an error.
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.error, ERROR_MORE_DATA);
  EXPECT_EQ(first.returned, 24u);
  const auto h = LoadStruct<VolumeBitmapHeader>(first.out);
  // BitmapSize counts the clusters from StartingLcn to the end of the volume, not those that
  // fitted in the buffer.
  EXPECT_EQ(h.StartingLcn.get() + h.BitmapSize.get(), 100);
  EXPECT_EQ(first.out[16], 0x81) << "explicit bytes";
  // The lowest bit is the first cluster of a byte: this one covers 8 to 15, so 10 to 15 set bits 2
  // to 7.
  EXPECT_EQ(first.out[17], 0xFC) << "clusters 10..15";
  EXPECT_EQ(first.out[18], 0x03) << "clusters 16, 17";

  // A start inside a byte is rounded down to the byte; the rest fits and succeeds.
  const auto rest = Ioctl(*c, FSCTL_GET_VOLUME_BITMAP, Lcn(90), 64);
  ASSERT_TRUE(rest.ok);
  const auto rh = LoadStruct<VolumeBitmapHeader>(rest.out);
  // 90 lies in the byte that starts at 88, and from there 12 clusters remain, which need 2 bitmap
  // bytes. A caller must place the bits by the returned start, not by the one it asked for.
  EXPECT_EQ(rh.StartingLcn.get(), 88);
  EXPECT_EQ(rh.BitmapSize.get(), 12);
  EXPECT_EQ(rest.returned, 16u + 2);
  EXPECT_EQ(rest.out[16], 0x00);
  EXPECT_EQ(rest.out[17], 0x0F) << "clusters 96..99, nothing past the end";

  // The last cluster is 99, so 100 is the first start out of range. A missing start is refused the
  // same way, and 8 bytes cannot even hold the header.
  EXPECT_EQ(Ioctl(*c, FSCTL_GET_VOLUME_BITMAP, Lcn(100), 64).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Ioctl(*c, FSCTL_GET_VOLUME_BITMAP, {}, 64).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Ioctl(*c, FSCTL_GET_VOLUME_BITMAP, Lcn(0), 8).error, ERROR_INSUFFICIENT_BUFFER);

  DiskFreeSpace space;
  ASSERT_TRUE(m->GetDiskFreeSpaceEx("C:\\", space));
  EXPECT_EQ(space.TotalBytes, 100u * 4096);
  EXPECT_EQ(space.TotalFreeBytes, (100u - 2 - 8 - 4) * 4096) << "free space follows the bitmap";
}

TEST(Volumes, NtfsDataMountedAndMoveRefused) {
  auto m = simtest::Load(kVolumes);
  auto c = m->CreateFile("\\\\.\\C:", GENERIC_READ, 3, 0);
  auto d = m->CreateFile("\\\\.\\D:", GENERIC_READ, 3, 0);
  ASSERT_TRUE(c && d);
  const auto n = Ioctl(*c, FSCTL_GET_NTFS_VOLUME_DATA, {}, 96);
  ASSERT_TRUE(n.ok);
  const auto data = LoadStruct<NtfsVolumeData>(n.out);
  EXPECT_EQ(data.TotalClusters.get(), 100);
  EXPECT_EQ(data.BytesPerCluster.get(), 4096u);
  EXPECT_EQ(data.MftStartLcn.get(), 10);
  EXPECT_EQ(data.Mft2StartLcn.get(), 50);
  EXPECT_EQ(data.MftZoneStart.get(), 18);
  EXPECT_EQ(data.MftZoneEnd.get(), 30);
  EXPECT_EQ(data.MftValidDataLength.get(), 16384);
  EXPECT_TRUE(Ioctl(*c, FSCTL_IS_VOLUME_MOUNTED, {}, 0).ok);
  // D is declared as not mounted and as FAT32, so it has no NTFS facts to give.
  EXPECT_FALSE(Ioctl(*d, FSCTL_IS_VOLUME_MOUNTED, {}, 0).ok);
  EXPECT_FALSE(Ioctl(*d, FSCTL_GET_NTFS_VOLUME_DATA, {}, 96).ok);

  // The move is refused with an error, but the attempt still lands in the request log. back()
  // finds it because no other control request follows on this machine.
  MoveFileData move{};
  move.ClusterCount = 1;
  std::vector<std::uint8_t> in(sizeof move);
  StoreStruct(std::span<std::uint8_t>(in), move);
  const auto r = Ioctl(*c, FSCTL_MOVE_FILE, in, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(m->Requests().back().code, FSCTL_MOVE_FILE) << "refused, but recorded";
}

TEST(Volumes, RetrievalPointersPageThroughExtents) {
  auto m = simtest::Load(kVolumes);
  auto f = m->CreateFile("c:\\A\\FRAG.BIN", GENERIC_READ, 7, 0);
  ASSERT_TRUE(f) << "file paths compare without case";
  const auto all = Ioctl(*f, FSCTL_GET_RETRIEVAL_POINTERS, Lcn(0), 1616);
  ASSERT_TRUE(all.ok);
  // The answer holds the extent count at byte 0, the first VCN at byte 8 and, from byte 16,
  // extents of 16 bytes each; the second extent is therefore at 32.
  EXPECT_EQ(ReadLe<std::uint32_t>(all.out.data(), 0), 3u);
  EXPECT_EQ(ReadLe<std::int64_t>(all.out.data(), 8), 0);
  const auto e2 = LoadStruct<RetrievalExtent>(all.out, 16 + 16);
  // NextVcn is the first cluster after the extent: 3 clusters and then 2 give 5. An extent's
  // length is found by subtracting the previous NextVcn, or the starting VCN for the first.
  EXPECT_EQ(e2.NextVcn.get(), 5);
  EXPECT_EQ(e2.Lcn.get(), -1) << "a hole";

  // There is room for two of the three extents. The count is the number returned, not the total,
  // and the next page is asked for from the last NextVcn.
  const auto page = Ioctl(*f, FSCTL_GET_RETRIEVAL_POINTERS, Lcn(0), 16 + 2 * 16);
  EXPECT_FALSE(page.ok);
  EXPECT_EQ(page.error, ERROR_MORE_DATA);
  EXPECT_EQ(ReadLe<std::uint32_t>(page.out.data(), 0), 2u);
  // Cluster 6 lies inside the third extent, which covers 5 to 9. That extent is returned whole, so
  // the answer starts before the position asked for.
  const auto next = Ioctl(*f, FSCTL_GET_RETRIEVAL_POINTERS, Lcn(6), 1616);
  ASSERT_TRUE(next.ok);
  EXPECT_EQ(ReadLe<std::uint32_t>(next.out.data(), 0), 1u);
  EXPECT_EQ(ReadLe<std::int64_t>(next.out.data(), 8), 5) << "the answer starts at its extent's first VCN";
  EXPECT_EQ(LoadStruct<RetrievalExtent>(next.out, 16).Lcn.get(), 40);
  // The file has clusters 0 to 9, so 10 is the first position past its end.
  EXPECT_EQ(Ioctl(*f, FSCTL_GET_RETRIEVAL_POINTERS, Lcn(10), 1616).error, 38u) << "ERROR_HANDLE_EOF";

  auto tiny = m->CreateFile("C:\\tiny.txt", GENERIC_READ, 7, 0);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(Ioctl(*tiny, FSCTL_GET_RETRIEVAL_POINTERS, Lcn(0), 1616).error, 38u) << "a resident file has no extents";
  std::vector<std::uint8_t> buf(64, 0xAA);
  std::uint32_t got = 0;
  // A read from a file, unlike one from a disk, need not be a multiple of 512 and stops at the
  // declared size.
  ASSERT_TRUE(tiny->ReadFile(buf, got));
  EXPECT_EQ(got, 10u);

  // Directory "a" is not declared; it exists because a file path runs through it. The root has no
  // "." and ".." entries, while a subdirectory starts with both.
  const auto root = m->ListDirectory("C:\\");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 2u);
  EXPECT_EQ((*root)[0].FileName, "tiny.txt");
  EXPECT_EQ((*root)[1].FileName, "a");
  EXPECT_TRUE((*root)[1].Attributes & FILE_ATTRIBUTE_DIRECTORY);
  const auto sub = m->ListDirectory("C:\\a");
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->size(), 3u);
  EXPECT_EQ((*sub)[0].FileName, ".");
  EXPECT_EQ((*sub)[1].FileName, "..");
  EXPECT_EQ((*sub)[2].Size, 40960u);
  EXPECT_FALSE(m->ListDirectory("C:\\nowhere"));
}

// Sets up a real directory tree with a volume X rooted at "root" and a secret file beside that
// root. Two links lead out of the root and one stays inside, so the tests can tell refusing links
// from refusing escapes.
class HostDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    base = std::filesystem::temp_directory_path() / ("sim_host_" + std::to_string(::getpid()));
    // Clears what an aborted run may have left, since creating a link fails when its name exists.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "root" / "docs");
    std::filesystem::create_directories(base / "outside");
    std::ofstream(base / "root" / "docs" / "report.txt") << "hello";
    std::ofstream(base / "outside" / "secret.txt") << "secret";
    std::filesystem::create_directory_symlink(base / "outside", base / "root" / "escape");
    std::filesystem::create_symlink(base / "outside" / "secret.txt", base / "root" / "docs" / "link.txt");
    std::filesystem::create_symlink(base / "root" / "docs" / "report.txt", base / "root" / "inside.txt");
    // The path is put into the JSON as it is, so it must contain no quote or backslash.
    const std::string json = R"({"volumes": [{"letter": "X", "fileSystem": "NTFS", "totalClusters": 8, "hostDirectory": ")" +
                             (base / "root").string() + R"("}]})";
    machine = simtest::Load(json);
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  std::filesystem::path base;
  std::unique_ptr<sim::SimMachine> machine;
};

TEST_F(HostDirectory, OpensAndListsInsideReadOnly) {
  // Asking for write access as well does not make the open fail.
  auto f = machine->CreateFile("X:\\docs\\report.txt", GENERIC_READ | GENERIC_WRITE, 3, 0);
  ASSERT_TRUE(f);
  std::vector<std::uint8_t> buf(100);
  std::uint32_t got = 0;
  ASSERT_TRUE(f->ReadFile(buf, got));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + got), "hello");
  EXPECT_TRUE(machine->CreateFile("X:\\inside.txt", GENERIC_READ, 3, 0)) << "a link that stays inside is followed";
  EXPECT_TRUE(machine->CreateFile("X:\\docs\\.\\report.txt", GENERIC_READ, 3, 0));

  const auto list = machine->ListDirectory("X:\\docs");
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.FileName);
  // The order is part of the check. link.txt is listed although opening it is refused, because its
  // target lies outside.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "link.txt", "report.txt"}));
  EXPECT_TRUE((*list)[2].Attributes & 0x400) << "links carry the reparse-point attribute";
  EXPECT_EQ((*list)[3].Size, 5u);
}

TEST_F(HostDirectory, NeverLeavesTheHostDirectory) {
  // The routes out are parent steps from the root, parent steps after a real directory, the same
  // with forward slashes, a linked directory and a linked file. The target exists in each case, so
  // a path followed too far would open and fail the test.
  const char* escapes[] = {
      "X:\\..\\outside\\secret.txt", "X:\\docs\\..\\..\\outside\\secret.txt", "X:/../outside/secret.txt",
      "X:\\escape\\secret.txt",      "X:\\docs\\link.txt",
  };
  for (const char* path : escapes) {
    EXPECT_FALSE(machine->CreateFile(path, GENERIC_READ, 3, 0)) << path;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << path;
  }
  EXPECT_FALSE(machine->ListDirectory("X:\\escape"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(machine->ListDirectory("X:\\..\\outside"));
  // A missing name inside the root gives "not found", which shows that the refusals above come
  // from the boundary and not from a failed lookup.
  EXPECT_FALSE(machine->CreateFile("X:\\docs\\missing.txt", GENERIC_READ, 3, 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
