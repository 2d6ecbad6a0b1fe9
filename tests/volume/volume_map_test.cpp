// Drawing the map from the volume bitmap: zones on an NTFS layout, replies that start
// before the asked cluster or end inside a byte, and what a run says when it cannot draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "platform/little_endian.h"
#include "tests/support/null_machine.h"
#include "tests/volume/volume_test_util.h"

namespace {

using namespace platform;
using volume::RunOutcome;

TEST(VolumeMap, NtfsZonesTakeTheZoneColourInFrontOfEachEnd) {
  // The used ranges include both ends: 0 to 17 is 18 clusters and 40 to 44 is 5, which gives the
  // 23 expected below.
  auto m = voltest::Load(R"({"volumes": [
    {"letter": "C", "fileSystem": "NTFS", "totalClusters": 100, "bytesPerCluster": 4096,
     "bitmap": {"used": [[0, 17], [40, 44]]},
     "ntfs": {"mftStartLcn": 10, "mft2StartLcn": 50, "mftZoneStart": 18, "mftZoneEnd": 30, "mftValidDataLength": 16384}}]})");
  voltest::RecordingObserver observer;
  volume::TDefrag engine(*m, observer);
  // The raster is 10 wide and 42 high; 32 rows are footer, so 10 * 10 run pixels match the 100
  // clusters.
  engine.BindMap(1, 10, 42, "\\\\.\\C:");  // one pixel per cluster
  const auto r = engine.ProcessVolume("\\\\.\\C:", "C:");
  ASSERT_EQ(r.Outcome, RunOutcome::Drawn);
  // Each letter is one cluster. The first zone covers 10 to 13, the second shows as 19 to 29 and
  // the third as 51 to 53. Clusters 18, 30, 50 and 54 are free in the bitmap yet are expected in
  // the used colour.
  EXPECT_EQ(voltest::Letters(engine.SnapshotRaster(), 10),
            "UUUUUUUUUU" "ZZZZ" "UUUU" "U" "ZZZZZZZZZZZ" "U" "FFFFFFFFF" "UUUUU" "FFFFF" "U" "ZZZ" "U" +
                std::string(45, 'F'));
  EXPECT_EQ(r.Figures.TotalClusters, 100u);
  EXPECT_EQ(r.Figures.UsedClusters, 23u) << "the bits as read, zones not counted";
  EXPECT_EQ(r.Figures.FreeClusters, 77u);
  EXPECT_EQ(r.Figures.BytesPerCluster, 4096u);
  EXPECT_TRUE(r.Figures.IsNtfs);
  EXPECT_EQ(r.Figures.Excludes[0].Start, 10u);
  // The valid length of 16384 bytes is 4 clusters of 4096, so the exclusive end is 10 + 4 = 14;
  // the copy at 50 ends at 54 in the same way.
  EXPECT_EQ(r.Figures.Excludes[0].End, 14u);
  EXPECT_EQ(r.Figures.Excludes[2].End, 54u);
  EXPECT_TRUE(observer.Has("4 MftStartLcn=10, MftZoneStart=18, MftZoneEnd=30, Mft2StartLcn=50, MftValidDataLength=4"));
  EXPECT_TRUE(observer.Has("4 Excludes[1].Start=18, Excludes[1].End=30"));
  EXPECT_TRUE(observer.Has("5 Opening volume 'C:' ('\\\\.\\C:')"));
  EXPECT_TRUE(observer.Has("text Defragmenting volume C:"));
  EXPECT_TRUE(observer.Has("text Finished."));
  // The footer rows keep the background.
  const auto raster = engine.SnapshotRaster();
  EXPECT_TRUE(std::all_of(raster.Pixels.begin() + 100, raster.Pixels.end(), [](auto c) { return c == 0u; }));
}

