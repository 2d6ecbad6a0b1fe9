// drvprobe-cli map on the demo machine: the figures as text and JSON, the picture as a
// PNG that decodes to the asked size, and one line with exit status 2 where no map can be drawn.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/support/cli_runner.h"
#include "tests/support/protected_links.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::RunCli;

// PNG stores its numbers with the highest byte first: the bytes 0, 0, 0, 64 give 64. Each byte is
// widened before the shift so that the top one cannot run into the sign bit of an int. The caller
// makes sure that at + 3 lies inside the vector.
std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(CliMap, FiguresAsTextAndJson) {
  const auto text = RunCli({"--demo", "map", "--volume", "C:"});
  ASSERT_EQ(text.Status, 0) << text.Err;
  EXPECT_NE(text.Out.find("total clusters:  26214055"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("cluster size:    4096 bytes"), std::string::npos);
  EXPECT_NE(text.Out.find("MFT zone:        clusters 802816 to 4079616"), std::string::npos);

  // The volume is named "D" here and "C:" above, so both spellings are covered.
  const auto json = RunCli({"--demo", "--json", "map", "--volume", "D"});
  ASSERT_EQ(json.Status, 0) << json.Err;
  const auto j = nlohmann::json::parse(json.Out);
  EXPECT_EQ(j["Outcome"], "Drawn");
  EXPECT_EQ(j["IsNtfs"], false);
  EXPECT_EQ(j["UsedClusters"].get<std::uint64_t>() + j["FreeClusters"].get<std::uint64_t>(),
            j["TotalClusters"].get<std::uint64_t>());
  // D: is not NTFS, so the second excluded range ends at 0 and covers no cluster.
  EXPECT_EQ(j["Excludes"][1]["End"], 0);
}

TEST(CliMap, WritesAPngOfTheAskedSize) {
  testsupport::TempDir dir;
  const std::string file = dir.Path() + "/map.png";
  const auto run = RunCli({"--demo", "map", "--volume", "C", "--scheme", "2", "--png", file, "--width", "64", "--height", "40"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
  // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk: length 4, type 4, data 13,
  // checksum 4. The assertion stops the test before the iterators below could run past a shorter
  // file.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // The data of IHDR begins at 8 + 4 + 4 = 16 with the width, and the height follows at 20.
  EXPECT_EQ(Be32(png, 16), 64u);
  EXPECT_EQ(Be32(png, 20), 40u);
  // The picture's rows: the footer keeps scheme 2's free colour (blue).
  const std::size_t idat = 33;
  ASSERT_EQ(std::string(png.begin() + idat + 4, png.begin() + idat + 8), "IDAT");
  // Each row is one filter byte and 64 pixels of 3 bytes, 193 in all, so 40 rows take 7720 bytes.
  std::vector<std::uint8_t> rows(40 * (1 + 64 * 3));
  uLongf size = rows.size();
  // The chunk's length stands at idat and its data 8 bytes further on. The whole compressed stream
  // must be in this one chunk, or uncompress would not return Z_OK. size goes in as the room
  // available and comes back as the bytes written.
  ASSERT_EQ(uncompress(rows.data(), &size, png.data() + idat + 8, Be32(png, idat)), Z_OK);
  ASSERT_EQ(size, rows.size());
  // The last row begins at 39 * 193 = 7527, and the added 1 steps over its filter byte to the
  // first pixel. No filter is undone here.
  const std::uint8_t* last = rows.data() + 39 * (1 + 64 * 3) + 1;
  EXPECT_EQ(last[0], 0);
  EXPECT_EQ(last[1], 0);
  EXPECT_EQ(last[2], 255);
}

TEST(CliMap, SaysWhyNoMapCanBeDrawn) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--demo", "map", "--volume", "Q"}, "volume Q: cannot be opened"},
      {{"--demo", "map"}, "map needs --volume X"},
      {{"--demo", "map", "--volume", "C", "--scheme", "4"}, "--scheme takes 0, 1, 2 or 3"},
      {{"--demo", "map", "--volume", "C", "--height", "32"}, "--height takes a number of pixels from 33"},
      {{"--demo", "map", "--volume", "C", "--png", "/dev/null"}, "/dev/null"},
  };
  for (const auto& c : cases) {
    const auto run = RunCli(c.args);
    EXPECT_EQ(run.Status, 2) << c.says;
    EXPECT_NE(run.Err.find(c.says), std::string::npos) << run.Err;
    // A refusal leaves standard output empty, so a script that reads the result never takes an
    // error for data.
    EXPECT_TRUE(run.Out.empty()) << run.Out;
  }
}

// As root in a folder like /tmp, a map.png link another user planted towards a root file
// is not followed: the picture is refused before the volume is read, the file untouched.
TEST(CliMap, PngThroughALinkAnotherUserPlantedIsRefused) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("needs root to give a link to another user");
  const testsupport::ProtectedSymlinks protection;
  if (!protection.Ready()) DRVPROBE_SETUP_FAILED("fs.protected_symlinks cannot be switched on");
  const testsupport::TempDir dir;
  const std::filesystem::path root(dir.Path());
  const auto shared = root / "shared";
  std::filesystem::create_directory(shared);
  // chmod is needed because the umask cuts down the mode of a new directory. The kernel's link
  // protection acts in sticky, world-writable directories, hence 01777.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // program runs.
  std::ofstream(root / "passwd") << "root:x:0:0\n";
  const auto link = shared / "map.png";
  std::filesystem::create_symlink(root / "passwd", link);
  // lchown changes the link itself; chown would follow it and give away the target. The protection
  // needs a link owner who is neither the caller nor the directory's owner.
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);

  const auto run = RunCli({"--demo", "map", "--volume", "C", "--png", link.string()});
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find(link.string()), std::string::npos) << run.Err;
  EXPECT_TRUE(run.Out.empty()) << run.Out;
  std::ifstream in(root / "passwd");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root:x:0:0\n");
}

}  // namespace
