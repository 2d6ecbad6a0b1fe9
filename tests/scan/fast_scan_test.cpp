// The fast scan on a simulated disk: whole-block requests, the same bad sectors and the same
// map as the precise scan, and stopping or losing the device with a request queued.
#include <gtest/gtest.h>

#include "scan/surface_scan.h"
#include "scan_fakes.h"

namespace scan {
namespace {

using fakes::FakeDisk;
using fakes::FakeMachine;
using fakes::RecordingObserver;
using ReadLog = std::vector<std::pair<std::int64_t, std::uint32_t>>;

constexpr std::int64_t kThreeChunkBlocks = 300 * 10649;  // blocks of 300 sectors: one request each
constexpr std::int64_t kTwoPieceBlocks = 2500 * 10649;   // blocks of 2500 sectors: 2048 + 452

struct ScanRun {
  ScanEnding ending;
  ScanState state;
  RecordingObserver observer;
  ReadLog reads;
};

std::unique_ptr<ScanRun> Scan(const FakeDisk& disk, std::int64_t last, std::int64_t start, std::int64_t count, bool fast,
                          std::function<void(ScanRun&)> prepare = {}) {
  auto run = std::make_unique<ScanRun>();
  FakeMachine m(disk);
  run->state.FastScan = fast;
  if (prepare) prepare(*run);
  const ScanRequest request{start, start + count, count, last, disk.path};
  BeginScan(run->state, run->observer);
  run->ending = RunSurfaceScan(m, request, run->state, run->observer);
  run->reads = m.readLog;
  return run;
}

TEST(FastScan, WholeBlockRequestsFindTheSameBadSectorsAsThePreciseScan) {
  struct Case {
    const char* name;
    std::int64_t last, start, count;
    std::set<std::int64_t> bad;
    ReadLog firstReads;  // the fast scan's first reads: the queued requests (four at most), then the failed one again
  };
  const Case cases[] = {
      {"one request a block", kThreeChunkBlocks, 0, 900, {5, 299, 300, 899}, {{0, 300}, {300, 300}, {600, 300}, {0, 128}, {0, 1}}},
      {"one chunk a block", 100 * 10649, 0, 300, {5, 299}, {{0, 100}, {100, 100}, {200, 100}, {0, 1}}},
      // 4000 lies in block 1's last request, 7499 is the range's last sector.
      {"two requests a block", kTwoPieceBlocks, 0, 7500, {10, 2047, 2048, 4000, 7499},
       {{0, 2048}, {2048, 452}, {2500, 2048}, {4548, 452}, {0, 128}, {0, 1}}},
      {"a range inside the drive", kTwoPieceBlocks, 5000, 2500, {4000, 5000, 7499},
       {{5000, 2048}, {7048, 452}, {5000, 128}, {5000, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisk disk;
    disk.sectors = c.last + 1;
    disk.bad = c.bad;
    auto precise = Scan(disk, c.last, c.start, c.count, false);
    auto fast = Scan(disk, c.last, c.start, c.count, true);
    ASSERT_EQ(precise->ending, ScanEnding::Completed);
    ASSERT_EQ(fast->ending, ScanEnding::Completed);
    EXPECT_EQ(fast->state.BadLog.Sectors(), precise->state.BadLog.Sectors());
    EXPECT_EQ(fast->state.BadLog.Lines(), precise->state.BadLog.Lines());
    EXPECT_EQ(fast->state.Cells, precise->state.Cells);
    EXPECT_EQ(fast->state.BlockHints, precise->state.BlockHints);
    EXPECT_EQ(fast->state.BytesScanned.load(), c.count * 512);
    EXPECT_EQ(fast->state.ReadPosition, (c.start + c.count) * 512);
    ASSERT_GE(fast->reads.size(), c.firstReads.size());
    EXPECT_EQ(ReadLog(fast->reads.begin(), fast->reads.begin() + static_cast<long>(c.firstReads.size())), c.firstReads);
    // The same sectors are read one by one: those of the failed 64 KiB chunks.
    auto singles = [](const ReadLog& log) {
      ReadLog out;
      for (const auto& r : log)
        if (r.second == 1) out.push_back(r);
      return out;
    };
    EXPECT_EQ(singles(fast->reads), singles(precise->reads));
  }

  // At the drive's end: the block's last chunk is re-read up to the last sector, included.
  FakeDisk end;
  end.sectors = 2 * 10649 + 1;
  end.bad = {2 * 10649};
  auto fast = Scan(end, 2 * 10649, 2 * 10649 - 1, 2, true);
  EXPECT_EQ(fast->reads, (ReadLog{{2 * 10649 - 1, 2}, {2 * 10649 - 1, 1}, {2 * 10649, 1}}));
  EXPECT_EQ(fast->state.BadLog.Sectors(), std::vector<std::int64_t>{2 * 10649});
}

TEST(FastScan, TheBlockTimeIsSpreadOverThePreciseChunks) {
  FakeDisk disk;
  disk.sectors = kTwoPieceBlocks + 1;
  disk.latency = {{0, 2048, 400}, {2048, 2500, 400}};  // block 0: 800 ms over its 20 chunks
  auto fast = Scan(disk, kTwoPieceBlocks, 0, 5000, true);
  ASSERT_EQ(fast->ending, ScanEnding::Completed);
  EXPECT_EQ(fast->state.BlockHints[0], MeasuredHint(40));
  EXPECT_EQ(fast->state.Cells[0], CellState::Class2);
  EXPECT_EQ(fast->state.Cells[1], CellState::Class1);
}

// Stops as soon as `blocks` blocks are recorded (the next request is queued by then).
class StopAfterBlocks : public RecordingObserver {
 public:
  StopAfterBlocks(ScanState& state, int blocks) : state_(state), blocks_(blocks) {}
  void StepGauge() override {
    RecordingObserver::StepGauge();
    if (gaugeSteps == blocks_) state_.StopRequested = true;
  }

 private:
  ScanState& state_;
  int blocks_;
};

TEST(FastScan, StopAndALostDeviceWithARequestQueued) {
  FakeDisk disk;
  disk.sectors = kTwoPieceBlocks + 1;
  {
    FakeMachine m(disk);
    ScanState state;
    state.FastScan = true;
    StopAfterBlocks observer(state, 1);
    const ScanRequest request{0, 7500, 7500, kTwoPieceBlocks, disk.path};
    BeginScan(state, observer);
    ASSERT_EQ(RunSurfaceScan(m, request, state, observer), ScanEnding::StoppedByUser);
    EXPECT_EQ(state.BytesScanned.load(), 2500 * 512);  // the queued request is dropped, not counted
    EXPECT_EQ(state.ReadPosition, 2500 * 512);
    EXPECT_EQ(state.Cells[0], CellState::Class1);
    EXPECT_EQ(state.Cells[1], CellState::PendingFromZero);
    EXPECT_EQ(observer.gaugeSteps, 1);
  }
  {
    disk.goneAfterReads = 3;  // block 1's second request finds the device gone
    FakeMachine m(disk);
    ScanState state;
    state.FastScan = true;
    RecordingObserver observer;
    const ScanRequest request{0, 7500, 7500, kTwoPieceBlocks, disk.path};
    BeginScan(state, observer);
    ASSERT_EQ(RunSurfaceScan(m, request, state, observer), ScanEnding::DeviceGone);
    EXPECT_EQ(state.BadCount.load(), 0);
    EXPECT_EQ(state.Notice.Sector, 4548);
    EXPECT_EQ(state.BytesScanned.load(), (2500 + 2048) * 512);
    EXPECT_EQ(state.Cells[0], CellState::Class1);
    EXPECT_EQ(state.Cells[1], CellState::PendingFromZero);  // cut short: not measured
  }
}

TEST(FastScan, CancelAtTheAlertStopsAtTheFailedChunk) {
  FakeDisk disk;
  disk.sectors = kTwoPieceBlocks + 1;
  disk.bad = {3000};
  auto alertAndCancel = [](ScanRun& run) {
    run.state.ErrorAlert = true;
    run.observer.answer = false;
  };
  auto precise = Scan(disk, kTwoPieceBlocks, 0, 7500, false, alertAndCancel);
  auto fast = Scan(disk, kTwoPieceBlocks, 0, 7500, true, alertAndCancel);
  EXPECT_EQ(fast->ending, ScanEnding::StoppedByUser);
  EXPECT_EQ(fast->observer.questions, 1);
  EXPECT_EQ(fast->state.ReadPosition, precise->state.ReadPosition);
  EXPECT_EQ(fast->state.ReadPosition, (2500 + 3 * 128) * 512);
  EXPECT_EQ(fast->state.BytesScanned.load(), precise->state.BytesScanned.load());
  EXPECT_EQ(fast->state.Cells, precise->state.Cells);
  EXPECT_EQ(fast->state.BadLog.Sectors(), std::vector<std::int64_t>{3000});
}

}  // namespace
}  // namespace scan