// A volume whose bitmap replies start up to `back` clusters before the asked one (on a byte
// boundary) and fill whatever buffer they are given.
class ScriptedVolume final : public File {
 public:
  // The bits are held by reference, so the caller's vector must outlive the volume.
  ScriptedVolume(const std::vector<bool>& bits, std::uint64_t back) : bits_(bits), back_(back) {}
  bool SetFilePointer(std::int64_t) override { return false; }
  bool ReadFile(std::span<std::uint8_t>, std::uint32_t&) override { return false; }
  bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override {
    returned = 0;
    if (code == FSCTL_IS_VOLUME_MOUNTED) return Answer(true, 0);
    // The request carries an 8-byte starting cluster, and the reply needs room for a 16-byte
    // header: the actual start, then the cluster count.
    if (code != FSCTL_GET_VOLUME_BITMAP || in.size() < 8 || out.size() < 16) return Answer(false, ERROR_INVALID_FUNCTION);
    const auto asked = static_cast<std::uint64_t>(ReadLe<std::int64_t>(in.data(), 0));
    // Clamped at zero before subtracting, then rounded down to a byte boundary. With back 13, a
    // request for 524288 becomes 524275 and is answered from 524272, so the reader must skip 16
    // clusters it has already seen.
    const std::uint64_t start = (asked > back_ ? asked - back_ : 0) & ~std::uint64_t{7};
    // The header gives the clusters from start to the volume's end, not the number this reply
    // holds; the reader has to limit itself by the returned byte count.
    const std::uint64_t size = bits_.size() - start;
    WriteLe<std::int64_t>(out.data(), 0, static_cast<std::int64_t>(start));
    WriteLe<std::int64_t>(out.data(), 8, static_cast<std::int64_t>(size));
    const std::uint64_t needed = (size + 7) / 8;
    const std::uint64_t n = std::min<std::uint64_t>(needed, out.size() - 16);
    // With the filler in place, a reader that runs past the returned bytes picks up false used
    // bits and fails the count.
    std::fill(out.begin() + 16, out.end(), 0xA5);  // bytes past the reply hold rubbish
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint8_t byte = 0;
      // The lowest bit of a byte is its lowest cluster. Positions past the volume's end stay zero
      // in the last byte.
      for (int b = 0; b < 8; ++b)
        if (start + i * 8 + b < bits_.size() && bits_[start + i * 8 + b]) byte = static_cast<std::uint8_t>(byte | (1u << b));
      out[16 + i] = byte;
    }
    returned = static_cast<std::uint32_t>(16 + n);
    // A reply cut short by the buffer returns false with ERROR_MORE_DATA although its bytes are
    // valid, so the engine must take that as a page to use and go on, not as a failure.
    return Answer(n == needed, ERROR_MORE_DATA);
  }

 private:
  // Sets the last error on success as well, so a leftover code from an earlier call cannot be read
  // as this call's result.
  static bool Answer(bool ok, std::uint32_t error) {
    SetLastError(ok ? ERROR_SUCCESS : error);
    return ok;
  }
  const std::vector<bool>& bits_;
  std::uint64_t back_;
};

class ScriptedMachine final : public testsupport::NullMachine {
 public:
  ScriptedMachine(const std::vector<bool>& bits, std::uint64_t back) : bits_(bits), back_(back) {}
  FileHandle CreateFile(const std::string& path, std::uint32_t, std::uint32_t, std::uint32_t) override {
    // Only the one device path opens, and each open gets a fresh ScriptedVolume over the same
    // bits.
    if (path != "\\\\.\\C:") return Unanswered(FileHandle{});
    return std::make_unique<ScriptedVolume>(bits_, back_);
  }

 private:
  const std::vector<bool>& bits_;
  std::uint64_t back_;
};

TEST(VolumeMap, ExaminesExactlyTheBitsEachReplyHolds) {
  // Two full pages and a tail whose last 3 clusters lie in a partial byte; used runs
  // scattered, and the volume's last 300 clusters used.
  std::vector<bool> bits(2 * 524288 + 1003, false);
  // A used run of 1000 starts every 7919 clusters, a step that is no multiple of 8, so run edges
  // fall at varying bit positions. The inner limit keeps the last run inside the vector.
  for (std::size_t i = 0; i < bits.size(); i += 7919)
    for (std::size_t j = i; j < std::min(bits.size(), i + 1000); ++j) bits[j] = true;
  for (std::size_t j = bits.size() - 300; j < bits.size(); ++j) bits[j] = true;
  // Counted from the source bits, so the expected figure does not depend on the engine's own
  // arithmetic.
  const auto used = static_cast<std::uint64_t>(std::count(bits.begin(), bits.end(), true));

  auto draw = [&](std::uint64_t back) {
    ScriptedMachine machine(bits, back);
    voltest::RecordingObserver observer;
    volume::TDefrag engine(machine, observer);
    // 200 by 232 leaves 200 * 200 = 40000 run pixels for 1049579 clusters, about 26 clusters to a
    // pixel.
    engine.BindMap(1, 200, 232, "\\\\.\\C:");
    const auto r = engine.ProcessVolume("\\\\.\\C:", "C:");
    return std::make_pair(r, engine.SnapshotRaster());
  };
  const auto [exact, exactRaster] = draw(0);
  // Only the pages after the first can start early, because the first request is already clamped
  // at cluster 0. Overlapping clusters counted twice would raise UsedClusters above the true
  // figure.
  const auto [early, earlyRaster] = draw(13);
  for (const auto& r : {exact, early}) {
    ASSERT_EQ(r.Outcome, RunOutcome::Drawn);
    EXPECT_EQ(r.Figures.TotalClusters, bits.size());
    EXPECT_EQ(r.Figures.UsedClusters, used) << "the last BitmapSize mod 8 clusters count";
    EXPECT_EQ(r.Figures.FreeClusters, bits.size() - used);
  }
  EXPECT_EQ(earlyRaster.Pixels, exactRaster.Pixels) << "a reply starting early draws the same map";
  // The tail run ends in the last run pixel.
  EXPECT_EQ(exactRaster.Pixels[200 * 200 - 1], volume::SchemeColors(0).UsedColor);
}

