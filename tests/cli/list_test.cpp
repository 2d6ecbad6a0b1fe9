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

namespace {

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

CliRun RunCli(const std::string& arguments) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("drvprobe-list-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string command = std::string(DRVPROBE_BINARY_DIR) + "/app/drvprobe-cli " + arguments + " >" +
                              (dir / "out").string() + " 2>" + (dir / "err").string();
  CliRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return run;
}

TEST(ListCommand, DemoJsonHasTheRecordsFields) {
  const CliRun run = RunCli("--demo list --json");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto doc = nlohmann::ordered_json::parse(run.out);
  std::vector<std::string> top;
  for (const auto& item : doc.items()) top.push_back(item.key());
  EXPECT_EQ(top, (std::vector<std::string>{"RemovableLetters", "FixedLetters", "FloppyLetters", "Drives"}));
  ASSERT_FALSE(doc["Drives"].empty());
  const auto& disk = doc["Drives"][0];
  std::vector<std::string> fields;
  for (const auto& item : disk.items()) fields.push_back(item.key());
  EXPECT_EQ(fields, (std::vector<std::string>{"DevicePath", "BusType", "DeviceType", "Spare", "Vendor", "Model", "Revision",
                                              "SerialNumber", "PartitionList", "FileSystemCodes", "DriveLetters",
                                              "IconIndex", "Geometry", "MediaGeometry", "Infomation"}));
  EXPECT_EQ(disk["Geometry"]["LastSector"], 488392064);
  EXPECT_EQ(disk["Geometry"]["TotalBytes"], 250056737280);
  EXPECT_EQ(disk["PartitionList"], "[1][예][2][아니오]");
  EXPECT_EQ(disk["DriveLetters"], "CD");
  EXPECT_TRUE(disk["MediaGeometry"].contains("Head"));
  EXPECT_TRUE(disk["Infomation"].contains("UdmaSelected"));
}

TEST(ListCommand, DemoTableShowsDisksAndLetters) {
  const CliRun run = RunCli("--demo list");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Fixed letters:"), std::string::npos);
  EXPECT_NE(run.out.find("WD2500JS"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[1][예][2][아니오]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("last sector 488392064"), std::string::npos) << run.out;
}

TEST(ListCommand, UnknownArgumentIsOneLineAndStatus2) {
  const CliRun run = RunCli("--demo list --bogus");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--bogus"), std::string::npos);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(run.out.empty());
}

TEST(ListCommand, EmptySimulatedMachineSaysSoWithoutBlamingRights) {
  const auto file = std::filesystem::temp_directory_path() / ("drvprobe-empty-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << "{}";
  const CliRun run = RunCli("--machine " + file.string() + " list");
  std::filesystem::remove(file);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("No drives found."), std::string::npos);
  EXPECT_EQ(run.err.find("root"), std::string::npos) << run.err;
}

}  // namespace
