// drvprobe-cli scan on simulated machines: exit status, JSON, report, Ctrl-C, refusals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;

const char* const kDiskPath =
    R"(\\\\?\\scsi#disk&ven_test&prod_scandisk&rev_1.0#4&1&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})";

// A disk of `cylinders` x 255 x 63 sectors with bad sectors and one slow stretch.
std::string Machine(long cylinders, const std::string& extra = "") {
  return std::string(R"({"disks":[{"path":")") + kDiskPath + R"(",
    "geometry":{"cylinders":)" + std::to_string(cylinders) + R"(,"heads":255,"sectorsPerTrack":63,"bytesPerSector":512},
    "inquiry":{"vendor":"TEST","product":"SCANDISK","revision":"1.0"},
    "badSectors":[1000,[50000,50002]],
    "latency":{"defaultMs":1,"ranges":[{"first":2000000,"count":1000,"ms":600}]})" + extra + "}]}";
}

using testsupport::CliRun;
using testsupport::RunCli;

class CliScan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drvprobe-cli-scan-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  static std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  fs::path dir_;
};

TEST_F(CliScan, WholeDriveFindsTheBadSectorsAndWritesTheReport) {
  const std::string machine = Write("m.json", Machine(200));
  const std::string report = (dir_ / "r.txt").string();
  const CliRun run = RunCli({"--machine", machine, "scan", "--drive", "0", "--json", "--report", report});
  ASSERT_EQ(run.Status, 1) << run.Out;  // bad sectors found
  const auto j = nlohmann::json::parse(run.Out);
  EXPECT_EQ(j["Ending"], "completed");
  EXPECT_EQ(j["DiskLastSector"], 200 * 16065 - 1);
  EXPECT_EQ(j["EndSector"], 200 * 16065);  // the first sector after the drive: every sector is read
  EXPECT_EQ(j["SectorCount"], 200 * 16065);
  EXPECT_EQ(j["SectorsPerBlock"], 302);
  EXPECT_EQ(j["BadSectors"], nlohmann::json({1000, 50000, 50001, 50002}));
  EXPECT_EQ(j["Cells"].size(), 10649u);
  EXPECT_EQ(j["Cells"][3], "bad");
  EXPECT_EQ(j["Cells"][2000000 / 302 + 1], "8");  // a block inside the 600 ms stretch
  EXPECT_EQ(j["Cells"][0], "1");
  EXPECT_EQ(j["Report"], report);
  const std::string text = Read(report);
  EXPECT_NE(text.find("\r\n. \xB9\xE8\xB5\xE5\xC4\xAB\xBF\xEE\xC6\xAE:4\r\n"), std::string::npos);  // ". 배드카운트:4"
  EXPECT_NE(text.find("\r\n50002\xBC\xBD\xC5\xCD,24MB\r\n"), std::string::npos);                     // "50002섹터,24MB"

  // A partial range, text output, no report.
  const CliRun part = RunCli({"--machine", machine, "scan", "--drive", "0", "--start", "40000", "--end", "60000"});
  EXPECT_EQ(part.Status, 1);
  EXPECT_NE(part.Out.find("bad sectors: 3"), std::string::npos) << part.Out;
  const CliRun clean = RunCli({"--machine", machine, "scan", "--drive", "0", "--start", "60000", "--end", "90000"});
  EXPECT_EQ(clean.Status, 0) << clean.Out;
}

// Drives whose length is no whole number of 255 x 63 cylinders: the geometry stops short of
// the end, the whole-drive range does not. A bad last sector is found, the report names the
// drive's own end, and --end reaches that end but not one sector past it.
TEST_F(CliScan, TheWholeDriveRangeEndsAtTheDrivesOwnLastSector) {
  struct Case {
    long cylinders;
    std::int64_t sectors;  // the device's length
  };
  const Case cases[] = {{32, 32 * 16065 + 1}, {32, 32 * 16065 + 10208}, {32, 33 * 16065 - 1}, {1, 16065 + 63}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sectors);
    const std::string last = std::to_string(c.sectors - 1), end = std::to_string(c.sectors);
    const std::string machine = Write(
        "m.json", std::string(R"({"disks":[{"path":")") + kDiskPath + R"(","sizeSectors":)" + end +
                      R"(,"geometry":{"cylinders":)" + std::to_string(c.cylinders) +
                      R"(,"heads":255,"sectorsPerTrack":63,"bytesPerSector":512},"badSectors":[)" + last + "]}]}");
    const auto listed = nlohmann::json::parse(RunCli({"--machine", machine, "--json", "list"}).Out)["Drives"][0];
    EXPECT_EQ(listed["Geometry"]["LastSector"], c.cylinders * 16065 - 1);  // the geometry's figures stay

    const std::string report = (dir_ / "r.txt").string();
    const std::string start = std::to_string(c.cylinders * 16065 - 100);
    const CliRun run = RunCli({"--machine", machine, "scan", "--drive", "0", "--json", "--start", start, "--report", report});
    ASSERT_EQ(run.Status, 1) << run.Out << run.Err;
    const auto j = nlohmann::json::parse(run.Out);
    EXPECT_EQ(j["Ending"], "completed");
    EXPECT_EQ(j["DiskLastSector"], c.sectors - 1);
    EXPECT_EQ(j["EndSector"], c.sectors);
    EXPECT_EQ(j["SectorsScanned"], c.sectors - (c.cylinders * 16065 - 100));
    EXPECT_EQ(j["BadSectors"], nlohmann::json({c.sectors - 1}));
    EXPECT_NE(Read(report).find(start + " ~ " + end + "\r\n"), std::string::npos) << Read(report);

    EXPECT_EQ(RunCli({"--machine", machine, "scan", "--drive", "0", "--start", start, "--end", end}).Status, 1);
    EXPECT_EQ(RunCli({"--machine", machine, "scan", "--drive", "0", "--start", start, "--end",
                      std::to_string(c.sectors + 1)}).Status, 2);
  }
}

