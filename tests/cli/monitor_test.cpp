// drvprobe-cli monitor on simulated machines: the text and JSON Lines output, the errors,
// and Ctrl-C.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Runs the monitor command through the shell, with stdout and stderr sent to files that are read
// back once it has ended. MachineFile scripts the disk's counters, so the tests know what each
// interval must show: the first sample is the baseline and every tick is the difference from the
// sample before. The output files and the machine file have fixed names in one folder per process,
// so runs must follow one another, and a new MachineFile call replaces the previous machine.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::filesystem::path TempDir() {
  const auto dir = std::filesystem::temp_directory_path() / ("drvprobe-monitor-" + std::to_string(::getpid()));
  // Called again and again for the same folder; create_directories does not mind that it already
  // exists.
  std::filesystem::create_directories(dir);
  return dir;
}

// `prefix` goes before the program (a wrapper such as timeout).
CliRun RunCli(const std::string& arguments, const std::string& prefix = "") {
  const auto dir = TempDir();
  // The shell splits this string, so the arguments come as one text and the prefix must end with a
  // space.
  const std::string command = prefix + std::string(DRVPROBE_BINARY_DIR) + "/app/drvprobe-cli " + arguments + " >" +
                              (dir / "out").string() + " 2>" + (dir / "err").string();
  CliRun run;
  const int raw = std::system(command.c_str());
  // Exit statuses run from 0 to 255, so -1 cannot be confused with one when the command did not
  // exit normally.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline and yields no empty line after the last one, so the vector's size is
  // the number of lines printed.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One disk with scripted counters; the performance query fails after `answers` answers.
std::string MachineFile(int answers) {
  // From sample to sample the disk first reads 65536 bytes in one read, then writes 4096 bytes in
  // one write. The totals start at 1 << 30 so that a total shown in place of a change stands out.
  nlohmann::json disk = {
      {"path", "\\\\?\\ide#diskwdc#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"},
      {"geometry", {{"cylinders", 1000}, {"heads", 255}, {"sectorsPerTrack", 63}}},
      {"performance",
       {{{"bytesRead", 1 << 30}, {"bytesWritten", 0}, {"readCount", 100}},
        {{"bytesRead", (1 << 30) + 65536}, {"bytesWritten", 0}, {"readCount", 101}},
        {{"bytesRead", (1 << 30) + 65536}, {"bytesWritten", 4096}, {"readCount", 101}, {"writeCount", 1}}}},
      {"failures", {{{"request", "IOCTL_DISK_PERFORMANCE"}, {"error", 1167}, {"after", answers}}}}};
  const auto file = TempDir() / "machine.json";
  std::ofstream(file) << nlohmann::json{{"disks", {disk}}}.dump();
  return file.string();
}

TEST(MonitorCommand, HeaderThenOneLinePerInterval) {
  // Two ticks take three answers, the baseline included, so the failure set for after 100 answers
  // is never reached.
  const CliRun run = RunCli("--machine " + MachineFile(100) + " monitor --drive 0 --interval 50 --count 2");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_NE(lines[0].find("읽기(KB)"), std::string::npos);
  EXPECT_NE(lines[0].find("관리자"), std::string::npos);
  EXPECT_NE(lines[1].find("64.00KB"), std::string::npos) << "the first interval, not everything since the start";
  // 1048576 is the starting total of 1 << 30 bytes in KB, which would appear if the baseline were
  // not subtracted.
  EXPECT_EQ(lines[1].find("1048576"), std::string::npos);
  EXPECT_NE(lines[2].find("4.00KB"), std::string::npos);
}

TEST(MonitorCommand, JsonLinesWithRawChanges) {
  const CliRun run = RunCli("--machine " + MachineFile(100) + " --json monitor --drive 0 --interval 50 --count 3");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  // Three ticks give three lines: unlike the text output, JSON Lines has no header, so every line
  // can be parsed.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  std::vector<nlohmann::json> ticks;
  for (const auto& line : lines) ticks.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(ticks[0]["Tick"], 1);
  EXPECT_EQ(ticks[0]["BytesRead"], 65536);
  EXPECT_EQ(ticks[0]["ReadCount"], 1);
  // Each lamp follows its own direction: this interval read 65536 bytes and wrote none, and the
  // next one lights the write lamp.
  EXPECT_EQ(ticks[0]["ReadLamp"], true);
  EXPECT_EQ(ticks[0]["WriteLamp"], false);
  EXPECT_EQ(ticks[1]["BytesWritten"], 4096);
  EXPECT_EQ(ticks[1]["WriteLamp"], true);
  EXPECT_EQ(ticks[2]["BytesRead"], 0);  // the last sample repeats: nothing changed
  EXPECT_EQ(ticks[2]["QueryTime"], 500000);  // 50 ms in 100 ns units
  EXPECT_EQ(ticks[2]["StorageManagerName"], "PartMgr");
}

TEST(MonitorCommand, ErrorsAreOneLineAndStatusTwo) {
  // The limit of two answers matters only to the last case; the others are refused for their
  // arguments or for a drive that does not exist.
  const std::string machine = "--machine " + MachineFile(2);
  const struct {
    std::string arguments;
    std::string says;
  } cases[] = {
      {machine + " monitor", "one of --drive N and --volume X"},
      {machine + " monitor --drive 0 --volume C", "one of --drive N and --volume X"},
      {machine + " monitor --drive 0 --interval 49", "from 50 to 60000"},
      {machine + " monitor --drive 0 --interval 1.5", "from 50 to 60000"},
      {machine + " monitor --drive 0 --count 0", "--count"},
      {machine + " monitor --volume CC", "drive letter"},
      {machine + " monitor --drive 3", "there is no drive 3"},
      {machine + " monitor --volume Q", "Q:\\ cannot be opened"},
      // baseline and one tick answer, then the device is gone
      {machine + " monitor --drive 0 --interval 50 --count 5", "stopped answering the performance query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST(MonitorCommand, CtrlCEndsCleanly) {
  if (std::system("command -v timeout >/dev/null 2>&1") != 0) GTEST_SKIP() << "no timeout program";
  // --preserve-status makes timeout return the program's own status instead of 124, so 0 shows
  // that the program handled the interrupt and left by itself. Without --count nothing else ends
  // it, and half a second leaves room for several ticks of 50 ms.
  const CliRun run = RunCli("--demo --json monitor --drive 1 --interval 50", "timeout --preserve-status -s INT 0.5 ");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  // With no output the loop below would check nothing and pass.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_TRUE(nlohmann::json::accept(line)) << line;  // no torn line
}

}  // namespace
