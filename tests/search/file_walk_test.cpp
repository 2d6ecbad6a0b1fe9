// The walk of the file search on the simulated machine: what is listed, what is skipped, the
// gauge, the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "platform/sim/sim_machine.h"
#include "search/file_serch.h"

using namespace search;

namespace {

// Runs the recursive search over simulated volumes loaded from JSON text and compares the results
// with exact values. One set of tests uses a declared file list on C, the other a real folder tree
// of the host shown as X, since links need a real file system. A recording observer collects what
// the walk reports while it runs, and it can also raise the engine's stop flag from inside a
// callback. The engine's lists are checked once SearchFiles has returned.
std::unique_ptr<platform::sim::SimMachine> Load(const std::string& json) {
  return platform::sim::SimMachine::FromJsonText(json, "test.json");
}

// A volume with declared files: big ones, hidden and system ones, and folders whose
// subfolders are not entered.
std::string VolumeJson(const std::string& extra) {
  // `extra` lands directly before "files" in the same JSON object, so a caller's text has to end
  // with a comma, as in "freeBytes": 0, with its comma.
  return R"({"volumes": [{"letter": "C", "fileSystem": "NTFS", "totalClusters": 100, "bytesPerCluster": 4096,
    "totalBytes": 10737418240, )" +
         extra + R"(
    "files": [
      {"path": "\\big.iso", "size": 4294967296, "lastWriteTime": 1107099000},
      {"path": "\\bigger.bin", "size": 5000000000},
      {"path": "\\boot.ini", "size": 211, "attributes": "0x27"},
      {"path": "\\noext", "size": 1},
      {"path": "\\RECYCLER", "directory": true},
      {"path": "\\RECYCLER\\gone.txt", "size": 3},
      {"path": "\\RECYCLER\\S-1-5", "directory": true},
      {"path": "\\RECYCLER\\S-1-5\\deep.txt", "size": 4},
      {"path": "\\docs", "directory": true},
      {"path": "\\docs\\Temporary Internet Files", "directory": true},
      {"path": "\\docs\\Temporary Internet Files\\cache.htm", "size": 5},
      {"path": "\\docs\\Temporary Internet Files\\Content", "directory": true},
      {"path": "\\docs\\Temporary Internet Files\\Content\\x.gif", "size": 6},
      {"path": "\\docs\\a.txt", "size": 7}
    ]}]})";
}

// Keeps the calls in order, so tests can check both how often and with what the walk reported.
// `stopOnFolder` is not owned: null means record only, otherwise each folder text raises the flag
// it points to, which must outlive the search.
struct Recorder : SearchObserver {
  // The optional is stored as received, so an unknown range stays distinct from a range of 0.
  std::vector<std::optional<std::uint64_t>> ranges;
  std::vector<std::uint64_t> positions;
  std::vector<std::string> folders;
  std::atomic<bool>* stopOnFolder = nullptr;
  void GaugeRange(std::optional<std::uint64_t> maxKiB) override { ranges.push_back(maxKiB); }
  void GaugePosition(std::uint64_t kib) override { positions.push_back(kib); }
  void FolderText(const std::string& path) override {
    folders.push_back(path);
    if (stopOnFolder) *stopOnFolder = true;
  }
};

// A set makes the comparison independent of the sort order. It also folds equal paths together, so
// tests that count files use the size of the list itself.
std::set<std::string> Paths(const std::vector<finfo_>& files) {
  std::set<std::string> out;
  for (const auto& f : files) out.insert(PathOf(f));
  return out;
}