TEST_F(CliScan, CtrlCStopsTheScanAndTheReportSaysSo) {
  const std::string machine = Write("m.json", Machine(243201));  // 2 TB: minutes of scanning
  const std::string report = (dir_ / "r.txt").string();
  const CliRun run =
      RunCli({"--machine", machine, "scan", "--drive", "0", "--json", "--report", report}, {std::chrono::seconds(2)});
  ASSERT_NE(run.Status, -1) << "killed by the signal instead of stopping";
  const auto j = nlohmann::json::parse(run.Out);
  EXPECT_EQ(j["Ending"], "stopped");
  EXPECT_LT(j["SectorsScanned"].get<long long>(), j["SectorCount"].get<long long>());
  EXPECT_NE(Read(report).find("[\xBB\xE7\xBF\xEB\xC0\xDA\xC1\xA4\xC1\xF6]"), std::string::npos);  // [사용자정지]
}

TEST_F(CliScan, ErrorsExitWithTwo) {
  const std::string machine = Write("m.json", Machine(200));
  const std::string gone = Write("gone.json", Machine(200, R"(,"vanishAfterReads":100)"));
  const std::vector<std::vector<std::string>> cases = {
      {"--machine", machine, "scan", "--drive", "7"},
      {"--machine", machine, "scan", "--drive", "0", "--start", "500", "--end", "400"},
      {"--machine", machine, "scan", "--drive", "0", "--end", "99999999"},
      {"--machine", machine, "scan"},
      {"--machine", machine, "scan", "--drive", "0", "--report", (dir_ / "missing" / "r.txt").string()},
      {"--machine", gone, "scan", "--drive", "0", "--json"},
  };
  for (const auto& args : cases) {
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 2) << args[4 < args.size() ? 4 : 2] << "\n" << run.Out;
  }
  const auto j = nlohmann::json::parse(RunCli(cases.back()).Out);
  EXPECT_EQ(j["Ending"], "device_gone");
  EXPECT_EQ(j["BadCount"], 0);
}

// Numbers are taken only as written plainly, and an option left out is not a number that
// happens to mean "left out".
TEST_F(CliScan, NumbersAreParsedStrictly) {
  const std::string machine = Write("m.json", Machine(200));
  const std::vector<std::vector<std::string>> refused = {
      {"--end", "-9223372036854775808"}, {"--end", " 5000"},     {"--end", "5000 "},
      {"--end", "+5000"},                {"--start", "0x10"},    {"--end", "99999999999999999999"},
      {"--start", ""},                   {"--drive", "-1"},      {"--start", "-9223372036854775808"},
      {"--end", "1e4"}};
  for (const auto& extra : refused) {
    std::vector<std::string> args = {"--machine", machine, "scan"};
    if (extra[0] != "--drive") args.insert(args.end(), {"--drive", "0"});
    args.insert(args.end(), extra.begin(), extra.end());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 2) << extra[0] << " " << extra[1] << "\n" << run.Out;
    EXPECT_TRUE(run.Out.empty()) << extra[0] << " " << extra[1];  // refused before any scan
  }
}

