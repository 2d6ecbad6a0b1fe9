// The scan loop on a simulated disk: classes and hints, bad sectors, the alert question,
// stopping, a lost device, refused requests.
#include "scan/surface_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "scan/scan_report.h"
#include "scan/scan_statistics.h"
#include "scan_fakes.h"

namespace scan {
namespace {

using fakes::FakeDisk;
using fakes::FakeMachine;
using fakes::RecordingObserver;

constexpr std::int64_t kTwoSectorBlocks = 2 * 10649;     // DiskLastSector giving blocks of 2 sectors
constexpr std::int64_t kThreeChunkBlocks = 300 * 10649;  // blocks of 300 sectors: 128 + 128 + 44

FakeDisk Disk(std::int64_t lastSector) {
  FakeDisk d;
  d.sectors = lastSector + 1;
  return d;
}

ScanRequest Request(const FakeDisk& d, std::int64_t last, std::int64_t start, std::int64_t count) {
  return {start, start + count, count, last, d.path};
}

ScanEnding Scan(FakeMachine& m, const ScanRequest& r, ScanState& state, RecordingObserver& o) {
  BeginScan(state, o);
  const ScanEnding ending = RunSurfaceScan(m, r, state, o);
  FinishScan(state, o);
  return ending;
}

TEST(SurfaceScan, EachBlockGetsItsClassHintAndCell) {
  FakeDisk disk = Disk(kTwoSectorBlocks);
  const std::uint32_t ms[] = {0, 9, 10, 49, 50, 499, 500, 1000};
  for (int k = 0; k < 8; ++k) disk.latency.push_back({2 * k, 2 * k + 2, ms[k]});
  FakeMachine m(disk);
  ScanState state;
  RecordingObserver o;
  ASSERT_EQ(Scan(m, Request(disk, kTwoSectorBlocks, 0, 16), state, o), ScanEnding::Completed);

  const CellState expected[] = {CellState::Class1, CellState::Class1, CellState::Class2, CellState::Class2,
                                CellState::Class3, CellState::Class7, CellState::Class8, CellState::Class8};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(state.Cells[k], expected[k]) << k;
    EXPECT_EQ(state.BlockHints[k], MeasuredHint(ms[k]));
    EXPECT_EQ(o.paints[8 + k], std::make_pair(k, ColourOf(expected[k])));  // after the 8 pending cells
  }
  EXPECT_EQ(o.paints[0], std::make_pair(0, PendingFromZeroColour));
  EXPECT_EQ(state.Cells[8], CellState::Blank);
  EXPECT_EQ(state.BlockHints.size(), static_cast<std::size_t>(HintEntries));
  EXPECT_EQ(state.BlockHints[8], "--");
  EXPECT_EQ(state.NextHintIndex, 8);
  EXPECT_EQ(o.gaugeMax, 8);
  EXPECT_EQ(o.gaugeSteps, 8);
  EXPECT_EQ(state.BytesScanned.load(), 16 * 512);
  EXPECT_EQ(m.openAccess, platform::GENERIC_READ);  // never asks to write
  EXPECT_EQ(o.labels[ScanLabel::ScanSectors], "검사섹터:16");
  EXPECT_EQ(o.labels[ScanLabel::BlockSize], "블럭크기:0.00 MB");
  EXPECT_EQ(o.labels[ScanLabel::PositionSectors], "진행:16섹터");
  EXPECT_EQ(o.labels[ScanLabel::PositionBytes], "진행:0.0MB/0.0GB");
  EXPECT_EQ(o.labels[ScanLabel::BadCount], "배드카운트:0");
  const std::vector<std::string> head(o.events.begin(), o.events.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"button 정지", "label 배드카운트:0", "label 검사섹터:16",
                                            "label 블럭크기:0.00 MB", "gauge 8"}));
  EXPECT_EQ(o.events.back(), "button 검사");
  EXPECT_FALSE(state.ScanStartText.empty());
  EXPECT_FALSE(state.ScanEndText.empty());
}

