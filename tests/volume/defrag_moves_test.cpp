// The moves on the simulated machine: a fragmented file moved into one gap (a gap of
// exactly its size is taken), gaps filled from the front, a vetoed move, and the handle
// numbers MOVE_FILE_DATA may carry.
#include <gtest/gtest.h>

#include "platform/sim/sim_moves.h"
#include "tests/volume/volume_test_util.h"
#include "volume/bitmap_page.h"
#include "volume/defrag_context.h"
#include "volume/defrag_moves.h"
#include "volume/directory_walk.h"
#include "volume/file_analysis.h"

namespace {

using namespace platform;
using Extents = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (lcn, clusters)

// A volume file's extents as the machine answers them now.
Extents ExtentsOf(Machine& m, const std::string& path) {
  Extents out;
  // Share mode 7 allows others to read, write and delete, so this look at the file does not get in
  // the way of other open handles. A file that cannot be opened gives an empty list, which the
  // comparisons then report.
  auto f = m.CreateFile(path, GENERIC_READ, 7, 0);
  if (!f) return out;
  (void)volume::ForEachExtent(*f, 10, [&](const volume::FileExtentRun& e) {
    out.emplace_back(static_cast<std::int64_t>(e.Lcn), e.Length());
    return true;
  });
  return out;
}

// The volume bitmap now: '#' used, '.' free.
std::string BitmapOf(Machine& m) {
  auto v = m.CreateFile("\\\\.\\C:", GENERIC_READ, 3, 0);
  std::vector<std::uint8_t> buffer;
  // One page read from cluster 0 is enough for volumes as small as these, with 40 or 64 clusters;
  // each character of the result stands for one cluster.
  const auto page = volume::ReadBitmapPage(*v, 0, 0, volume::kGapPageBytes, buffer);
  std::string out;
  for (std::uint64_t c = page.First; c < page.End; ++c) out += page.InUse(c) ? '#' : '.';
  return out;
}

// Joins the pieces into one JSON text: members goes in without a comma at its end, because the
// "files" key adds its own. Volume D: is there for the test that needs an open file on another
// volume.
std::string Volume(const std::string& members, const std::string& files) {
  return R"({"volumes": [{"letter": "C", "fileSystem": "NTFS", "bytesPerCluster": 4096, )" + members +
         R"(, "files": [)" + files + "]}, " +
         R"({"letter": "D", "fileSystem": "NTFS", "totalClusters": 64, "allowMoves": true,
             "files": [{"path": "\\D.BIN", "size": 4096, "extents": [{"lcn": 5, "clusters": 1}]}]}]})";
}

// Used: system clusters 0-11, F.BIN in two pieces (30-31, 40-41), G.BIN at 16-19.
// Gaps: 12-15 (exactly F's size), 20-29, 32-39 and 42-63.
const std::string kFragmentedFiles =
    R"({"path": "\\F.BIN", "size": 16384, "extents": [{"lcn": 30, "clusters": 2}, {"lcn": 40, "clusters": 2}]},
       {"path": "\\G.BIN", "size": 16384, "extents": [{"lcn": 16, "clusters": 4}]})";
// The used ranges include both ends: [16, 19] is the four clusters of G.BIN.
const std::string kFragmentedBitmap = R"("totalClusters": 64, "bitmap": {"used": [[0, 11], [16, 19], [30, 31], [40, 41]]})";

// The order of the members matters: ctx is built from *machine and observer, so both must be
// declared before it, and they are destroyed after it.
struct Context {
  explicit Context(const std::string& json) : machine(voltest::Load(json)), ctx(*machine, observer) {
    ctx.Colors = volume::SchemeColors(0);
    ctx.Surface.Bind(8, 40, 0);
    ctx.Volume = machine->CreateFile("\\\\.\\C:", GENERIC_READ, 3, 0);
    std::uint32_t error = 0;
    // The total has to be read from the open volume first, as the surface on the next line takes
    // its scale from it.
    EXPECT_TRUE(volume::QueryTotalClusters(*ctx.Volume, ctx.TotalClusters, error));
    ctx.Surface.SetTotalClusters(ctx.TotalClusters);
  }
  // The walk does more than collect files: where the machine allows moves, fragmented files are
  // moved during it, so tests look at the extents right after this call.
  void Walk() {
    volume::WalkCounters counters;
    EXPECT_TRUE(volume::WalkDirectory(ctx, "C:", counters));
  }
  std::unique_ptr<sim::SimMachine> machine;
  voltest::RecordingObserver observer;
  volume::DefragContext ctx;
};

TEST(Moves, AFragmentedFileGoesIntoAGapOfExactlyItsSize) {
  Context t(Volume(kFragmentedBitmap + R"(, "allowMoves": true)", kFragmentedFiles));
  t.Walk();
  EXPECT_EQ(ExtentsOf(*t.machine, "C:\\F.BIN"), (Extents{{12, 4}}));
  // F's 16384 bytes are 4 clusters of 4096 and fill 12-15. With the system's 0-11 and G's 16-19,
  // clusters 0-19 are used and the other 44 are free.
  EXPECT_EQ(BitmapOf(*t.machine), std::string(20, '#') + std::string(44, '.'));
}