TEST(FileWalk, SearchesAFullVolumeWithFull64BitSizes) {
  auto machine = Load(VolumeJson(R"("freeBytes": 0,)"));
  TFileSerch engine;
  Recorder seen;
  ASSERT_EQ(engine.SearchFiles(*machine, "C:\\", "*.*", true, seen), SearchOutcome::Completed);
  EXPECT_EQ(Paths(engine.AllFiles),
            (std::set<std::string>{"C:\\big.iso", "C:\\bigger.bin", "C:\\boot.ini", "C:\\noext", "C:\\RECYCLER\\gone.txt",
                                   "C:\\docs\\Temporary Internet Files\\cache.htm", "C:\\docs\\a.txt"}))
      << "the files of the skipped folders are listed, their subfolders are not entered";
  // The five are RECYCLER, S-1-5, docs, Temporary Internet Files and Content.
  EXPECT_EQ(engine.DirList.size(), 5u) << "the unentered subfolders are still met";
  ASSERT_EQ(seen.ranges.size(), 1u);
  EXPECT_EQ(seen.ranges[0], 10737418240ull / 1024) << "a full volume: all of it is used";
  ASSERT_FALSE(seen.positions.empty());
  // The listed files add up to about 9077116 KiB, less than the range of 10485760 KiB, so the last
  // position comes from a closing step to the end of the range and not from the byte sum.
  EXPECT_EQ(seen.positions.back(), 10737418240ull / 1024);
  // deep.txt (4) and x.gif (6) are missing from the sum because their folders are not entered. The
  // total, 9294967523, does not fit in 32 bits.
  EXPECT_EQ(engine.FoundBytes, 4294967296ull + 5000000000ull + 211 + 1 + 3 + 5 + 7);

  const auto big = std::find_if(engine.AllFiles.begin(), engine.AllFiles.end(), [](auto& f) { return f.Name == "big.iso"; });
  ASSERT_NE(big, engine.AllFiles.end());
  EXPECT_EQ(SizeText(*big), "4294967296");
  EXPECT_EQ(big->Ext, "ISO");
  const auto boot = std::find_if(engine.AllFiles.begin(), engine.AllFiles.end(), [](auto& f) { return f.Name == "boot.ini"; });
  // 0x27 is archive 0x20, system 0x4, hidden 0x2 and read-only 0x1; the letters follow a fixed
  // order of their own, not the bit order.
  EXPECT_EQ(boot->Attr.str(), "AHRS") << "hidden and system files are listed";
  // Sorted by extension and numbered by position.
  for (std::size_t i = 0; i < engine.AllFiles.size(); ++i) {
    EXPECT_EQ(engine.AllFiles[i].Index, i);
    if (i > 0) {
      EXPECT_LE(engine.AllFiles[i - 1].Ext, engine.AllFiles[i].Ext);
    }
  }
  // An empty extension sorts before every other text.
  EXPECT_EQ(engine.AllFiles.front().Name, "noext");
}

TEST(FileWalk, FailedFreeSpaceQueryGivesAnIndeterminateGauge) {
  auto machine = Load(VolumeJson(R"("failures": [{"request": "GetDiskFreeSpaceEx", "error": "ERROR_NOT_READY"}],)"));
  TFileSerch engine;
  Recorder seen;
  ASSERT_EQ(engine.SearchFiles(*machine, "C:\\", "*.*", true, seen), SearchOutcome::Completed);
  EXPECT_EQ(engine.AllFiles.size(), 7u);
  ASSERT_EQ(seen.ranges.size(), 1u);
  // The failed query costs only the gauge: the walk still completes with all seven files, but
  // without a maximum no position is reported.
  EXPECT_EQ(seen.ranges[0], std::nullopt);
  EXPECT_TRUE(seen.positions.empty());
}

