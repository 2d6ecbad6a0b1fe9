// What drvprobe-cli prints: names from the machine reach the terminal escaped, never raw,
// and output that could not be written is exit status 2 with a line saying so.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/cli/text_out.h"
#include "tests/support/cli_runner.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CliRun;
using testsupport::RunCli;

TEST(PrintableText, ControlCharactersAndBrokenBytesBecomeEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\boot.ini", "C:\\WINDOWS\\boot.ini"},              // backslashes stay
      {"검사레포트.txt", "검사레포트.txt"},                              // UTF-8 stays
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},                                   // a name cannot break a line
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},         // nor drive the terminal
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b" "31m", "c1\\u009b31m"},                              // C1 CSI, as UTF-8
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                                  // not a control
      {"cp949 \xb0\xcb", "cp949 \\xb0\\xcb"},                            // not UTF-8
      {"cut \xea\xb2", "cut \\xea\\xb2"},                                // a sequence cut short
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::Printable(c.in), c.out) << c.in;
}

// Runs drvprobe-cli with stdout on /dev/full (every write fails) and stderr in a pipe.
CliRun RunIntoFullDevice(const std::vector<std::string>& args) {
  CliRun run;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return run;
  std::vector<std::string> argv{testsupport::CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) ::_exit(126);
    ::dup2(full, 1);
    ::dup2(err[1], 2);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(err[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) run.Err.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  return run;
}

TEST(CliOutput, StdoutThatCannotBeWrittenIsStatusTwoWithAMessage) {
  if (::access("/dev/full", W_OK) != 0) DRVPROBE_SETUP_FAILED("this machine has no /dev/full");
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"--demo", "list"},
      {"--demo", "--json", "list"},
      {"--demo", "map", "--volume", "C"},
      {"--demo", "files", "--volume", "C"},
      {"--demo", "files", "--volume", "C", "--scan"},
      {"--demo", "monitor", "--volume", "C", "--count", "1", "--interval", "50"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const CliRun run = RunIntoFullDevice(args);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_NE(run.Err.find("drvprobe-cli: the output could not be written"), std::string::npos) << run.Err;
  }
}

// The demo machine with a file whose name carries a line break and a terminal escape.
class CliNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(std::string(DRVPROBE_SOURCE_DIR) + "/examples/demo-machine.json");
    auto machine = nlohmann::json::parse(in);
    for (auto& volume : machine["volumes"])
      if (volume["letter"] == "C")
        volume["files"].push_back({{"path", kPlanted}, {"size", 10}, {"lastWriteTime", 1104537600}});
    machineFile_ = (fs::path(dir_.Path()) / "machine.json").string();
    std::ofstream(machineFile_) << machine.dump();
  }
  static constexpr const char* kPlanted = "\\evil\x1b[31m\nname.txt";
  testsupport::TempDir dir_;
  std::string machineFile_;
};

TEST_F(CliNames, TextEscapesThemAndJsonKeepsThemExactly) {
  const std::string escaped = "C:\\evil\\x1b[31m\\nname.txt";
  const std::string odd = (fs::path(dir_.Path()) / "odd\x1b]0;x\x07\nname").string();
  const std::string oddEscaped = cli::Printable(odd);
  ASSERT_NE(oddEscaped, odd);
  struct Case {
    std::vector<std::string> args;
    std::string says;  // a line of the output
  };
  const Case cases[] = {
      {{"--machine", machineFile_, "files", "--volume", "C"}, escaped + "\n"},
      {{"--machine", machineFile_, "map", "--volume", "C", "--png", odd + ".png"}, "picture:         " + oddEscaped + ".png\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const CliRun run = RunCli(c.args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find(c.says), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.Out.find('\x07'), std::string::npos);
  }
  // A path that names no folder: the error line names it escaped too.
  const CliRun missing = RunCli({"--machine", machineFile_, "map", "--volume", "C", "--png", odd + "/x.png"});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_NE(missing.Err.find(oddEscaped + "/x.png"), std::string::npos) << missing.Err;
  EXPECT_EQ(std::count(missing.Err.begin(), missing.Err.end(), '\n'), 1) << missing.Err;

  // JSON escapes control characters itself, and gives the exact name back.
  const CliRun json = RunCli({"--machine", machineFile_, "--json", "files", "--volume", "C"});
  ASSERT_EQ(json.Status, 0) << json.Err;
  EXPECT_EQ(json.Out.find('\x1b'), std::string::npos);
  const auto doc = nlohmann::json::parse(json.Out);
  bool found = false;
  for (const auto& file : doc["Files"]) found = found || file["Path"] == std::string("C:") + kPlanted;
  EXPECT_TRUE(found) << json.Out;
}

}  // namespace