TEST(Moves, AWholeRunDefragmentsThenPacksTheVolume) {
  auto m = voltest::Load(Volume(kFragmentedBitmap + R"(, "allowMoves": true)", kFragmentedFiles));
  voltest::RecordingObserver observer;
  volume::TDefrag engine(*m, observer);
  engine.BindMap(0, 8, 40, "\\\\.\\C:");  // not analysis only: the walk and the moves run
  // Once F.BIN fills 12-15, G.BIN already follows it without a gap. The packing step has nothing
  // left to move, and the result equals that of the walk alone.
  ASSERT_EQ(engine.ProcessVolume("\\\\.\\C:", "C:").Outcome, volume::RunOutcome::Drawn);
  EXPECT_TRUE(observer.Has("3 1 files defragmented, 16384 bytes"));
  EXPECT_TRUE(observer.Has("3 0 files still fragmented"));
  EXPECT_TRUE(observer.Has("3 2 files"));
  EXPECT_TRUE(observer.Has("text Optimizing disk C:"));
  EXPECT_EQ(ExtentsOf(*m, "C:\\F.BIN"), (Extents{{12, 4}}));
  EXPECT_EQ(ExtentsOf(*m, "C:\\G.BIN"), (Extents{{16, 4}}));
  EXPECT_EQ(BitmapOf(*m), std::string(20, '#') + std::string(44, '.'));
}

TEST(Moves, GapsAreFilledFromTheFront) {
  // Used 0-3; A at 10-12, B at 20-21, C at 30-34: everything ends up packed from cluster 4.
  Context t(Volume(R"("totalClusters": 40, "allowMoves": true, "bitmap": {"used": [[0, 3], [10, 12], [20, 21], [30, 34]]})",
                   R"({"path": "\\A", "size": 12288, "extents": [{"lcn": 10, "clusters": 3}]},
                      {"path": "\\B", "size": 8192, "extents": [{"lcn": 20, "clusters": 2}]},
                      {"path": "\\C", "size": 20480, "extents": [{"lcn": 30, "clusters": 5}]})"));
  t.Walk();
  // OptimizeVolume picks its files from the tree that the walk filled, so all three have to be in
  // it beforehand.
  ASSERT_EQ(t.ctx.Tree.OwnedCount(), 3u);
  EXPECT_TRUE(volume::OptimizeVolume(t.ctx));
  // The first gap, 4-9, has six clusters and each of the files would fit; C with five is the
  // largest. In the end C has 4-8, A 9-11 and B 12-13, so 14 clusters are used from the front.
  EXPECT_EQ(ExtentsOf(*t.machine, "C:\\C"), (Extents{{4, 5}})) << "the largest file that fits the first gap";
  EXPECT_EQ(ExtentsOf(*t.machine, "C:\\A"), (Extents{{9, 3}}));
  EXPECT_EQ(ExtentsOf(*t.machine, "C:\\B"), (Extents{{12, 2}}));
  EXPECT_EQ(BitmapOf(*t.machine), std::string(14, '#') + std::string(26, '.'));
}

TEST(Moves, AVetoLeavesTheFileWhereItIs) {
  // The move is refused in two ways: by the machine's own setting and by an error injected into
  // FSCTL_MOVE_FILE. Both must end alike, with the file in place and a message.
  for (const std::string& veto : {std::string(R"("allowMoves": false)"),
                                 std::string(R"("allowMoves": true, "failures": [{"request": "FSCTL_MOVE_FILE", "error": 5}])")}) {
    SCOPED_TRACE(veto);
    Context t(Volume(kFragmentedBitmap + ", " + veto, kFragmentedFiles));
    t.Walk();
    EXPECT_EQ(ExtentsOf(*t.machine, "C:\\F.BIN"), (Extents{{30, 2}, {40, 2}}));
    EXPECT_TRUE(t.observer.Has("1 The file could not be moved."));
    EXPECT_EQ(t.ctx.Tree.OwnedCount(), 1u) << "the unmovable file leaves the tree";
    // 42 characters reach to cluster 41, the last of F.BIN: 12 + 4 + 4 + 10 + 2 + 8 + 2. Clusters
    // 12-15 are still free, so the refused move left nothing marked as used.
    EXPECT_EQ(BitmapOf(*t.machine).substr(0, 42),
              std::string(12, '#') + "...." + "####" + std::string(10, '.') + "##" + std::string(8, '.') + "##");
  }
}

TEST(Moves, GapSearchSkipsZonesAndGapsStartingBeforeTheMinimum) {
  Context t(Volume(kFragmentedBitmap, kFragmentedFiles));
  // Only the bitmap is searched, so no walk is needed. End is one past the last free cluster: 12
  // to 16 is a gap of four.
  auto gap = volume::FindGap(t.ctx, 4, 0);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->Begin, 12u);
  EXPECT_EQ(gap->End, 16u);
  gap = volume::FindGap(t.ctx, 5, 0);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->Begin, 20u);
  gap = volume::FindGap(t.ctx, 5, 26);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->Begin, 32u) << "20-29 runs into the minimum from below";
  // The zone's end is exclusive, so cluster 60 may be used again. With a minimum of 25, clusters
  // 25-29 alone would be enough for four or five, yet the gap is passed over because it begins at
  // 20. What remains is 60-63: four fit, five do not.
  t.ctx.Excludes[1] = {32, 60};
  gap = volume::FindGap(t.ctx, 4, 25);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->Begin, 60u) << "zone clusters are never targets";
  EXPECT_EQ(gap->End, 64u) << "the trailing gap";
  EXPECT_FALSE(volume::FindGap(t.ctx, 5, 25));
}

