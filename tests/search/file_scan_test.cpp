// The file bad-sector scan on a simulated machine: a volume on a partition of a disk with
// bad sectors, declared files with their extents. Device LBA = 2048 + 8 x LCN.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "app/cli/files_scan.h"
#include "platform/layouts.h"
#include "platform/sim/sim_machine.h"
#include "search/file_scan.h"
#include "search/file_scan_ranges.h"

namespace search {
namespace {

constexpr std::int64_t kPartitionSector = 2048;
// Lba(100) = 2848, so the bad sector 2850 is the third sector of cluster 100.
constexpr std::int64_t Lba(std::int64_t lcn) { return kPartitionSector + 8 * lcn; }

// A file of 300 one-cluster extents (three pages of retrieval pointers) with a bad sector in
// extent 280.
std::string FragmentedFile() {
  std::string extents;
  // Starting clusters run 2000, 2002, 2004 and so on. The gap of one cluster keeps neighbouring
  // extents from merging, so the scan really has to handle 300 separate ranges.
  for (int i = 0; i < 300; ++i) extents += (i ? "," : "") + std::string("{\"lcn\":") + std::to_string(2000 + 2 * i) + ",\"clusters\":1}";
  return R"({"path": "\\frag.bin", "size": 1228800, "extents": [)" + extents + "]}";
}
// Extent 280 starts at cluster 2560, which is sector 22528, so the bad sector is 22531.
constexpr std::int64_t kFragBad = Lba(2000 + 2 * 280) + 3;
// Cluster 3000 starts at sector 26048, which gives 26348. A 64 KiB chunk holds 128 sectors, and
// 300 / 128 = 2 counted from zero.
constexpr std::int64_t kBigBad = Lba(3000) + 300;  // in the third 64 KiB chunk of big.bin's first 1 MiB read

// diskExtra is pasted in behind the badSectors array, so it has to be empty or begin with a comma.
// Sector 2870 lies in cluster 102, which bad.bin and shared.bin both use, and 4460 lies in cluster
// 301, behind the hole of bad.bin. The partition has 100000 / 8 = 12500 clusters, so the second
// cluster of far.bin is just past the last one, 12499.
std::string Machine(const std::string& diskExtra = "") {
  return R"({
  "disks": [{
    "path": "\\\\?\\scsi#disk&ven_test&prod_disk&rev_1.0#4&1&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
    "sizeSectors": 200000,
    "layout": {"partitions": [{"startSector": 2048, "sectors": 100000}]},
    "badSectors": [2850, 2870, 4460, )" + std::to_string(kFragBad) + ", " + std::to_string(kBigBad) + R"(]
    )" + diskExtra + R"(
  }],
  "volumes": [{
    "letter": "C", "disk": 0, "partition": 1, "fileSystem": "NTFS", "bytesPerCluster": 4096,
    "files": [
      {"path": "\\a\\bad.bin", "size": 32768, "extents": [{"lcn": 100, "clusters": 4}, {"lcn": -1, "clusters": 2}, {"lcn": 300, "clusters": 2}]},
      {"path": "\\clean.bin", "size": 81920, "extents": [{"lcn": 500, "clusters": 20}]},
      {"path": "\\shared.bin", "size": 16384, "extents": [{"lcn": 102, "clusters": 4}]},
      {"path": "\\tiny.txt", "size": 10},
      {"path": "\\far.bin", "size": 8192, "extents": [{"lcn": 12499, "clusters": 2}]},
      )" + FragmentedFile() + R"(,
      {"path": "\\big.bin", "size": 4096000, "extents": [{"lcn": 3000, "clusters": 1000}]}
    ]}]
})";
}

// The tests below refer to these by index. missing.bin is declared nowhere on the volume, and
// big.bin is left out here because only the stop and device-loss test uses it.
const std::vector<std::string> kFiles = {"C:\\a\\bad.bin", "C:\\clean.bin",  "C:\\shared.bin", "C:\\tiny.txt",
                                         "C:\\far.bin",    "C:\\missing.bin", "C:\\frag.bin"};

std::unique_ptr<platform::sim::SimMachine> Load(const std::string& json) {
  return platform::sim::SimMachine::FromJsonText(json, "file-scan.json");
}