TEST(SurfaceScan, BlockAverageIsTheChunkSumOverThePlannedChunks) {
  FakeDisk disk = Disk(kThreeChunkBlocks);
  disk.latency = {{0, 128, 10}, {128, 256, 10}, {256, 300, 11}};
  FakeMachine m(disk);
  ScanState state;
  RecordingObserver o;
  ASSERT_EQ(Scan(m, Request(disk, kThreeChunkBlocks, 0, 300), state, o), ScanEnding::Completed);
  EXPECT_EQ(m.readLog, (std::vector<std::pair<std::int64_t, std::uint32_t>>{{0, 128}, {128, 128}, {256, 44}}));
  EXPECT_EQ(state.BlockHints[0], "블럭평균 측정값:10 msec");
  EXPECT_EQ(state.Cells[0], CellState::Class2);
}

TEST(SurfaceScan, MapPreparationDependsOnTheRangeStart) {
  struct Case {
    std::int64_t start, count;
    int firstCell;
    CellState before, pending, after;
  };
  const Case cases[] = {
      {0, 10, 0, CellState::Blank, CellState::PendingFromZero, CellState::Blank},
      {100, 10, 50, CellState::Outside, CellState::Pending, CellState::Outside},
      {2, 10, 0, CellState::Blank, CellState::Pending, CellState::Outside},  // start within the first block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    FakeDisk disk = Disk(kTwoSectorBlocks);
    disk.queueDepths = {};
    FakeMachine m(disk);
    ScanState state;
    RecordingObserver o;
    state.StopRequested = true;  // prepare the map, read nothing
    RunSurfaceScan(m, Request(disk, kTwoSectorBlocks, c.start, c.count), state, o);
    EXPECT_EQ(m.reads.load(), 0);
    EXPECT_EQ(state.NextHintIndex, c.firstCell);
    if (c.firstCell > 0) {
      EXPECT_EQ(state.Cells[c.firstCell - 1], c.before);
      EXPECT_EQ(state.BlockHints[c.firstCell - 1], HintOutside);
    }
    EXPECT_EQ(state.Cells[c.firstCell], c.pending);
    EXPECT_EQ(state.BlockHints[c.firstCell + 4], HintPending);
    EXPECT_EQ(state.Cells[c.firstCell + 5], c.after);
    EXPECT_EQ(state.Cells[MapCells], CellState::Blank);
    EXPECT_EQ(state.BlockHints[MapCells], HintFiller);
    EXPECT_EQ(state.BlockHints.size(), static_cast<std::size_t>(HintEntries));
    // The panel is refreshed after each full row of prepared cells.
    EXPECT_EQ(o.refreshes, static_cast<int>(o.paints.size()) / MapColumns);
  }
}

TEST(SurfaceScan, FailedChunksAreReReadSectorBySector) {
  FakeDisk disk = Disk(kThreeChunkBlocks);
  disk.bad = {5, 130, 299, 700, 3000000};
  FakeMachine m(disk);
  ScanState state;
  RecordingObserver o;
  ASSERT_EQ(Scan(m, Request(disk, kThreeChunkBlocks, 0, 900), state, o), ScanEnding::Completed);
  EXPECT_EQ(state.BadLog.Lines(), (std::vector<std::string>{"5섹터,0MB", "130섹터,0MB", "299섹터,0MB", "700섹터,0MB"}));
  EXPECT_EQ(state.BadLog.Sectors(), (std::vector<std::int64_t>{5, 130, 299, 700}));
  EXPECT_EQ(state.BadCount.load(), 4);
  EXPECT_EQ(o.labels[ScanLabel::BadCount], "배드카운트:4");
  EXPECT_EQ(o.log, state.BadLog.Lines());
  EXPECT_EQ(state.Cells[0], CellState::Bad);
  EXPECT_EQ(state.Cells[1], CellState::Class1);
  EXPECT_EQ(state.Cells[2], CellState::Bad);
  EXPECT_EQ(state.BlockHints[0], HintBad);
  EXPECT_EQ(state.BytesScanned.load(), 900 * 512);  // failed chunks count too
  EXPECT_EQ(m.reads.load(), 9 + 128 + 128 + 44 + 128);

  // The log line's megabytes are the sector's offset, rounded down.
  FakeMachine far(disk);
  ScanState s2;
  RecordingObserver o2;
  Scan(far, Request(disk, kThreeChunkBlocks, 2999900, 300), s2, o2);
  EXPECT_EQ(s2.BadLog.Lines(), std::vector<std::string>{"3000000섹터,1464MB"});
}

