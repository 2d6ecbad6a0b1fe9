// drvprobe-cli info and smart on the built-in demo machine: disk 0 is healthy, disk 1 has its
// reallocated-sector attribute at the threshold, disk 2 is a USB stick without ATA.
#include <gtest/gtest.h>
#include <fstream>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/cli_runner.h"
#include "tests/support/setup_rule.h"

namespace {

using testsupport::CliRun;
using testsupport::RunCli;

class CliDemo : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. X_OK asks for execute permission as well as existence,
  // so an absent or non-executable binary is reported as a setup problem with the build directory
  // named, before any test body tries to start it.
  void SetUp() override {
    if (::access(testsupport::CliPath().c_str(), X_OK) != 0)
      DRVPROBE_SETUP_FAILED("drvprobe-cli is not built in " << DRVPROBE_BINARY_DIR);
  }
};

TEST_F(CliDemo, SmartOfTheHealthyDisk) {
  const CliRun text = RunCli("--demo smart --drive 0");
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_NE(text.Out.find("Verdict:        GOOD"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("[C2]-HDA temperature"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("Temperature:    37"), std::string::npos) << text.Out;

  // The same drive is read once as text and once as JSON, so the two outputs are held to the same
  // verdict and the same 37 degrees.
  const CliRun json = RunCli("--demo smart --drive 0 --json");
  // ASSERT, because parse() throws on output that is not JSON; a failed run stops here with its
  // stderr shown.
  ASSERT_EQ(json.Status, 0) << json.Err;
  const auto doc = nlohmann::json::parse(json.Out);
  EXPECT_EQ(doc["Verdict"], "GOOD");
  EXPECT_EQ(doc["Temperature"], 37);
  EXPECT_EQ(doc["StatusCheck"], 0);
  // Must come before the loop and the Rows[0] lookup: an empty array would let the loop pass
  // without checking anything, and indexing a missing element of a const json value is undefined.
  ASSERT_FALSE(doc["Rows"].empty());
  for (const auto& row : doc["Rows"]) EXPECT_EQ(row["Status"], "PASS") << row.dump();
  EXPECT_EQ(doc["Rows"][0]["Index-ID"], "[01]-Raw read error rate");
}

TEST_F(CliDemo, SmartOfTheDiskAtItsThresholdIsBad) {
  // --json stands before the command here and after it in the other tests, so the parser has to
  // accept both places.
  const CliRun json = RunCli("--json --demo smart --drive 1");
  // Status 1 reports a bad disk, not a failed run: stdout still has to hold the complete document
  // that is parsed next.
  EXPECT_EQ(json.Status, 1) << json.Err;
  const auto doc = nlohmann::json::parse(json.Out);
  EXPECT_EQ(doc["Verdict"], "BAD");
  bool reallocatedFails = false;
  for (const auto& row : doc["Rows"]) {
    // Starts false and changes only at this row, so a table that lacks attribute 05 fails the
    // check below just as a PASS would.
    if (row["Index-ID"] == "[05]-Reallocated sector count") reallocatedFails = row["Status"] == "FAIL";
    // Five characters cover exactly the bracketed id and the dash, "[BE]-", whatever caption
    // follows.
    EXPECT_NE(row["Index-ID"].get<std::string>().substr(0, 5), "[BE]-") << "unknown ids are left out";
  }
  EXPECT_TRUE(reallocatedFails) << json.Out;
}

TEST_F(CliDemo, InfoOfTheSystemDisk) {
  const CliRun json = RunCli("--demo info --drive 0 --json");
  ASSERT_EQ(json.Status, 0) << json.Err;
  const auto doc = nlohmann::json::parse(json.Out);
  EXPECT_FALSE(doc["Model"].get<std::string>().empty());
  EXPECT_EQ(doc["Features"].size(), 26u);
  EXPECT_EQ(doc["Values"].size(), 11u);
  bool systemRow = false;
  // The or keeps the flag set once the row is found, so the volume's place in the list does not
  // matter. The key is the Korean column caption for the drive.
  for (const auto& v : doc["Volumes"]) systemRow = systemRow || v["드라이브"] == "C:\\[OS]";
  EXPECT_TRUE(systemRow) << json.Out;

  const CliRun text = RunCli("--demo info --drive 0");
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_NE(text.Out.find("Buffer Size:"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("파티션"), std::string::npos) << text.Out;
}

TEST_F(CliDemo, DrivesThatCannotAnswerGiveOneLineAndStatus2) {
  // Drive 2 exists but has no ATA; 99 and -1 match no drive of the demo. All of them have to end
  // the same way.
  for (const char* args : {"--demo smart --drive 2", "--demo info --drive 2", "--demo smart --drive 99",
                           "--demo info --drive -1"}) {
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 2) << args;
    EXPECT_TRUE(run.Out.empty()) << args << ": " << run.Out;
    // Counts line ends, so a message without its final newline (0) fails as surely as one of two
    // lines (2).
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << args << ": " << run.Err;
  }
  EXPECT_NE(RunCli("--demo smart --drive 2").Err.find("does not answer ATA commands"), std::string::npos);

  // With --json the USB stick's table reads NONE, and why.
  const CliRun json = RunCli("--demo smart --drive 2 --json");
  // The status stays 2 as in text mode, but stdout now carries a document where text mode leaves
  // it empty.
  EXPECT_EQ(json.Status, 2);
  const auto doc = nlohmann::json::parse(json.Out);
  EXPECT_EQ(doc["Verdict"], "NONE");
  EXPECT_EQ(doc["Readable"], false);
  EXPECT_NE(doc["Reason"].get<std::string>().find("answers no ATA command"), std::string::npos) << json.Out;
  EXPECT_TRUE(doc["Attributes"].empty());
}

TEST_F(CliDemo, SmartJsonListsEveryAttributeTheDriveReports) {
  const CliRun json = RunCli("--demo smart --drive 1 --json");
  const auto doc = nlohmann::json::parse(json.Out);
  ASSERT_TRUE(doc["Attributes"].is_array()) << json.Out;
  std::size_t known = 0;
  bool airflow = false;
  for (const auto& a : doc["Attributes"]) {
    if (a["known"] == true) {
      ++known;
      EXPECT_TRUE(a["name"].is_string()) << a.dump();
    }
    // JSON carries the id as a number, 190 for 0xBE. The flag proves that the attribute was met at
    // all; without it the checks inside would be skipped silently.
    if (a["id"] == 0xBE) {
      airflow = true;
      EXPECT_EQ(a["known"], false);
      EXPECT_TRUE(a["name"].is_null());
      EXPECT_EQ(a["raw_bytes"].size(), 6u);
    }
  }
  EXPECT_TRUE(airflow) << json.Out;
  EXPECT_EQ(known, doc["Rows"].size()) << "the table's rows are the known attributes";
  // Strictly greater, because 0xBE is listed among the attributes but has no row.
  EXPECT_GT(doc["Attributes"].size(), doc["Rows"].size());
}

// A machine whose only disk sleeps.
class CliSleepingDisk : public CliDemo {
 protected:
  void SetUp() override {
    CliDemo::SetUp();
    // The process id keeps test processes that run at the same time from writing to one another's
    // file.
    file_ = testing::TempDir() + "ata_sleeping_disk_" + std::to_string(::getpid()) + ".json";
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before the CLI is started on it.
    std::ofstream(file_) << R"json({
  "disks": [{"path": "\\\\?\\scsi#disk&ven_wdc&prod_sleeper&rev_1#4&1&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
             "geometry": {"cylinders": 100, "heads": 255, "sectorsPerTrack": 63},
             "ata": {"identify": {"model": "SLEEPING DISK"}, "powerMode": "0x00",
                     "smart": {"attributes": [{"id": 9, "current": 100, "raw": 42}]}}}]
})json";
  }
  std::string Args(const std::string& rest) const { return "--machine " + file_ + " " + rest; }
  std::string file_;
};