// Keeps what the scan reports so that it can be compared with the state afterwards. onProgress
// lets a test step in while the scan is running.
class Recorder : public FileScanObserver {
 public:
  void FileStarted(std::size_t index, const std::string&) override { started.push_back(index); }
  void Progress(std::int64_t done, std::int64_t total) override {
    lastDone = done;
    lastTotal = total;
    // An empty std::function throws when called, and most tests leave it unset.
    if (onProgress) onProgress(done);
  }
  void BadSectorFound(std::int64_t lba, std::size_t index, const std::string&) override { bad.emplace_back(lba, index); }
  void FileFinished(const FileScanOutcome& outcome) override { finished.push_back(outcome.Index); }
  void CountsChanged(const FileScanCounts& c) override { counts = c; }
  void Log(const std::string& line) override { log.push_back(line); }
  void Notify(FileScanEnding ending, const std::string& message) override { notices.emplace_back(ending, message); }

  std::vector<std::size_t> started, finished;
  std::vector<std::pair<std::int64_t, std::size_t>> bad;
  std::vector<std::string> log;
  std::vector<std::pair<FileScanEnding, std::string>> notices;
  FileScanCounts counts;
  std::int64_t lastDone = 0, lastTotal = 0;
  std::function<void(std::int64_t)> onProgress;
};

// Reads the simulated disk's own counter, which does not depend on the scan's bookkeeping and so
// can show sectors that were read twice.
std::int64_t DiskBytesRead(platform::Machine& m) {
  auto disk = m.CreateFile(m.EnumerateDeviceInterfaces(platform::InterfaceClass::Disk)->at(0).DevicePath,
                           platform::GENERIC_READ, 3, 0);
  platform::DiskPerformance p{};
  // A missing disk fails the expectation before it is dereferenced, and the function then returns
  // 0.
  EXPECT_TRUE(disk && platform::QueryLayout(*disk, platform::IOCTL_DISK_PERFORMANCE, p));
  return p.BytesRead.get();
}

TEST(FileScan, NamesTheFilesOnBadSectorsAndReadsEachSectorOnce) {
  auto m = Load(Machine());
  FileScanState state;
  Recorder r;
  ASSERT_EQ(RunFileScan(*m, 'C', kFiles, state, r), FileScanEnding::Completed) << state.Notice;
  EXPECT_EQ(state.Volume.PartitionSector, kPartitionSector);
  EXPECT_EQ(state.Volume.SectorsPerCluster, 8);

  // One row for each entry of kFiles, in the same order.
  struct Expect {
    FileScanResult result;
    NotCheckedReason reason;
    std::vector<std::int64_t> bad;
  };
  const Expect expected[] = {
      {FileScanResult::HasBadSectors, NotCheckedReason::None, {2850, 2870, 4460}},
      {FileScanResult::Clean, NotCheckedReason::None, {}},
      {FileScanResult::HasBadSectors, NotCheckedReason::None, {2870}},  // shares clusters 102, 103 with bad.bin
      {FileScanResult::NotChecked, NotCheckedReason::NoExtents, {}},
      {FileScanResult::NotChecked, NotCheckedReason::OutsideVolume, {}},
      {FileScanResult::NotChecked, NotCheckedReason::OpenFailed, {}},
      {FileScanResult::HasBadSectors, NotCheckedReason::None, {kFragBad}},
  };
  ASSERT_EQ(state.Outcomes.size(), kFiles.size());
  for (std::size_t i = 0; i < kFiles.size(); ++i) {
    SCOPED_TRACE(kFiles[i]);
    const auto& o = state.Outcomes[i];
    EXPECT_EQ(o.Index, i);
    EXPECT_EQ(o.Path, kFiles[i]);
    EXPECT_EQ(o.Result, expected[i].result);
    EXPECT_EQ(o.Reason, expected[i].reason);
    EXPECT_EQ(o.BadSectors, expected[i].bad);
  }
  // Clusters 4 + 2 make 48 sectors; the two clusters with LCN -1 add nothing.
  EXPECT_EQ(state.Outcomes[0].Sectors, 48) << "the hole holds no sectors";
  EXPECT_EQ(state.Outcomes[6].Sectors, 2400);

  // Each bad sector is reported once, by the file that read it.
  const std::vector<std::pair<std::int64_t, std::size_t>> bad = {{2850, 0}, {2870, 0}, {4460, 0}, {kFragBad, 6}};
  // 2870 appears once, under bad.bin, although the outcome of shared.bin lists it too: the later
  // file takes over what is known about sectors already read.
  EXPECT_EQ(r.bad, bad);
  EXPECT_EQ(r.counts.Done, 7);
  // Checked covers clean files and files with bad sectors alike, so Checked and NotChecked add up
  // to Done: 4 + 3 = 7.
  EXPECT_EQ(r.counts.Checked, 4);
  EXPECT_EQ(r.counts.WithBadSectors, 3);
  EXPECT_EQ(r.counts.NotChecked, 3);

  // Sectors two files share are read once: 48 + 160 + 16 new of shared.bin + 2400.
  const std::int64_t unique = 48 + 160 + 16 + 2400;
  EXPECT_EQ(state.BytesTotal.load(), unique * 512);
  EXPECT_EQ(state.BytesDone.load(), unique * 512);
  EXPECT_EQ(r.lastTotal, unique * 512);
  // The 4 are the distinct bad sectors 2850, 2870, 4460 and kFragBad.
  EXPECT_EQ(DiskBytesRead(*m), (unique - 4) * 512) << "each good sector read once; the bad ones deliver nothing";
}

