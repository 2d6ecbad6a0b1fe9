// Block geometry, chunking, latency classes and the map model (places, hover texts).
#include <gtest/gtest.h>

#include "scan/block_geometry.h"
#include "scan/block_map.h"
#include "scan/timing_class.h"

namespace scan {
namespace {

// One row gives the three inputs of ComputeBlockGeometry, then the results expected. The block
// size follows from last alone; count decides how many blocks there are and how long the final one
// is.
struct GeometryCase {
  std::int64_t start, count, last;
  // last divided by 10649, rounded up: 10650 gives 2, since blocks of 1 would leave a sector over.
  std::int32_t perBlock;
  std::int64_t blocks;
  std::int32_t firstCell;
  // Each is sectors, reads, and sectors in the final read, with reads of at most 128: 42840 takes
  // 334 full reads (42752 sectors) and one of 88.
  Chunking full, lastBlock;
};

TEST(BlockGeometry, BlocksChunksAndFirstCell) {
  const GeometryCase cases[] = {
      // whole drive, blocks of 300 sectors: 128 + 128 + 44
      {0, 3194700, 3194700, 300, 10649, 0, {300, 3, 44}, {300, 3, 44}},
      // a short range: the last block holds the rest of the count
      {0, 1000, 3194700, 300, 4, 0, {300, 3, 44}, {100, 1, 100}},
      // a count that is an exact multiple: the last block is full
      {600, 300, 3194700, 300, 1, 2, {300, 3, 44}, {300, 3, 44}},
      // a start at or below one block's size lies in cell 0
      {300, 10, 3194700, 300, 1, 0, {300, 3, 44}, {10, 1, 10}},
      {301, 10, 3194700, 300, 1, 1, {300, 3, 44}, {10, 1, 10}},
      // 128 sectors or fewer: one read per block
      {0, 1363072, 1363072, 128, 10649, 0, {128, 1, 128}, {128, 1, 128}},
      {0, 21300, 10650, 2, 10650, 0, {2, 1, 2}, {2, 1, 2}},
      // a multiple of 128: every chunk is a full read
      {0, 2726144, 2726144, 256, 10649, 0, {256, 2, 128}, {256, 2, 128}},
      // a 250 GB drive
      {0, 488392064, 488392064, 45863, 10649, 0, {45863, 359, 39}, {42840, 335, 88}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.count << " of " << c.last);
    const BlockGeometry g = ComputeBlockGeometry(c.start, c.count, c.last);
    EXPECT_EQ(g.SectorsPerBlock, c.perBlock);
    EXPECT_EQ(g.BlockCount, c.blocks);
    EXPECT_EQ(g.FirstBlockCell, c.firstCell);
    EXPECT_EQ(g.FullBlock, c.full);
    EXPECT_EQ(g.LastBlock, c.lastBlock);
  }
  EXPECT_FLOAT_EQ(ComputeBlockGeometry(0, 10, 2048 * 10649).BlockSizeMB, 1.0f);
  // Exact comparison holds because dividing by a power of two loses nothing in a float.
  EXPECT_EQ(ComputeBlockGeometry(0, 10, 488392064).BlockSizeMB, 45863.0f / 2048);
}

TEST(TimingClass, BoundariesBelongToTheHigherClass) {
  // Both sides of each limit are listed, so a limit moved by 1 ms fails. The largest unsigned
  // value must stay in class 8, which a signed comparison would turn into -1.
  const std::pair<std::uint32_t, int> cases[] = {{0, 1},   {9, 1},   {10, 2},  {49, 2},  {50, 3},   {99, 3},
                                                 {100, 4}, {199, 4}, {200, 5}, {249, 5}, {250, 6},  {349, 6},
                                                 {350, 7}, {499, 7}, {500, 8}, {60000, 8}, {0xFFFFFFFF, 8}};
  for (auto [ms, cls] : cases) EXPECT_EQ(static_cast<int>(ClassifyBlock(ms, false)), cls) << ms << " ms";
  // A failed read outranks its time: 3 ms alone would be class 1.
  EXPECT_EQ(ClassifyBlock(3, true), TimingClass::Bad);
  EXPECT_EQ(ColourOf(TimingClass::Class1), 0x00E300u);
  EXPECT_EQ(ColourOf(TimingClass::Class8), 0x0080FFu);
  EXPECT_EQ(ColourOf(TimingClass::Bad), 0x0000FFu);
  // Colours hold red in the low byte, so 0x0000FF is pure red, not blue.
  const Rgb bad = RgbOf(ColourOf(TimingClass::Bad));
  EXPECT_EQ(bad.red, 255);
  EXPECT_EQ(bad.blue, 0);
}

// Cells sit 4 pixels apart, 150 to a row: 151 is column 1, row 1. Backwards, pixel (599, 283) is
// column 149, row 70, hence place 70 * 150 + 149 = 10649.
TEST(BlockMap, PlacesAndHoverTexts) {
  EXPECT_EQ(CellOriginOf(0).x, 0);
  EXPECT_EQ(CellOriginOf(151).x, 4);
  EXPECT_EQ(CellOriginOf(151).y, 4);
  EXPECT_EQ(CellOriginOf(10648).y, 280);
  EXPECT_EQ(PlaceAt(599, 283), 10649);
  EXPECT_EQ(PlaceAt(3, 3), 0);
  EXPECT_EQ(PlaceAt(4, 0), 1);

  std::vector<std::string> hints(HintEntries, std::string(HintFiller));
  hints[0] = HintOutside;
  hints[1] = HintBad;
  hints[2] = HintPending;
  hints[3] = MeasuredHint(12);
  EXPECT_EQ(hints[3], "블럭평균 측정값:12 msec");
  // The position is place times block size: 10649 * 45863 / 2048 = 238474.16 MB, and a further
  // division by 1024 gives the GB.
  EXPECT_EQ(HoverText(10649, 45863.0f / 2048, hints), "▶[238474.16MB , 232.88GB]:[--]");
  EXPECT_EQ(HoverText(1, 0.5f, hints), "▶[0.50MB , 0.00GB]:[이블럭은 배드블럭 입니다!]");
  // With no hints there is no entry to look up, so the text is empty.
  EXPECT_EQ(HoverText(0, 0.5f, {}), "");
  EXPECT_EQ(HintHeader(45863.0f / 2048), "    :블럭사이즈:22.4MB");

  // Icon and colour are derived from the finished hover text alone, so rewording a hint can change
  // its look. Place 10649 still has the filler and looks like a measured block.
  const struct {
    int place;
    int icon;
    std::uint32_t colour;
  } looks[] = {{0, 2, 8421504}, {1, 1, 255}, {2, 0, 12632256}, {3, 0, 65280}, {10649, 0, 65280}};
  for (const auto& l : looks) {
    const std::string text = HoverText(l.place, 1.0f, hints);
    EXPECT_EQ(HintIconIndex(text), l.icon) << text;
    EXPECT_EQ(HintTextColour(text), l.colour) << text;
  }
  EXPECT_EQ(ColourOf(CellState::PendingFromZero), 0x1E1E1Eu);
  EXPECT_EQ(ColourOf(CellState::Pending), 0x808080u);
  EXPECT_EQ(ColourOf(CellState::Outside), 0x2E2E2Eu);
  EXPECT_EQ(ColourOf(CellState::Class4), 0xFFFFFFu);
}

}  // namespace
}  // namespace scan