struct OutcomeCase {
  const char* name;
  const char* volume;  // the C: volume's JSON members
  RunOutcome outcome;
  std::uint32_t error;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// in place of raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class RunOutcomes : public testing::TestWithParam<OutcomeCase> {};

TEST_P(RunOutcomes, SayWhyTheMapIsNotWhole) {
  const auto& c = GetParam();
  // The case's members are spliced into the open volume object. 1100000 clusters exceed two pages
  // of 524288, so a run needs a third page and a failure can strike after some drawing.
  auto m = voltest::Load(std::string(R"({"volumes": [{"letter": "C", "totalClusters": 1100000, )") + c.volume + "}]}");
  voltest::RecordingObserver observer;
  volume::TDefrag engine(*m, observer);
  engine.BindMap(1, 20, 40, "\\\\.\\C:");
  // Only the device path changes to Q: for NoSuchVolume; the display name stays C:, so the open
  // itself is what fails.
  const auto r = engine.ProcessVolume(std::string("\\\\.\\") + (std::string(c.name) == "NoSuchVolume" ? "Q:" : "C:"), "C:");
  EXPECT_EQ(r.Outcome, c.outcome);
  EXPECT_EQ(r.Error, c.error);
  if (c.outcome == RunOutcome::NotMounted) {
    EXPECT_TRUE(observer.Has("text Skipping volume 'C:' because it is not mounted."));
  }
}

// Error 1 on the bitmap request means NoBitmap, while 1117 and 23 mean BitmapFailed as long as
// nothing is drawn. The "after" value separates the last two cases: with 1 the run still ends as
// BitmapFailed, with 2 it ends as DrawnPartly. The names become test name suffixes, so they must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, RunOutcomes,
    testing::Values(
        OutcomeCase{"Whole", R"("fileSystem": "FAT32", "bitmap": {"used": [[0, 99]]})", RunOutcome::Drawn, 0},
        OutcomeCase{"NoSuchVolume", R"("fileSystem": "FAT32")", RunOutcome::CannotOpen, ERROR_FILE_NOT_FOUND},
        OutcomeCase{"NotMounted", R"("fileSystem": "FAT32", "mounted": false)", RunOutcome::NotMounted, ERROR_NOT_READY},
        OutcomeCase{"Unformatted", R"("fileSystem": "")", RunOutcome::NoBitmap, ERROR_UNRECOGNIZED_VOLUME},
        OutcomeCase{"NoBitmapSource",
                    R"("fileSystem": "btrfs", "failures": [{"request": "FSCTL_GET_VOLUME_BITMAP", "error": 1}])",
                    RunOutcome::NoBitmap, ERROR_INVALID_FUNCTION},
        OutcomeCase{"ReadError",
                    R"("fileSystem": "ext4", "failures": [{"request": "FSCTL_GET_VOLUME_BITMAP", "error": 1117}])",
                    RunOutcome::BitmapFailed, ERROR_IO_DEVICE},
        OutcomeCase{"FirstPageFails",
                    R"("fileSystem": "ext4", "failures": [{"request": "FSCTL_GET_VOLUME_BITMAP", "error": 23, "after": 1}])",
                    RunOutcome::BitmapFailed, ERROR_CRC},
        OutcomeCase{"LaterPageFails",
                    R"("fileSystem": "ext4", "failures": [{"request": "FSCTL_GET_VOLUME_BITMAP", "error": 23, "after": 2}])",
                    RunOutcome::DrawnPartly, ERROR_CRC}),
    [](const testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

TEST(VolumeMap, StopEndsTheRunAtTheNextPage) {
  auto m = voltest::Load(R"({"volumes": [{"letter": "C", "fileSystem": "FAT32", "totalClusters": 1000}]})");
  voltest::RecordingObserver observer;
  volume::TDefrag engine(*m, observer);
  engine.BindMap(1, 20, 40, "\\\\.\\C:");
  // Stop comes before the run starts, so the test needs no second thread; the request has to
  // persist until ProcessVolume looks at it.
  engine.Stop();
  EXPECT_EQ(engine.ProcessVolume("\\\\.\\C:", "C:").Outcome, RunOutcome::Stopped);
  engine.BindMap(1, 20, 40, "\\\\.\\C:");  // a new binding starts afresh
  EXPECT_EQ(engine.ProcessVolume("\\\\.\\C:", "C:").Outcome, RunOutcome::Drawn);
}

}  // namespace