TEST(FileScan, StopsInsideAFileAndLosesTheDevice) {
  {
    auto m = Load(Machine());
    FileScanState state;
    Recorder r;
    const std::int64_t stopAt = 2 << 20;  // two 1 MiB reads of the four
    // The stop is requested from inside the scan's own callback, which makes the moment exact and
    // repeatable.
    r.onProgress = [&](std::int64_t done) {
      if (done >= stopAt) state.StopRequested = true;
    };
    const std::vector<std::string> files = {"C:\\big.bin", "C:\\clean.bin"};
    ASSERT_EQ(RunFileScan(*m, 'C', files, state, r), FileScanEnding::StoppedByUser);
    ASSERT_EQ(state.Outcomes.size(), 1u) << "the next file is not taken on";
    EXPECT_EQ(state.Outcomes[0].Result, FileScanResult::Stopped);
    // A stopped file keeps what was found so far, although its result says nothing about the rest
    // of it.
    EXPECT_EQ(state.Outcomes[0].BadSectors, std::vector<std::int64_t>{kBigBad}) << "found before the stop";
    EXPECT_EQ(state.BytesDone.load(), stopAt) << "no chunk is counted after the stop";
    // At most the queued read finishes; the simulated disk also counts the two good chunks of
    // the failed first read that came before its bad chunk.
    EXPECT_LE(DiskBytesRead(*m), stopAt + (1 << 20) + 2 * 65536) << "a read was started after the stop";
    // A file stopped halfway does not count as checked.
    EXPECT_EQ(r.counts.Checked, 0);
  }
  {
    // The disk disappears after five reads: clean.bin is finished by then and big.bin is under
    // way.
    auto m = Load(Machine(R"(, "vanishAfterReads": 5)"));
    FileScanState state;
    Recorder r;
    ASSERT_EQ(RunFileScan(*m, 'C', {"C:\\clean.bin", "C:\\big.bin"}, state, r), FileScanEnding::DeviceGone);
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].first, FileScanEnding::DeviceGone);
    ASSERT_EQ(state.Outcomes.size(), 2u);
    EXPECT_EQ(state.Outcomes[0].Result, FileScanResult::Clean);
    EXPECT_EQ(state.Outcomes[1].Result, FileScanResult::Stopped) << "a lost device is not a bad sector";
    // Reads that fail because the disk is gone must not be recorded as bad sectors.
    EXPECT_TRUE(state.Outcomes[1].BadSectors.empty());
  }
}

