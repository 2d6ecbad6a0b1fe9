// File extents (FSCTL_GET_RETRIEVAL_POINTERS) from FIEMAP: the run building on its own,
// and real files on a mounted ext4 loop volume against filefrag.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "platform/layouts.h"
#include "platform/linux/file_extents.h"
#include "platform/linux/plain_file.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

using namespace platform;
using namespace platform::linux_backend;
using testsupport::Shell;

namespace platform::linux_backend {
void PrintTo(const ClusterRun& r, std::ostream* os) { *os << "[" << r.Vcn << "," << r.NextVcn << ")@" << r.Lcn; }
}  // namespace platform::linux_backend

namespace {

struct Reply {
  bool Ok = false;
  std::uint32_t Error = 0;
  std::int64_t StartingVcn = 0;
  std::vector<ClusterRun> Runs;  // Vcn filled from the previous NextVcn
};

Reply Ask(File& file, std::int64_t vcn, std::size_t extents) {
  lei64 in;
  in = vcn;
  std::vector<std::uint8_t> out(sizeof(RetrievalPointersHeader) + extents * sizeof(RetrievalExtent));
  std::uint32_t returned = 0;
  Reply r;
  r.Ok = file.DeviceIoControl(FSCTL_GET_RETRIEVAL_POINTERS, std::span(in.bytes), out, returned);
  r.Error = r.Ok ? 0 : GetLastError();
  if (returned < sizeof(RetrievalPointersHeader)) return r;
  const auto h = LoadStruct<RetrievalPointersHeader>(out);
  r.StartingVcn = h.StartingVcn.get();
  std::uint64_t at = static_cast<std::uint64_t>(r.StartingVcn);
  for (std::uint32_t i = 0; i < h.ExtentCount.get(); ++i) {
    const auto e = LoadStruct<RetrievalExtent>(out, sizeof h + i * sizeof(RetrievalExtent));
    r.Runs.push_back({at, static_cast<std::uint64_t>(e.NextVcn.get()), e.Lcn.get()});
    at = static_cast<std::uint64_t>(e.NextVcn.get());
  }
  return r;
}

// All runs of a file, paging with a small answer as the engine does.
std::vector<ClusterRun> AllRuns(File& file, std::size_t perCall) {
  std::vector<ClusterRun> runs;
  std::int64_t vcn = 0;
  for (int guard = 0; guard < 10000; ++guard) {
    const Reply r = Ask(file, vcn, perCall);
    if (!r.Ok && r.Error != ERROR_MORE_DATA) break;
    runs.insert(runs.end(), r.Runs.begin(), r.Runs.end());
    if (r.Ok || r.Runs.empty()) break;
    vcn = static_cast<std::int64_t>(r.Runs.back().NextVcn);
  }
  return runs;
}


TEST(RunBuilding, HolesDelayedAllocationAndMerging) {
  const ClusterGeometry fourK{4096, 0};
  struct Case {
    const char* What;
    ClusterGeometry Geometry;
    std::uint64_t StartingVcn;
    std::vector<MappedExtent> Extents;
    std::uint64_t EndVcn;
    std::vector<ClusterRun> Want;
    bool Resident = false;
    bool Unplaced = false;
    bool Unmappable = false;
  };
  const Case cases[] = {
      {"one extent", fourK, 0, {{0, 40960, 8192, FIEMAP_EXTENT_LAST}}, 2, {{0, 2, 10}}},
      {"physically contiguous pieces merge", fourK, 0, {{0, 40960, 4096, 0}, {4096, 45056, 4096, FIEMAP_EXTENT_LAST}}, 2,
       {{0, 2, 10}}},
      {"a gap on disk is two runs", fourK, 0, {{0, 40960, 4096, 0}, {4096, 81920, 4096, FIEMAP_EXTENT_LAST}}, 2,
       {{0, 1, 10}, {1, 2, 20}}},
      {"holes inside and after", fourK, 0, {{8192, 40960, 4096, FIEMAP_EXTENT_LAST}}, 5,
       {{0, 2, -1}, {2, 3, 10}, {3, 5, -1}}},
      {"delayed allocation has no place yet", fourK, 0, {{0, 0, 8192, FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_LAST}}, 2,
       {{0, 2, -1}}, false, true},
      {"encoded data is no plain copy", fourK, 0, {{0, 40960, 8192, FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_LAST}}, 2,
       {{0, 2, -1}}, false, true},
      {"asked from inside an extent", fourK, 3, {{0, 40960, 5 * 4096, FIEMAP_EXTENT_LAST}}, 5, {{3, 5, 13}}},
      {"cluster 0 at the data area", ClusterGeometry{2048, 1 << 20}, 0, {{0, (1 << 20) + 6144, 2048, FIEMAP_EXTENT_LAST}},
       1, {{0, 1, 3}}},
      {"all sparse", fourK, 0, {}, 4, {{0, 4, -1}}},
      {"empty", fourK, 0, {}, 0, {}},
      {"inline data is resident", fourK, 0, {{0, 0, 60, FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_LAST}}, 1, {}, true},
      // Data that is there but lies where no cluster is: never a hole the scan would pass over.
      {"data before cluster 0", ClusterGeometry{2048, 1 << 20}, 0, {{0, 4096, 2048, FIEMAP_EXTENT_LAST}}, 1,
       {{0, 1, -1}}, false, false, true},
  };
  for (const auto& c : cases) {
    RunBuilder b(c.Geometry, c.StartingVcn);
    for (const auto& e : c.Extents) b.Add(e);
    b.Finish(c.EndVcn);
    EXPECT_EQ(b.Runs(), c.Want) << c.What;
    EXPECT_EQ(b.Resident(), c.Resident) << c.What;
    EXPECT_EQ(b.Unplaced(), c.Unplaced) << c.What;
    EXPECT_EQ(b.Unmappable(), c.Unmappable) << c.What;
  }
}

TEST(RunAnswer, PagingAndErrors) {
  const std::vector<ClusterRun> runs{{0, 1, 10}, {1, 3, -1}, {3, 4, 30}};
  std::vector<std::uint8_t> out(16 + 2 * 16);
  std::uint32_t returned = 0;
  EXPECT_FALSE(AnswerRetrievalPointers(runs, false, out, returned));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(returned, 48u);
  EXPECT_EQ(LoadStruct<RetrievalPointersHeader>(out).ExtentCount.get(), 2u);
  std::vector<std::uint8_t> small(16 + 15);
  EXPECT_FALSE(AnswerRetrievalPointers(runs, false, small, returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(AnswerRetrievalPointers({}, false, out, returned));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
}

// filefrag -v: " 0:   0..   0:   34816..   34816:   1:   ..." (blocks of the file system).
std::vector<ClusterRun> FilefragRuns(const std::string& path) {
  const std::string text = Shell("filefrag -v -b4096 " + path).Output;
  std::vector<ClusterRun> runs;
  std::regex line(R"(^\s*\d+:\s+(\d+)\.\.\s*(\d+):\s+(\d+)\.\.\s*(\d+):)");
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    const std::uint64_t first = std::stoull(m[1]), last = std::stoull(m[2]);
    const auto lcn = static_cast<std::int64_t>(std::stoull(m[3]));
    // Holes between extents, then the extent; contiguous ones merged as the answer does.
    const std::uint64_t covered = runs.empty() ? 0 : runs.back().NextVcn;
    if (first > covered) runs.push_back({covered, first, -1});
    if (!runs.empty() && runs.back().Lcn >= 0 && runs.back().NextVcn == first &&
        runs.back().Lcn + static_cast<std::int64_t>(runs.back().NextVcn - runs.back().Vcn) == lcn)
      runs.back().NextVcn = last + 1;
    else
      runs.push_back({first, last + 1, lcn});
  }
  return runs;
}

class MountedExt4 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::LoopDevicesUnavailable()) DRVPROBE_SETUP_FAILED(*why);
    if (Shell("command -v filefrag").Status != 0) DRVPROBE_SETUP_FAILED("filefrag (e2fsprogs) is not installed");
    image_ = dir_.Path() + "/ext4.img";
    ASSERT_EQ(Shell("truncate -s 64M " + image_ + " && mkfs.ext4 -q -b 4096 " + image_).Status, 0);
    loop_ = std::make_unique<testsupport::LoopDevice>(image_, 512, false);
    if (loop_->Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop_->Error());
    mount_ = std::make_unique<testsupport::Mount>(loop_->Node(), dir_.Path() + "/m");
    ASSERT_TRUE(mount_->Ok());
    root_ = dir_.Path() + "/m";
  }
  std::unique_ptr<PlainFile> Open(const std::string& name) {
    return std::make_unique<PlainFile>(UniqueFd(::open((root_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC)));
  }
  testsupport::TempDir dir_;
  std::string image_, root_;
  std::unique_ptr<testsupport::LoopDevice> loop_;
  std::unique_ptr<testsupport::Mount> mount_;
};

