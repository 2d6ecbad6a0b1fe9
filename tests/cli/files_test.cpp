// drvprobe-cli files (the listing), run as the user runs it on the demo machine.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/cli_runner.h"
#include "tests/support/setup_rule.h"

namespace {

using testsupport::CliRun;
using testsupport::RunCli;

// Runs the files command through RunCli and checks its exit status, stdout and stderr against the
// files the demo machine is known to hold. The statuses tell the outcomes apart: 0 for a complete
// listing, 1 when a scan finds bad sectors, 2 for arguments it cannot use, 4 when an entry could
// not be examined. The incomplete case writes its own copy of the demo machine with one bad entry
// added and passes it with --machine. The last test leaves simulation and lists the real file
// system as another user.
TEST(FilesCommand, ListsTheDemoVolumeOneLinePerFile) {
  const CliRun run = RunCli({"--demo", "files", "--volume", "C"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "2005-01-01 A              2180992 C:\\WINDOWS\\system32\\ntoskrnl.exe\n"
            "2005-01-01 A              1033728 C:\\WINDOWS\\explorer.exe\n"
            "2005-01-01 AHS                211 C:\\boot.ini\n"
            "2005-01-01 AHS         1610612736 C:\\pagefile.sys\n"
            "2005-01-01 A               122880 C:\\Documents\\report2004.xls\n");
}

// The demo machine's disk has a bad sector under one file, so the demo shows a find.
TEST(FilesCommand, TheDemoScanFindsTheFileOnTheBadSector) {
  // Status 1 reports a find, so it must not be mistaken for a failed run, which gives 2.
  const CliRun run = RunCli({"--demo", "files", "--volume", "C", "--scan"});
  EXPECT_EQ(run.Status, 1) << run.Err;
  // The comma after 98765432 pins the end of the number: a longer one that merely starts with
  // these digits would not match.
  EXPECT_NE(run.Out.find("C:\\Documents\\report2004.xls: BAD SECTORS 98765432,"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("with bad sectors: 1"), std::string::npos) << run.Out;
}

TEST(FilesCommand, FiltersFolderSortAndJson) {
  // The extensions leave ntoskrnl.exe, explorer.exe and pagefile.sys. The size limit of 1048576
  // then drops explorer.exe with its 1033728 bytes, so two files remain, the largest first. The
  // volume is given as "c:" here to show that it means the same as "C".
  CliRun run = RunCli({"--demo", "--json", "files", "--volume", "c:", "--ext", "exe;sys", "--size-op", ">=",
                       "--size-from", "1048576", "--sort", "size", "--descending"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto doc = nlohmann::json::parse(run.Out);
  // The Found figures describe the volume before the filters: 5 files and 1613950547 bytes,
  // although Files holds only two of them.
  EXPECT_EQ(doc["FoundFiles"], 5);
  EXPECT_EQ(doc["FoundBytes"], 2180992ull + 1033728ull + 211ull + 1610612736ull + 122880ull);
  // This has to be fatal: doc is const, and indexing a const JSON array past its end is undefined
  // behaviour, not an error that could be caught.
  ASSERT_EQ(doc["Files"].size(), 2u);
  EXPECT_EQ(doc["Files"][0]["Path"], "C:\\pagefile.sys");
  EXPECT_EQ(doc["Files"][0]["Size"], 1610612736);
  EXPECT_EQ(doc["Files"][1]["Path"], "C:\\WINDOWS\\system32\\ntoskrnl.exe");

  // Both files under WINDOWS lie below --folder, but --in-folder keeps only those directly in the
  // named folder, so system32\ntoskrnl.exe must drop out.
  run = RunCli({"--demo", "files", "--volume", "C", "--folder", "WINDOWS", "--in-folder", "C:\\WINDOWS"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "2005-01-01 A              1033728 C:\\WINDOWS\\explorer.exe\n") << "not the subfolder's file";

  // The end of the range is the very date of the demo files, so boot.ini appears only if the end
  // day itself counts. explorer.exe has the same date and is dropped for lacking the H attribute.
  run = RunCli({"--demo", "files", "--volume", "C", "--attr", "h", "--date-op", "range", "--date-from", "2004-12-31",
                "--date-to", "2005-01-01"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.find("explorer"), std::string::npos);
  EXPECT_NE(run.Out.find("C:\\boot.ini"), std::string::npos);
}

TEST(FilesCommand, ErrorsAreOneLineAndExitTwo) {
  // Each row spoils one thing: no volume, an unknown volume or folder, a malformed value, a range
  // without its upper end, or two options that exclude each other.
  const std::vector<std::vector<std::string>> cases = {
      {"--demo", "files"},
      {"--demo", "files", "--volume", "Q"},
      {"--demo", "files", "--volume", "C", "--folder", "nowhere"},
      {"--demo", "files", "--volume", "C", "--size-from", "12k"},
      {"--demo", "files", "--volume", "C", "--size-op", "range", "--size-from", "1"},
      {"--demo", "files", "--volume", "C", "--date-from", "2005-13-01"},
      {"--demo", "files", "--volume", "C", "--attr", "Z"},
      {"--demo", "files", "--volume", "C", "--sort", "colour"},
      {"--demo", "files", "--volume", "C", "--scan", "--on-sectors", "1"},
      {"--demo", "files", "--volume", "C", "--on-sectors", "1,x"},
  };
  for (const auto& args : cases) {
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.Status, 2) << args.back();
    EXPECT_TRUE(run.Out.empty()) << args.back();
    // rfind from position 0 can match only at the very start, so this tests the prefix and not
    // just that the name occurs somewhere.
    EXPECT_EQ(run.Err.rfind("drvprobe-cli", 0), 0u) << run.Err;
  }
  const CliRun help = RunCli({"--demo", "files", "--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("--size-op"), std::string::npos);
}

// An entry whose inode cannot be read is listed as such with its error, counted, and the
// exit status says the listing is incomplete; the JSON document says it too.
TEST(FilesCommand, AnEntryThatCannotBeExaminedIsListedAndMakesTheResultIncomplete) {
  nlohmann::json machine;
  std::ifstream(std::string(DRVPROBE_SOURCE_DIR) + "/examples/demo-machine.json") >> machine;
  // The five good files stay as they are, so whatever differs from the plain demo listing comes
  // from this one entry.
  machine["volumes"][0]["files"].push_back({{"path", "\\WINDOWS\\lost.dll"}, {"listError", 23}});
  // The process id keeps test processes running at the same time from overwriting each other's
  // machine file.
  const std::string file = ::testing::TempDir() + "unreadable-machine-" + std::to_string(::getpid()) + ".json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program reads it.
  std::ofstream(file) << machine.dump();
  // A destructor does the removal because a failing ASSERT returns from the test at once and would
  // skip a remove call at the end.
  struct Removed {
    std::string path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{file};

  CliRun run = RunCli({"--machine", file, "files", "--volume", "C"});
  EXPECT_EQ(run.Status, 4) << run.Err;
  EXPECT_NE(run.Out.find("UNREADABLE                        C:\\WINDOWS\\lost.dll (error 23)\n"), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("C:\\boot.ini\n"), std::string::npos) << "the other files are listed all the same";
  EXPECT_NE(run.Err.find("1 entry could not be examined"), std::string::npos) << run.Err;

  run = RunCli({"--machine", file, "--json", "files", "--volume", "C"});
  EXPECT_EQ(run.Status, 4) << run.Err;
  const auto doc = nlohmann::json::parse(run.Out);
  // The unreadable entry is counted in UnreadableCount alone, so FoundFiles stays at 5 and does
  // not become 6.
  EXPECT_EQ(doc["FoundFiles"], 5);
  EXPECT_EQ(doc["UnreadableCount"], 1);
  EXPECT_EQ(doc["Complete"], false);
  ASSERT_EQ(doc["Unreadable"].size(), 1u);
  EXPECT_EQ(doc["Unreadable"][0]["Path"], "C:\\WINDOWS\\lost.dll");
  EXPECT_EQ(doc["Unreadable"][0]["Error"], 23);

  // A filter does not hide it: the listing it filters is incomplete all the same.
  run = RunCli({"--machine", file, "files", "--volume", "C", "--ext", "ini"});
  EXPECT_EQ(run.Status, 4) << run.Err;
}

// Listing reads only what the user may read: it runs with the user's own rights, without
// the helper (which is not even installed here).
TEST(FilesCommand, ListingNeedsNoAdministratorRights) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("needs root to run the listing as another user");
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) DRVPROBE_SETUP_FAILED("setpriv missing");
  // Clearing the supplementary groups matters as much as changing the ids: root's groups would
  // otherwise still grant access to the listing.
  const std::string as = "setpriv --reuid=65534 --regid=65534 --clear-groups " + testsupport::CliPath();
  // Without --demo or --machine this lists the real machine. The output is thrown away, as only
  // the exit status is tested.
  int status = std::system((as + " files --volume C --folder usr/bin --name sh >/dev/null 2>&1").c_str());
  // std::system returns a wait status, and WEXITSTATUS has a meaning only once WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