// Retrieval pointer answers are file-system data: each hostile one is refused, never read
// somewhere else on the disk.
TEST(FileScan, RefusesRetrievalPointersThatContradictTheVolume) {
  // 800 sectors at 8 per cluster make 100 clusters, so 99 is the last valid LCN.
  VolumePlacement v;
  v.PartitionSector = 2048;
  v.PartitionSectors = 800;
  v.SectorsPerCluster = 8;
  v.TotalClusters = 100;
  // next is the VCN just after the extent. Its length is next minus the previous extent's next, or
  // minus the starting VCN for the first one. An LCN of -1 marks a hole.
  struct Extent {
    std::int64_t next, lcn;
  };
  struct Case {
    const char* what;
    // asked is the VCN the caller requested and start is the one the answer claims to begin with;
    // the two may differ.
    std::int64_t asked, start;
    std::vector<Extent> extents;
    std::uint32_t claimed;  // ExtentCount in the header
    NotCheckedReason problem;
    std::vector<SectorRange> ranges;
  };
  // Times 8 this exceeds what 64 bits can hold, so the bounds have to be checked before the
  // multiplication.
  const std::int64_t big = INT64_MAX / 4;
  // In the first case clusters 10 to 12 follow each other and become one range, 2048 + 80 = 2128
  // with 24 sectors. In the last one the answer begins at VCN 0 although 2 was asked, so the first
  // two clusters are dropped and the range starts at LCN 12: 2048 + 96 = 2144 with 16 sectors.
  const Case cases[] = {
      {"adjacent extents merge, holes skipped", 0, 0, {{2, 10}, {3, 12}, {5, -1}, {6, 99}}, 4, NotCheckedReason::None,
       {{2128, 24}, {2840, 8}}},
      {"the last cluster of the volume", 0, 0, {{1, 99}}, 1, NotCheckedReason::None, {{2840, 8}}},
      {"one cluster past the volume", 0, 0, {{2, 99}}, 1, NotCheckedReason::OutsideVolume, {}},
      {"an LCN that would overflow", 0, 0, {{1, big}}, 1, NotCheckedReason::OutsideVolume, {}},
      {"a length that would overflow", 0, 0, {{big, 1}}, 1, NotCheckedReason::OutsideVolume, {}},
      {"a negative LCN other than a hole", 0, 0, {{1, -2}}, 1, NotCheckedReason::MapFailed, {}},
      {"VCNs that go backwards", 0, 0, {{4, 10}, {3, 20}}, 2, NotCheckedReason::MapFailed, {}},
      {"an answer starting after the asked VCN", 2, 3, {{4, 10}}, 1, NotCheckedReason::MapFailed, {}},
      {"a negative starting VCN", 0, -1, {{4, 10}}, 1, NotCheckedReason::MapFailed, {}},
      {"more extents claimed than returned", 0, 0, {{1, 10}}, 2, NotCheckedReason::MapFailed, {}},
      {"an answer before the asked VCN only", 8, 0, {{4, 10}}, 1, NotCheckedReason::MapFailed, {}},
      {"a page overlapping the previous one", 2, 0, {{4, 10}}, 1, NotCheckedReason::None, {{2144, 16}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A 16-byte header with the count at 0 and the starting VCN at 8, then 16 bytes for each
    // extent. The size follows the extents really present, not the claimed count, which is how a
    // count that is too high gets past the end.
    std::vector<std::uint8_t> answer(16 + 16 * c.extents.size());
    platform::WriteLe<std::uint32_t>(answer.data(), 0, c.claimed);
    platform::WriteLe<std::int64_t>(answer.data(), 8, c.start);
    for (std::size_t i = 0; i < c.extents.size(); ++i) {
      platform::WriteLe<std::int64_t>(answer.data(), 16 + 16 * i, c.extents[i].next);
      platform::WriteLe<std::int64_t>(answer.data(), 24 + 16 * i, c.extents[i].lcn);
    }
    ExtentMapper mapper(v);
    EXPECT_EQ(mapper.Add(c.asked, answer), c.problem == NotCheckedReason::None);
    const FileMap map = mapper.Take();
    EXPECT_EQ(map.Problem, c.problem);
    // A refused answer leaves no ranges at all, so nothing of it can be read by mistake.
    EXPECT_EQ(map.Ranges, c.ranges);
  }
}

// Ranges are a start and a count, so {5, 40} covers 5 to 44.
TEST(FileScan, SectorSetHandsOutOnlyNewSectors) {
  SectorSet set;
  using V = std::vector<SectorRange>;
  EXPECT_EQ(set.AddNew({10, 10}), (V{{10, 10}}));
  EXPECT_EQ(set.AddNew({30, 5}), (V{{30, 5}}));
  // 10 to 19 and 30 to 34 are already held, so only the three gaps around them come back, in
  // ascending order.
  EXPECT_EQ(set.AddNew({5, 40}), (V{{5, 5}, {20, 10}, {35, 10}}));
  EXPECT_EQ(set.AddNew({5, 40}), V{});
  EXPECT_EQ(set.AddNew({45, 1}), (V{{45, 1}})) << "touching the end";
  EXPECT_TRUE(set.Contains(45));
  // The set now runs from 5 to 45 without a gap; 46 and 4 are the first sectors outside it on
  // either side.
  EXPECT_FALSE(set.Contains(46));
  EXPECT_FALSE(set.Contains(4));
}

TEST(FileScanCommand, PrintsEachFileAndExitsByWhatItFound) {
  auto m = Load(Machine());
  std::ostringstream out, err;
  // The lower-case letter checks that the command accepts either case.
  EXPECT_EQ(cli::RunFileScan(*m, 'c', kFiles, false, out, err), 1);
  const std::string text = out.str();
  EXPECT_NE(text.find("C:\\a\\bad.bin: BAD SECTORS 2850, 2870, 4460\n"), std::string::npos) << text;
  EXPECT_NE(text.find("C:\\clean.bin: clean\n"), std::string::npos) << text;
  EXPECT_NE(text.find("C:\\tiny.txt: not checked ("), std::string::npos) << text;
  // The three groups add up: 1 + 3 + 3 = 7.
  EXPECT_NE(text.find("files: 7, clean: 1, with bad sectors: 3, not checked: 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("not known to be clean"), std::string::npos) << text;

  std::ostringstream json;
  EXPECT_EQ(cli::RunFileScan(*m, 'C', kFiles, true, json, err), 1);
  const auto j = nlohmann::json::parse(json.str());
  EXPECT_EQ(j["Ending"], "completed");
  // Index 3 is tiny.txt and index 6 is frag.bin, as in kFiles.
  EXPECT_EQ(j["Files"][3]["Result"], "not_checked");
  EXPECT_EQ(j["Files"][3]["Reason"], "no_extents");
  EXPECT_EQ(j["Files"][6]["BadSectors"], nlohmann::json::array({kFragBad}));
  EXPECT_EQ(j["NotChecked"], 3);

  std::ostringstream clean, none;
  // A file that could not be checked does not raise the exit code by itself; only the text tells
  // the user.
  EXPECT_EQ(cli::RunFileScan(*m, 'C', {"C:\\clean.bin", "C:\\tiny.txt"}, false, clean, err), 0) << clean.str();
  EXPECT_NE(clean.str().find("not checked: 1"), std::string::npos) << "exit 0 still names the file it could not check";
  EXPECT_EQ(cli::RunFileScan(*m, 'Q', {"Q:\\x"}, false, none, err), 2) << "no such volume";
  auto gone = Load(Machine(R"(, "vanishAfterReads": 1)"));
  // Losing the disk during the scan gives 2, like an unknown volume, and is kept apart from the 1
  // for bad sectors.
  EXPECT_EQ(cli::RunFileScan(*gone, 'C', {"C:\\clean.bin"}, false, none, err), 2);
}

TEST(FileScanCommand, OnSectorsNamesTheFilesThere) {
  auto m = Load(Machine());
  std::ostringstream out, err;
  // Deliberately out of order, since the output is sorted. Lba(501) is 6056, inside clean.bin;
  // 2048 is cluster 0, which no file uses; 1 lies before the partition.
  const std::vector<std::uint64_t> sectors = {2870, 4460, 1, static_cast<std::uint64_t>(Lba(501)), 2048};
  ASSERT_EQ(cli::RunOnSectors(*m, 'C', kFiles, sectors, false, out, err), 0) << err.str();
  // The volume ends at 2048 + 100000 - 1 = 102047. A sector with two owners gets a line for each.
  // Files whose place is unknown are named, because they might lie on the sectors asked about,
  // while tiny.txt has no blocks and is only counted.
  EXPECT_EQ(out.str(),
            "LBA 1 → outside C: (sectors 2048 ~ 102047)\n"
            "LBA 2048 → no listed file\n"
            "LBA 2870 → C:\\a\\bad.bin\n"
            "LBA 2870 → C:\\shared.bin\n"
            "LBA 4460 → C:\\a\\bad.bin\n"
            "LBA 6056 → C:\\clean.bin\n"
            "unknown place: C:\\far.bin (파일의 위치 정보가 볼륨 밖을 가리킴)\n"
            "unknown place: C:\\missing.bin (파일을 열 수 없음)\n"
            "files without data blocks of their own: 1\n");

  std::ostringstream json;
  ASSERT_EQ(cli::RunOnSectors(*m, 'C', kFiles, {2870}, true, json, err), 0);
  const auto j = nlohmann::json::parse(json.str());
  EXPECT_EQ(j["Sectors"][0]["Files"], nlohmann::json::array({"C:\\a\\bad.bin", "C:\\shared.bin"}));
  // tiny.txt, far.bin and missing.bin: here the file without blocks is listed together with the
  // two that could not be placed.
  EXPECT_EQ(j["NotMapped"].size(), 3u);
  std::ostringstream none;
  EXPECT_EQ(cli::RunOnSectors(*m, 'Q', kFiles, {2870}, false, none, err), 2);
}

}  // namespace
}  // namespace search