TEST_F(MountedExt4, ExtentsAgreeWithFilefrag) {
  // Two files written in turns, each piece forced to disk before the other's: the first
  // file ends up in pieces. A sparse file: data, a hole, data, a hole at the end.
  ASSERT_EQ(Shell("cd " + root_ + " && for i in $(seq 0 15); do "
                  "dd if=/dev/urandom of=frag bs=4096 count=1 seek=$i conv=notrunc,fsync status=none && "
                  "dd if=/dev/urandom of=other bs=4096 count=1 seek=$i conv=notrunc,fsync status=none; done && "
                  "dd if=/dev/urandom of=sparse bs=4096 count=2 status=none conv=fsync && "
                  "dd if=/dev/urandom of=sparse bs=4096 count=3 seek=10 status=none conv=notrunc,fsync && "
                  "truncate -s $((20*4096)) sparse && : > empty && sync").Status, 0);
  auto frag = Open("frag");
  const auto fragRuns = AllRuns(*frag, 3);  // small answers: paging by ERROR_MORE_DATA
  EXPECT_EQ(fragRuns, FilefragRuns(root_ + "/frag"));
  EXPECT_GT(fragRuns.size(), 1u) << "the interleaved writes left the file in one piece";
  auto sparse = Open("sparse");
  auto sparseRuns = AllRuns(*sparse, 100);
  auto expected = FilefragRuns(root_ + "/sparse");
  expected.push_back({13, 20, -1});  // filefrag does not show the hole at the end
  EXPECT_EQ(sparseRuns, expected);
  // Asked from inside the hole: the answer starts there.
  const Reply fromHole = Ask(*sparse, 5, 100);
  ASSERT_TRUE(fromHole.Ok);
  ASSERT_FALSE(fromHole.Runs.empty());
  EXPECT_EQ(fromHole.StartingVcn, 5);
  EXPECT_EQ(fromHole.Runs.front().Lcn, -1);
  // Past the end, and a file with no data at all.
  EXPECT_EQ(Ask(*sparse, 20, 10).Error, ERROR_HANDLE_EOF);
  auto empty = Open("empty");
  EXPECT_EQ(Ask(*empty, 0, 10).Error, ERROR_HANDLE_EOF);
  // A short input.
  std::uint8_t out[64];
  std::uint32_t returned = 0;
  std::uint8_t shortInput[4] = {};
  EXPECT_FALSE(sparse->DeviceIoControl(FSCTL_GET_RETRIEVAL_POINTERS, shortInput, out, returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The mapping must not write the user's data: a file just written (delayed allocation)
// stays dirty after its extents are asked for, and its extents are not known yet: the
// answer says so rather than showing a hole a file scan would call clean.
TEST_F(MountedExt4, AskingDoesNotFlush) {
  ASSERT_EQ(Shell("sync && dd if=/dev/urandom of=" + root_ + "/fresh bs=4096 count=8 status=none").Status, 0);
  auto fresh = Open("fresh");
  const Reply first = Ask(*fresh, 0, 10);
  EXPECT_FALSE(first.Ok) << "the data was placed: it was written out";
  EXPECT_EQ(first.Error, ERROR_NOT_READY);
  const Reply again = Ask(*fresh, 0, 10);
  EXPECT_EQ(again.Error, ERROR_NOT_READY) << "asking must not have written it out either";
}

}  // namespace