// The drive's last sector is re-read one by one like any other (and found bad); the re-read
// stops there.
TEST(SurfaceScan, TheDrivesLastSectorIsReReadOneByOne) {
  FakeDisk disk = Disk(kTwoSectorBlocks);
  disk.bad = {kTwoSectorBlocks};
  FakeMachine m(disk);
  ScanState state;
  RecordingObserver o;
  ASSERT_EQ(Scan(m, Request(disk, kTwoSectorBlocks, kTwoSectorBlocks - 1, 2), state, o), ScanEnding::Completed);
  EXPECT_EQ(m.readLog, (std::vector<std::pair<std::int64_t, std::uint32_t>>{
                           {kTwoSectorBlocks - 1, 2}, {kTwoSectorBlocks - 1, 1}, {kTwoSectorBlocks, 1}}));
  EXPECT_EQ(state.BadLog.Sectors(), std::vector<std::int64_t>{kTwoSectorBlocks});
}

TEST(SurfaceScan, AlertQuestionOkGoesOnAndSwitchesTheAlertOff) {
  FakeDisk disk = Disk(kThreeChunkBlocks);
  disk.bad = {5, 299, 700};
  FakeMachine m(disk);
  ScanState state;
  state.ErrorAlert = true;
  RecordingObserver o;
  ASSERT_EQ(Scan(m, Request(disk, kThreeChunkBlocks, 0, 900), state, o), ScanEnding::Completed);
  EXPECT_EQ(o.questions, 1);  // once, then the alert is off; never for a block's last chunk
  EXPECT_EQ(m.beeps, (std::vector<std::uint32_t>{698, 587, 523, 587, 698}));
  EXPECT_FALSE(state.ErrorAlert.load());
  EXPECT_NE(std::find(o.events.begin(), o.events.end(), "alert off"), o.events.end());
  EXPECT_EQ(state.BadCount.load(), 3);

  // Only in a block's last chunk: no question.
  FakeDisk last = Disk(kThreeChunkBlocks);
  last.bad = {299};
  FakeMachine m2(last);
  ScanState s2;
  s2.ErrorAlert = true;
  RecordingObserver o2;
  Scan(m2, Request(last, kThreeChunkBlocks, 0, 900), s2, o2);
  EXPECT_EQ(o2.questions, 0);
}

TEST(SurfaceScan, CancelAtTheAlertStopsAtTheFailedChunk) {
  FakeDisk disk = Disk(kThreeChunkBlocks);
  disk.bad = {130};
  FakeMachine m(disk);
  ScanState state;
  state.ErrorAlert = true;
  RecordingObserver o;
  o.answer = false;
  ASSERT_EQ(Scan(m, Request(disk, kThreeChunkBlocks, 0, 900), state, o), ScanEnding::StoppedByUser);
  EXPECT_TRUE(state.StopRequested.load());
  EXPECT_EQ(state.ReadPosition, 128 * 512);      // stays at the failed chunk
  EXPECT_EQ(state.BytesScanned.load(), 128 * 512);
  EXPECT_EQ(state.Cells[0], CellState::Bad);     // the block is recorded, as bad
  EXPECT_EQ(state.Cells[1], CellState::PendingFromZero);
  EXPECT_EQ(o.gaugeSteps, 1);
}

