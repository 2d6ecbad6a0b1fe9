// drvprobe-cli info and smart on the built-in demo machine: disk 0 is healthy, disk 1 has its
// reallocated-sector attribute at the threshold, disk 2 is a USB stick without ATA.
#include <gtest/gtest.h>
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

  const CliRun json = RunCli("--demo smart --drive 0 --json");
  ASSERT_EQ(json.Status, 0) << json.Err;
  const auto doc = nlohmann::json::parse(json.Out);
  EXPECT_EQ(doc["Verdict"], "GOOD");
  EXPECT_EQ(doc["Temperature"], 37);
  EXPECT_EQ(doc["StatusCheck"], 0);
  ASSERT_FALSE(doc["Rows"].empty());
  for (const auto& row : doc["Rows"]) EXPECT_EQ(row["Status"], "PASS") << row.dump();
  EXPECT_EQ(doc["Rows"][0]["Index-ID"], "[01]-Raw read error rate");
}

TEST_F(CliDemo, SmartOfTheDiskAtItsThresholdIsBad) {
  const CliRun json = RunCli("--json --demo smart --drive 1");
  EXPECT_EQ(json.Status, 1) << json.Err;
  const auto doc = nlohmann::json::parse(json.Out);
  EXPECT_EQ(doc["Verdict"], "BAD");
  bool reallocatedFails = false;
  for (const auto& row : doc["Rows"]) {
    if (row["Index-ID"] == "[05]-Reallocated sector count") reallocatedFails = row["Status"] == "FAIL";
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
  for (const auto& v : doc["Volumes"]) systemRow = systemRow || v["드라이브"] == "C:\\[OS]";
  EXPECT_TRUE(systemRow) << json.Out;

  const CliRun text = RunCli("--demo info --drive 0");
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_NE(text.Out.find("Buffer Size:"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("파티션"), std::string::npos) << text.Out;
}

TEST_F(CliDemo, DrivesThatCannotAnswerGiveOneLineAndStatus2) {
  for (const char* args : {"--demo smart --drive 2", "--demo info --drive 2", "--demo smart --drive 99",
                           "--demo info --drive -1"}) {
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 2) << args;
    EXPECT_TRUE(run.Out.empty()) << args << ": " << run.Out;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << args << ": " << run.Err;
  }
  EXPECT_NE(RunCli("--demo smart --drive 2").Err.find("does not answer ATA commands"), std::string::npos);
}

}  // namespace