TEST(FileWalk, AFolderAndTheFiltersAfterACompleteWalk) {
  auto machine = Load(VolumeJson(R"("freeBytes": 1048576,)"));
  TFileSerch engine;
  NoSearchObserver quiet;
  filter_Value_ f;
  f.UseSize = 1;
  f.SizeOp = CompareAtLeast;
  // This is exactly the size of big.iso, so the test also shows that the lower bound is inclusive.
  f.SizeFrom = "4294967296";
  engine.Filters = f;
  ASSERT_EQ(engine.SearchFiles(*machine, "C:\\", "*.*", true, quiet), SearchOutcome::Completed);
  // ApplyFilters is not called here: the completed search has already marked the files that this
  // call collects.
  engine.FillSelectedFiles();
  EXPECT_EQ(Paths(engine.SelectedFiles), (std::set<std::string>{"C:\\big.iso", "C:\\bigger.bin"}));

  engine.Filters.reset();
  ASSERT_EQ(engine.SearchFiles(*machine, "C:\\docs\\", "*.*", true, quiet), SearchOutcome::Completed);
  EXPECT_EQ(Paths(engine.AllFiles),
            (std::set<std::string>{"C:\\docs\\Temporary Internet Files\\cache.htm", "C:\\docs\\a.txt"}));
  EXPECT_EQ(engine.SearchFiles(*machine, "C:\\nowhere\\", "*.*", true, quiet), SearchOutcome::StartNotListed);
  // A start folder that is not found also clears the list, so the two files of the search before
  // it are gone.
  EXPECT_TRUE(engine.AllFiles.empty());
}

// A tree on the host: many folders for the pacing, a link loop, and a stop.
class HostTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time apart; the removal after it clears what an
    // aborted run with the same id may have left.
    base = std::filesystem::temp_directory_path() / ("search_walk_" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    for (int i = 0; i < 40; ++i) {
      const auto dir = base / ("d" + std::to_string(i));
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "f.txt") << i;
    }
    // Following this link would lead back to the base and list the same folders again; the next
    // one would add a 41st file if links were listed.
    std::filesystem::create_directory_symlink(base, base / "d0" / "loop");
    std::filesystem::create_symlink(base / "d1" / "f.txt", base / "link.txt");
    // The path goes into the JSON unescaped, so it must hold no quote or backslash.
    machine = Load(R"({"volumes": [{"letter": "X", "fileSystem": "NTFS", "totalClusters": 8, "totalBytes": 1048576,
        "freeBytes": 524288, "hostDirectory": ")" + base.string() + R"("}]})");
  }
  // remove_all deletes a symbolic link itself and not its target, so the loop does no harm here.
  void TearDown() override { std::filesystem::remove_all(base); }
  std::filesystem::path base;
  std::unique_ptr<platform::sim::SimMachine> machine;
};

TEST_F(HostTree, PacesTheLabelAndSkipsLinks) {
  TFileSerch engine;
  Recorder seen;
  ASSERT_EQ(engine.SearchFiles(*machine, "X:\\", "*.*", true, seen), SearchOutcome::Completed);
  EXPECT_EQ(engine.AllFiles.size(), 40u) << "links are neither listed nor followed";
  EXPECT_EQ(engine.DirList.size(), 40u);
  // With 40 folders the 17th and the 34th change the label; the next would be the 51st.
  EXPECT_EQ(seen.folders.size(), 2u) << "the label changes on every 17th folder";
  EXPECT_EQ(seen.positions.size(), 1u + 2u + 1u) << "start, every 17th folder, end";
}

TEST_F(HostTree, AStopKeepsThePartialListUnsorted) {
  TFileSerch engine;
  Recorder seen;
  seen.stopOnFolder = &engine.StopSearch;
  filter_Value_ f;
  f.UseExt = 1;
  f.ExtPattern = "txt";
  engine.Filters = f;
  // Read before the search, because records are numbered from here as they are found; only a
  // completed search renumbers them from 0.
  const std::uint32_t first = engine.NextIndex;
  ASSERT_EQ(engine.SearchFiles(*machine, "X:\\", "*.*", true, seen), SearchOutcome::Stopped);
  EXPECT_GT(engine.AllFiles.size(), 0u);
  // The flag goes up at the first label change, well before all 40 folders are done. Bounds are
  // used because the host lists folders in no fixed order.
  EXPECT_LT(engine.AllFiles.size(), 40u);
  for (std::size_t i = 0; i < engine.AllFiles.size(); ++i) {
    EXPECT_EQ(engine.AllFiles[i].Index, first + i) << "numbered as found, not sorted";
    // Every file here matches the txt filter, so an empty mark means the filters did not run.
    EXPECT_EQ(engine.AllFiles[i].Tag, "") << "not filtered";
  }
}

}  // namespace