TEST(SurfaceScan, StopDuringThePreciseWaitRecordsThePartBlock) {
  FakeDisk disk = Disk(kThreeChunkBlocks);
  disk.latency = {{0, kThreeChunkBlocks, 30}};
  disk.queueDepths = {0, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  ScanState state;
  disk.onPerformanceQuery = [&state](int n) {
    if (n == 10) state.StopRequested = true;
  };
  FakeMachine m(disk);
  RecordingObserver o;
  ASSERT_EQ(Scan(m, Request(disk, kThreeChunkBlocks, 0, 900), state, o), ScanEnding::StoppedByUser);
  EXPECT_EQ(m.reads.load(), 2);
  EXPECT_EQ(m.performanceQueries, 10);
  EXPECT_EQ(state.BlockHints[0], "블럭평균 측정값:20 msec");  // 60 ms over the 3 planned chunks
  EXPECT_EQ(state.BytesScanned.load(), 256 * 512);
  EXPECT_EQ(o.gaugeSteps, 1);

  // Precise scan off: no queries; a failing query does not hold reads back.
  for (bool precise : {false, true}) {
    FakeDisk d2 = Disk(kThreeChunkBlocks);
    d2.performanceFails = precise;
    FakeMachine m2(d2);
    ScanState s2;
    s2.PreciseScan = precise;
    RecordingObserver o2;
    EXPECT_EQ(Scan(m2, Request(d2, kThreeChunkBlocks, 0, 900), s2, o2), ScanEnding::Completed);
    EXPECT_EQ(m2.reads.load(), 9);
    EXPECT_EQ(m2.performanceQueries, 0);
  }
}

TEST(SurfaceScan, PreciseWaitPausesAndGivesUpOnABusyDisk) {
  // Busy for 3 ms, then idle: the wait pauses between queries and the read follows.
  FakeDisk briefly = Disk(kThreeChunkBlocks);
  briefly.queueDepths = std::vector<std::uint32_t>(20, 1);
  FakeMachine m1(briefly);
  ScanState s1;
  RecordingObserver o1;
  ASSERT_EQ(Scan(m1, Request(briefly, kThreeChunkBlocks, 0, 300), s1, o1), ScanEnding::Completed);
  EXPECT_EQ(m1.pauses, 20);
  EXPECT_EQ(m1.performanceQueries, 23);  // 21 for the first chunk, one for each other
  EXPECT_EQ(s1.BlockHints[0], "블럭평균 측정값:0 msec");  // the wait is not part of the read's time

  // Never idle: the first chunk waits for the limit; the disk is then taken as shared, and
  // each later chunk asks once and is read.
  FakeDisk busy = Disk(kThreeChunkBlocks);
  busy.queueDepthAfter = 2;
  FakeMachine m2(busy);
  ScanState s2;
  RecordingObserver o2;
  ASSERT_EQ(Scan(m2, Request(busy, kThreeChunkBlocks, 0, 900), s2, o2), ScanEnding::Completed);
  EXPECT_EQ(m2.reads.load(), 9);
  EXPECT_EQ(s2.BytesScanned.load(), 900 * 512);
  EXPECT_GE(m2.pausedUs, 49000u);
  EXPECT_LE(m2.pausedUs, 51000u);
  EXPECT_EQ(m2.performanceQueries, m2.pauses + 1 + 8);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s2.Cells[k], CellState::Class1) << k;

  // Shared with a steady reader: once a wait needed 3 pauses, chunks ask once and are read
  // whatever the answer, until 8 chunks in a row found the disk idle.
  FakeDisk shared = Disk(kThreeChunkBlocks);
  shared.queueDepths = {1, 1, 1, 0,                    // 3 pauses: shared from the next chunk
                        0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // one query a chunk, busy or not, until 8 idle
                        0, 0, 0, 1, 1, 0};             // the waits pause again: 2 pauses
  FakeMachine m3(shared);
  ScanState s3;
  RecordingObserver o3;
  ASSERT_EQ(Scan(m3, Request(shared, kThreeChunkBlocks, 0, 300 * 6), s3, o3), ScanEnding::Completed);
  EXPECT_EQ(m3.reads.load(), 18);
  EXPECT_EQ(m3.performanceQueries, 20 + 3);  // the script, then one for each of the last 3 chunks
  EXPECT_EQ(m3.pauses, 3 + 2);
}

