// drvprobe-cli list, run as the user runs it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/cli_runner.h"

namespace {

using testsupport::CliRun;
using testsupport::RunCli;

// Runs the list command on the demo machine and on an empty one, and checks both forms of its
// output. The JSON test fixes the names and order of the fields as well as the first disk's
// values, so renaming or moving a field breaks it on purpose. The other tests look for telling
// pieces of the text table and of the error output.
TEST(ListCommand, DemoJsonHasTheRecordsFields) {
  const CliRun run = RunCli("--demo list --json");
  ASSERT_EQ(run.Status, 0) << run.Err;
  // ordered_json keeps the keys in the order they were printed. Plain nlohmann::json sorts them by
  // name, and the order checks below would then say nothing about the output.
  const auto doc = nlohmann::ordered_json::parse(run.Out);
  std::vector<std::string> top;
  for (const auto& item : doc.items()) top.push_back(item.key());
  EXPECT_EQ(top, (std::vector<std::string>{"RemovableLetters", "FixedLetters", "FloppyLetters", "Drives"}));
  ASSERT_FALSE(doc["Drives"].empty());
  const auto& disk = doc["Drives"][0];
  std::vector<std::string> fields;
  for (const auto& item : disk.items()) fields.push_back(item.key());
  EXPECT_EQ(fields, (std::vector<std::string>{"DevicePath", "BusType", "DeviceType", "Spare", "Vendor", "Model", "Revision",
                                              "SerialNumber", "PartitionList", "FileSystemCodes", "DriveLetters",
                                              "IconIndex", "Geometry", "MediaGeometry", "Infomation", "DiskSectors",
                                              "PartitionTableUnreadable"}));
  // The geometry gives 30401 x 255 x 63 = 488392065 sectors, so the last one, counted from 0, is
  // 488392064. TotalBytes below is the same count times 512.
  EXPECT_EQ(disk["Geometry"]["LastSector"], 488392064);
  EXPECT_EQ(disk["DiskSectors"], 488397168);  // the device's own length, past the geometry's last cylinder
  EXPECT_EQ(disk["PartitionTableUnreadable"], false);
  EXPECT_EQ(disk["Geometry"]["TotalBytes"], 250056737280);
  EXPECT_EQ(disk["PartitionList"], "[1][예][2][아니오]");
  EXPECT_EQ(disk["DriveLetters"], "CD");
  EXPECT_TRUE(disk["MediaGeometry"].contains("Head"));
  EXPECT_TRUE(disk["Infomation"].contains("UdmaSelected"));
}

TEST(ListCommand, DemoTableShowsDisksAndLetters) {
  const CliRun run = RunCli("--demo list");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Fixed letters:"), std::string::npos);
  EXPECT_NE(run.Out.find("WD2500JS"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("[1][예][2][아니오]"), std::string::npos) << run.Out;
  // The table goes by the device's own length, 488397168 - 1, and not by the geometry's 488392064
  // checked in the JSON test.
  EXPECT_NE(run.Out.find("last sector 488397167"), std::string::npos) << run.Out;  // what a scan reads to
  EXPECT_NE(run.Out.find("30401 cylinders x 255 heads x 63 sectors"), std::string::npos) << run.Out;
}

TEST(ListCommand, UnknownArgumentIsOneLineAndStatus2) {
  const CliRun run = RunCli("--demo list --bogus");
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("--bogus"), std::string::npos);
  // Exactly one newline means that the message is a single line and that it is terminated.
  EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
  EXPECT_TRUE(run.Out.empty());
}

TEST(ListCommand, EmptySimulatedMachineSaysSoWithoutBlamingRights) {
  const auto file = std::filesystem::temp_directory_path() / ("drvprobe-empty-" + std::to_string(::getpid()) + ".json");
  // An empty JSON object is still a valid machine, merely one without disks, so the result is
  // status 0 and not an error.
  std::ofstream(file) << "{}";
  const CliRun run = RunCli("--machine " + file.string() + " list");
  // Removed before the checks, so a failing one leaves no file behind.
  std::filesystem::remove(file);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("No drives found."), std::string::npos);
  EXPECT_EQ(run.Err.find("root"), std::string::npos) << run.Err;
}

}  // namespace
