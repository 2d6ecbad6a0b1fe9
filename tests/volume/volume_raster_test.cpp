// The map raster: which pixels a cluster run paints, on surfaces with more and fewer
// pixels than clusters, and that no cluster number reaches past the last run row.
#include <gtest/gtest.h>

#include <string>

#include "volume/volume_raster.h"

namespace {

using volume::Color;
using volume::VolumeRaster;

constexpr Color kBack = 0x111111;
constexpr Color kPaint = 0xABCDEF;

VolumeRaster Blank(int width, int height) {
  VolumeRaster r;
  r.Width = width;
  r.Height = height;
  r.Pixels.assign(static_cast<std::size_t>(width) * height, kBack);
  return r;
}

// The painted pixel indices as text: "a-b" runs, comma separated.
std::string Painted(const VolumeRaster& r) {
  std::string out;
  for (std::size_t i = 0; i < r.Pixels.size();) {
    if (r.Pixels[i] != kPaint) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < r.Pixels.size() && r.Pixels[j] == kPaint) ++j;
    out += (out.empty() ? "" : ",") + std::to_string(i) + "-" + std::to_string(j - 1);
    i = j;
  }
  return out;
}

struct RangeCase {
  const char* name;
  int width, height;  // the surface; runs use height − 32 rows
  std::uint64_t total, first, end;
  const char* painted;
};

class RangePixels : public testing::TestWithParam<RangeCase> {};

TEST_P(RangePixels, PaintsTheIndicesBetweenTheTwoEnds) {
  const auto& c = GetParam();
  auto r = Blank(c.width, c.height);
  volume::DrawClusterRange(r, c.total, kPaint, c.first, c.end);
  EXPECT_EQ(Painted(r), c.painted);
  // The 32 rows under the runs keep the background whatever the range.
  for (std::size_t i = static_cast<std::size_t>(c.width) * std::max(0, c.height - 32); i < r.Pixels.size(); ++i)
    ASSERT_EQ(r.Pixels[i], kBack) << "pixel " << i;
}

// 10 × 42 surfaces have 10 × 10 = 100 run pixels.
INSTANTIATE_TEST_SUITE_P(
    Table, RangePixels,
    testing::Values(
        RangeCase{"RunUnderOnePixelPaintsNothing", 10, 42, 1000, 11, 19, ""},
        RangeCase{"RunReachingTheNextPixel", 10, 42, 1000, 19, 21, "1-1"},
        RangeCase{"RowsCrossed", 10, 42, 100, 7, 33, "7-32"},
        RangeCase{"MorePixelsThanClusters", 10, 42, 4, 1, 3, "25-74"},
        RangeCase{"FullVolume", 10, 42, 12345, 0, 12345, "0-99"},
        RangeCase{"EmptyRange", 10, 42, 100, 50, 50, ""},
        RangeCase{"BackwardsRange", 10, 42, 100, 60, 50, ""},
        RangeCase{"UnknownVolumeSize", 10, 42, 0, 0, 50, ""},
        RangeCase{"ClippedAtTheVolumeEnd", 10, 42, 100, 90, 5000, "90-99"},
        RangeCase{"WhollyBeyondTheVolume", 10, 42, 100, 150, 5000, ""},
        RangeCase{"AllOnesCluster", 10, 42, 100, ~std::uint64_t{0}, ~std::uint64_t{0}, ""},
        RangeCase{"NoRunRows", 10, 32, 100, 0, 100, ""}),
    [](const testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

TEST(PixelIndex, IsExactWhereTheProductOutgrowsSixtyFourBits) {
  // 2^60 clusters on the status map: c × W × H is far beyond 64 bits.
  const std::uint64_t total = std::uint64_t{1} << 60;
  EXPECT_EQ(volume::PixelIndex(total / 2, total, 605, 306), 605u * 306 / 2);
  EXPECT_EQ(volume::PixelIndex(total, total, 605, 306), 605u * 306);
  EXPECT_EQ(volume::PixelIndex(total + 5, total, 605, 306), 605u * 306) << "clipped to the volume";
}

TEST(ColorSchemes, MatchTheTable) {
  struct Row {
    Color free, used, whole, zone, fragment, moving;
  };
  const Row rows[] = {{0, 10485760, 65280, 33023, 32768, 16777215},
                      {0, 16711680, 16711680, 16776960, 16711680, 16777215},
                      {16711680, 0, 0, 0, 0, 16777215},
                      {16711680, 16711680, 16711680, 16776960, 16711680, 16777215}};
  for (int s = 0; s < 4; ++s) {
    const auto c = volume::SchemeColors(s);
    const Row& w = rows[s];
    EXPECT_EQ(c.FreeColor, w.free) << s;
    EXPECT_EQ(c.UsedColor, w.used) << s;
    EXPECT_EQ(c.WholeFileColor, w.whole) << s;
    EXPECT_EQ(c.ZoneColor, w.zone) << s;
    EXPECT_EQ(c.FragmentColor, w.fragment) << s;
    EXPECT_EQ(c.MovingColor, w.moving) << s;
  }
}

}  // namespace