TEST(Moves, TheHandleNumberMustBeAnOpenFileOfTheSameVolume) {
  auto m = voltest::Load(Volume(kFragmentedBitmap + R"(, "allowMoves": true)", kFragmentedFiles));
  auto volumeC = m->CreateFile("\\\\.\\C:", GENERIC_READ, 3, 0);
  // Each call asks for the file's first two clusters to go to lcn. The error is read straight
  // after the failed request, before another call can replace it.
  auto move = [&](std::uint64_t handle, std::int64_t lcn) {
    MoveFileData d{};
    d.FileHandle = handle;
    d.StartingVcn = 0;
    d.StartingLcn = lcn;
    d.ClusterCount = 2;
    std::uint32_t returned = 0;
    const bool ok = volumeC->DeviceIoControl(
        FSCTL_MOVE_FILE, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&d), sizeof d), {}, returned);
    return ok ? 0u : GetLastError();
  };
  auto closed = m->CreateFile("C:\\F.BIN", GENERIC_READ, 7, 0);
  // The number has to be noted while the handle is open; after reset() there is no object left to
  // ask.
  const std::uint64_t stale = closed->Id();
  closed.reset();
  auto other = m->CreateFile("D:\\D.BIN", GENERIC_READ, 7, 0);
  auto open = m->CreateFile("C:\\F.BIN", GENERIC_READ, 7, 0);
  EXPECT_EQ(move(stale, 50), ERROR_INVALID_HANDLE) << "a closed handle";
  EXPECT_EQ(move(other->Id(), 50), ERROR_INVALID_HANDLE) << "a file of another volume";
  EXPECT_EQ(move(reinterpret_cast<std::uintptr_t>(open.get()), 50), ERROR_INVALID_HANDLE) << "an address";
  // Two clusters from 15 would cover 15 and 16, and 16 belongs to G.BIN. In the same way 63 would
  // need cluster 64, while the volume ends at 63.
  EXPECT_EQ(move(open->Id(), 15), ERROR_ACCESS_DENIED) << "cluster 16 is in use";
  EXPECT_EQ(move(open->Id(), 63), ERROR_INVALID_PARAMETER) << "past the volume's end";
  EXPECT_EQ(move(open->Id(), 50), 0u);
  // Only the piece that was asked for has moved; the second one stays at 40. The refused calls
  // before it changed nothing.
  EXPECT_EQ(ExtentsOf(*m, "C:\\F.BIN"), (Extents{{50, 2}, {40, 2}}));
}

// An extent holds the cluster number in the file at which the next one starts, and its own start
// is the nextVcn before it. So {5, -1} after {3, 100} covers 3-4, and -1 marks a hole.
TEST(Moves, MovedExtentsSplitAndMerge) {
  using sim::FileExtent;
  using V = std::vector<FileExtent>;
  // 0-2 at 100, hole 3-4, 5-9 at 200.
  const V file{{3, 100}, {5, -1}, {10, 200}};
  // In the first case the hole still counts in the offset: file cluster 5 lands at 50 + 5 = 55. In
  // the third, cluster 1 goes to 300, 0 stays at 100 and 2 at 102. In the last, cluster 8 was
  // already at 200 + 3 = 203, so the pieces join again.
  struct Case {
    std::int64_t vcn, count, lcn;
    V expected;
  } cases[] = {
      {0, 10, 50, {{3, 50}, {5, -1}, {10, 55}}},       // holes stay holes
      {5, 5, 103, {{3, 100}, {5, -1}, {10, 103}}},     // lands after the first piece, the hole between
      {1, 1, 300, {{1, 100}, {2, 300}, {3, 102}, {5, -1}, {10, 200}}},  // split in three
      {8, 2, 203, {{3, 100}, {5, -1}, {10, 200}}},     // moved onto its own continuation: merged
  };
  for (const auto& c : cases) {
    const V got = sim::MovedExtents(file, c.vcn, c.count, c.lcn);
    // The sizes must match before the loop, as it uses one index for both lists.
    ASSERT_EQ(got.size(), c.expected.size()) << c.vcn << "+" << c.count;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].nextVcn, c.expected[i].nextVcn) << c.vcn << " " << i;
      EXPECT_EQ(got[i].lcn, c.expected[i].lcn) << c.vcn << " " << i;
    }
  }
}

}  // namespace