TEST(SurfaceScan, ALostDeviceStopsTheScanAndIsNotABadSector) {
  {
    FakeDisk disk = Disk(kThreeChunkBlocks);
    disk.goneAfterReads = 5;
    FakeMachine m(disk);
    ScanState state;
    RecordingObserver o;
    ASSERT_EQ(Scan(m, Request(disk, kThreeChunkBlocks, 0, 3000), state, o), ScanEnding::DeviceGone);
    EXPECT_EQ(state.BadCount.load(), 0);
    EXPECT_TRUE(state.BadLog.empty());
    ASSERT_EQ(o.notices.size(), 1u);
    EXPECT_EQ(o.notices[0].Sector, 556);
    EXPECT_EQ(o.notices[0].Error, platform::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(o.log, std::vector<std::string>{o.notices[0].Message});
    EXPECT_EQ(state.Cells[0], CellState::Class1);
    EXPECT_EQ(state.Cells[1], CellState::PendingFromZero);  // cut short: not measured
    EXPECT_EQ(o.events.back(), "button 검사");
    EXPECT_TRUE(state.Stopped());
  }
  {  // gone during the re-read of a failed chunk: the bad sector found before stays, no more
    FakeDisk disk = Disk(kThreeChunkBlocks);
    disk.bad = {5};
    disk.goneAfterReads = 10;
    FakeMachine m(disk);
    ScanState state;
    RecordingObserver o;
    ASSERT_EQ(Scan(m, Request(disk, kThreeChunkBlocks, 0, 3000), state, o), ScanEnding::DeviceGone);
    EXPECT_EQ(state.BadLog.Sectors(), std::vector<std::int64_t>{5});
    EXPECT_EQ(state.Cells[0], CellState::Bad);
  }
}

TEST(SurfaceScan, BadRequestsAreRefusedBeforeAnyRead) {
  const FakeDisk disk = Disk(kTwoSectorBlocks);
  const ScanRequest cases[] = {
      {0, 0, 0, kTwoSectorBlocks, disk.path},                                     // nothing to read
      {10, 5, -5, kTwoSectorBlocks, disk.path},                                   // negative count
      {-1, 9, 10, kTwoSectorBlocks, disk.path},                                   // negative start
      {kTwoSectorBlocks + 1, kTwoSectorBlocks + 2, 1, kTwoSectorBlocks, disk.path},  // start beyond the drive
      {kTwoSectorBlocks - 1, kTwoSectorBlocks + 2, 3, kTwoSectorBlocks, disk.path},  // runs past the end
      {0, 10, 10, 0, disk.path},                                                  // a drive without sectors
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(::testing::Message() << r.StartSector << " + " << r.SectorCount);
    FakeMachine m(disk);
    ScanState state;
    RecordingObserver o;
    EXPECT_EQ(RunSurfaceScan(m, r, state, o), ScanEnding::Refused);
    EXPECT_EQ(m.openAccess, 0u);  // not even opened
    EXPECT_TRUE(o.paints.empty());
    ASSERT_EQ(o.notices.size(), 1u);
    EXPECT_NE(o.notices[0].Message.find("검사할 수 없습니다"), std::string::npos);
    EXPECT_FALSE(ReportOffered(state.Ending));
  }
  EXPECT_FALSE(ValidateScanRequest({0, kTwoSectorBlocks + 1, kTwoSectorBlocks + 1, kTwoSectorBlocks, disk.path}));
}

TEST(SurfaceScan, AnUnopenableDeviceIsReported) {
  FakeDisk disk = Disk(kTwoSectorBlocks);
  disk.openError = platform::ERROR_ACCESS_DENIED;
  FakeMachine m(disk);
  ScanState state;
  RecordingObserver o;
  EXPECT_EQ(Scan(m, Request(disk, kTwoSectorBlocks, 0, 10), state, o), ScanEnding::OpenFailed);
  EXPECT_TRUE(o.paints.empty());
  ASSERT_EQ(o.notices.size(), 1u);
  EXPECT_NE(o.notices[0].Message.find(disk.path), std::string::npos);
  EXPECT_EQ(o.notices[0].Error, platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(o.labels.count(ScanLabel::BlockSize), 0u);
  EXPECT_TRUE(ReportOffered(state.Ending));
}

// Run under the thread sanitizer in CI: the stop button and the statistics tick on one
// thread while the worker scans on another.
TEST(SurfaceScan, StopFromAnotherThread) {
  FakeDisk disk = Disk(kThreeChunkBlocks);
  FakeMachine m(disk);
  ScanState state;
  RecordingObserver o, ui;
  BeginScan(state, ui);
  std::thread worker([&] { RunSurfaceScan(m, Request(disk, kThreeChunkBlocks, 0, kThreeChunkBlocks), state, o); });
  while (state.BytesScanned.load() < 64 * ChunkBytes) std::this_thread::yield();
  StatisticsTick(state, ui, std::chrono::system_clock::now());
  state.StopRequested = true;
  worker.join();
  FinishScan(state, ui);
  EXPECT_EQ(state.Ending, ScanEnding::StoppedByUser);
  EXPECT_LT(state.BytesScanned.load(), state.TotalBytes.load());
  EXPECT_EQ(ui.labels.count(ScanLabel::Speed), 1u);
}

}  // namespace
}  // namespace scan