// ClassCounts are plain numbers; each bad sector is listed once in the results (stdout) and
// not at all among the progress lines (stderr).
TEST_F(CliScan, ResultsListEachBadSectorOnce) {
  const std::string machine = Write("m.json", Machine(200));
  const CliRun run = RunCli({"--machine", machine, "scan", "--drive", "0", "--json"});
  const auto j = nlohmann::json::parse(run.Out);
  ASSERT_TRUE(j["ClassCounts"].is_object());
  long long cells = 0;
  for (const auto& [name, n] : j["ClassCounts"].items()) {
    ASSERT_TRUE(n.is_number_integer()) << name << ": " << n;
    cells += n.get<long long>();
  }
  EXPECT_EQ(cells, 10649);
  EXPECT_EQ(j["ClassCounts"]["bad"], 2);
  EXPECT_EQ(j["BadSectors"], nlohmann::json({1000, 50000, 50001, 50002}));
  EXPECT_FALSE(j.contains("BadLog"));

  const CliRun text = RunCli({"--machine", machine, "scan", "--drive", "0"});
  std::size_t listed = 0;
  for (std::size_t at = 0; (at = text.Out.find("섹터,", at)) != std::string::npos; ++at) ++listed;
  EXPECT_EQ(listed, 4u) << text.Out;
  EXPECT_EQ(text.Err.find("섹터,"), std::string::npos) << text.Err;
}

// The report's name is printed escaped: a line break or a terminal escape in it stays text.
TEST_F(CliScan, TheReportsNameIsPrintedEscaped) {
  const std::string machine = Write("m.json", Machine(20));
  const std::string report = (dir_ / "r\x1b[2J\nx.txt").string();
  const CliRun run = RunCli({"--machine", machine, "scan", "--drive", "0", "--end", "500", "--report", report});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("report: " + (dir_ / "r\\x1b[2J\\nx.txt").string() + "\n"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(report));
}

// A report target that is not a regular file is refused before the drive is read; one that
// fails only at the end (its folder gone meanwhile) still leaves the findings printed.
TEST_F(CliScan, ReportTargetsAreCheckedFirstAndFindingsSurviveAFailedReport) {
  const std::string machine = Write("m.json", Machine(200));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("fifo", dir_ / "to-fifo");
  for (const char* name : {"fifo", "folder", "to-fifo"}) {
    const CliRun run = RunCli({"--machine", machine, "scan", "--drive", "0", "--report", (dir_ / name).string()});
    EXPECT_EQ(run.Status, 2) << name;
    EXPECT_TRUE(run.Out.empty()) << name;
    EXPECT_NE(run.Err.find("검사레포트를 저장할 수 없습니다"), std::string::npos) << run.Err;
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // The folder disappears while a long scan runs.
  fs::create_directory(dir_ / "gone");
  const std::string large = Write("large.json", Machine(243201));
  std::thread remover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::remove_all(dir_ / "gone");
  });
  const CliRun run = RunCli({"--machine", large, "scan", "--drive", "0", "--json", "--report", (dir_ / "gone" / "r.txt").string()},
                            {std::chrono::milliseconds(1500)});
  remover.join();
  EXPECT_EQ(run.Status, 2);
  const auto j = nlohmann::json::parse(run.Out);
  EXPECT_EQ(j["Ending"], "stopped");
  EXPECT_TRUE(j["Report"].is_null());
  EXPECT_NE(run.Err.find("검사레포트를 저장할 수 없습니다"), std::string::npos) << run.Err;
}

// Without the system's CP949 converter (gconv modules not installed) a report cannot be
// written: that is said before the drive is read, not after a long scan. The converter is
// hidden by mounting an empty folder over the modules in a mount namespace of its own.
TEST_F(CliScan, AMissingCp949ConverterIsFoundBeforeTheScan) {
  const char* ci = std::getenv("CI");
  const bool underCi = ci && std::string_view(ci) == "true";
  std::string gconv;
  for (const char* d : {"/usr/lib/x86_64-linux-gnu/gconv", "/usr/lib/aarch64-linux-gnu/gconv", "/usr/lib64/gconv",
                        "/usr/lib/gconv"})
    if (fs::exists(fs::path(d) / "UHC.so")) gconv = d;
  std::string why;
  if (::geteuid() != 0) why = "needs root to hide the converter in a mount namespace";
  else if (gconv.empty()) why = "the gconv modules (UHC.so) were not found";
  if (!why.empty()) {
    if (underCi) FAIL() << why;
    GTEST_SKIP() << why;
  }
  // A 2 TB disk: minutes of scanning, were the converter checked only at the end.
  const std::string machine = Write("m.json", Machine(243201));
  fs::create_directory(dir_ / "empty");
  const std::string report = (dir_ / "r.txt").string();
  const testsupport::CommandResult r = testsupport::Shell(
      "unshare -m sh -c 'mount --bind " + (dir_ / "empty").string() + " " + gconv + " && timeout 60 " DRVPROBE_BINARY_DIR
      "/app/drvprobe-cli --machine " + machine + " scan --drive 0 --json --report " + report + "; echo status=$?'");
  ASSERT_NE(r.Output.find("status="), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("status=2"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("CP949"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("\"Ending\""), std::string::npos) << "the scan ran: " << r.Output;
  EXPECT_FALSE(fs::exists(report));
}

}  // namespace