TEST_F(CliSleepingDisk, NoWakeLeavesItAloneWithStatus3) {
  for (const char* command : {"smart", "info"}) {
    const CliRun run = RunCli(Args(std::string(command) + " --drive 0 --no-wake"));
    EXPECT_EQ(run.Status, 3) << command << ": " << run.Err;
    // Compared whole, newline included: any other output on stdout would show that more than the
    // power state was reported.
    EXPECT_EQ(run.Out, "drive is in standby; not woken\n") << command;

    const CliRun json = RunCli(Args(std::string(command) + " --drive 0 --no-wake --json"));
    EXPECT_EQ(json.Status, 3) << command;
    const auto doc = nlohmann::json::parse(json.Out);
    EXPECT_EQ(doc["PowerMode"], "standby");
    EXPECT_EQ(doc["Woken"], false);
  }
  // Without the flag the drive is read as always.
  const CliRun read = RunCli(Args("smart --drive 0 --json"));
  EXPECT_EQ(read.Status, 0) << read.Err;
  // 42 is the raw value of attribute 9 in the machine file, so the attribute table really was read
  // despite powerMode 0x00.
  EXPECT_EQ(nlohmann::json::parse(read.Out)["PowerOnHours"], 42);
}

TEST_F(CliDemo, NoWakeReadsADriveThatIsAwake) {
  const CliRun run = RunCli("--demo smart --drive 0 --no-wake");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Verdict:        GOOD"), std::string::npos) << run.Out;
  // A drive that does not exist keeps status 2; --no-wake must not turn it into the standby answer
  // 3.
  EXPECT_EQ(RunCli("--demo info --drive 99 --no-wake").Status, 2) << "no such drive: the usual error";
}

}  // namespace
