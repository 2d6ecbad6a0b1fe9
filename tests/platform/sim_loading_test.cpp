// Loading machine descriptions: every malformed one gives one line naming the file, the
// place and the problem; the demo and the example in the format document load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/backend.h"
#include "tests/platform/sim_test_util.h"

namespace {

using platform::MachineLoadError;

struct BadCase {
  const char* json;
  const char* message;  // the whole what()
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.message; }

class LoadingErrors : public ::testing::TestWithParam<BadCase> {};

// Each row of the table runs as its own test. An exception of another type is not caught here, so
// gtest reports it as a failure of that row.
TEST_P(LoadingErrors, NameThePlaceAndTheProblemOnOneLine) {
  try {
    (void)simtest::Load(GetParam().json);
    FAIL() << "loaded: " << GetParam().json;
  } catch (const MachineLoadError& e) {
    // The text is compared whole, so a new wording in the loader needs the same change in the
    // table. The "test.json" prefix is the name that simtest::Load passes in.
    EXPECT_EQ(std::string(e.what()), GetParam().message);
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

// Some rows sit right on a limit. The "last" of a latency range is included, so 0 to 10 and 10 to
// 20 share sector 10 and overlap. Ninety plus a count of 11 reaches sector 100, one past the last
// sector of a 100-sector disk. The huge geometry multiplies to about 2^72, which would wrap in 64
// bits, so the size check must not rely on a plain product. Letters compare without case, and a
// control character in a key is shown as "?" to keep the message on one line.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadingErrors,
    ::testing::Values(
        BadCase{R"({"disks": [{"path": "a"}, {"path": "b", "geometry": {"cylinders": 1, "heads": -1, "sectorsPerTrack": 63}}]})",
                "test.json: disks[1].geometry.heads: must not be negative"},
        BadCase{R"({"disks": [{"path": "a", "geometry": {"cylinders": 1, "heads": "x", "sectorsPerTrack": 63}}]})",
                "test.json: disks[0].geometry.heads: \"x\" is not a whole number"},
        BadCase{R"({"disks": [{"path": "a", "geometri": {}}]})", "test.json: disks[0].geometri: unknown key"},
        BadCase{R"({"disks": [{}]})", "test.json: disks[0]: missing key \"path\""},
        BadCase{"{\"disks\": [\n  {\"path\": \"a\",}\n]}",
                "test.json: line 2, column 16: not valid JSON: syntax error while parsing object key - unexpected '}'; "
                "expected string literal"},
        BadCase{R"([1, 2])", "test.json: (top level): expected an object"},
        BadCase{R"({"disks": [{"path": "a", "layout": {"partitions": [{"startSector": 63, "sectors": 10}]}}],
                   "volumes": [{"letter": "C", "disk": 0, "partition": 2}]})",
                "test.json: volumes[0].partition: the disk's layout has no partition 2"},
        BadCase{R"({"volumes": [{"letter": "C"}, {"letter": "c"}]})", "test.json: volumes[1].letter: the letter C is used twice"},
        BadCase{R"({"volumes": [{"letter": "C", "disk": 0}]})", "test.json: volumes[0].disk: there is no disk 0"},
        BadCase{R"({"disks": [{"path": "a", "failures": [{"request": "IOCTL_DISK_GET_GEOMETRY", "error": 5}]}]})",
                "test.json: disks[0].failures[0].request: unknown request \"IOCTL_DISK_GET_GEOMETRY\""},
        BadCase{R"({"disks": [{"path": "a", "failures": [{"request": "ReadFile", "error": "ERROR_BAD"}]}]})",
                "test.json: disks[0].failures[0].error: unknown error name \"ERROR_BAD\""},
        BadCase{R"({"disks": [{"path": "a", "ata": {"identify": {"raw": [1, 2, 3]}}}]})",
                "test.json: disks[0].ata.identify.raw: IDENTIFY has 256 words, found 3"},
        BadCase{R"({"disks": [{"path": "a", "ata": {"smart": {"data": "00 11"}}}]})",
                "test.json: disks[0].ata.smart.data: a block has 512 bytes, found 2"},
        BadCase{R"({"disks": [{"path": "a", "latency": {"ranges": [{"first": 0, "last": 10, "ms": 5}, {"first": 10, "last": 20, "ms": 6}]}}]})",
                "test.json: disks[0].latency.ranges: the ranges starting at sectors 0 and 10 overlap"},
        BadCase{R"({"disks": [{"path": "a", "badSectors": [[20, 10]]}]})",
                "test.json: disks[0].badSectors[0]: the range ends before it starts"},
        BadCase{R"({"disks": [{"path": "a", "image": "/nonexistent/disk.img"}]})",
                "test.json: disks[0].image: cannot use the image \"/nonexistent/disk.img\": it does not exist"},
        BadCase{R"({"disks": [{"path": "a", "parent": 77}]})", "test.json: disks[0].parent: no device has the instance 77"},
        BadCase{R"({"disks": [{"path": "a", "geometry": {"cylinders": 4294967295, "heads": 4294967295, "sectorsPerTrack": 255}}]})",
                "test.json: disks[0]: the geometry gives a disk larger than 2^48 sectors; give \"sizeSectors\""},
        BadCase{R"({"events": [{"kind": "arrival", "disk": 3}]})", "test.json: events[0].disk: there is no disk 3"},
        BadCase{"{\"disks\": [{\"path\": \"a\", \"bad\\u0001key\": 1}]}", "test.json: disks[0].bad?key: unknown key"},
        // Bad sectors a scan could never reach.
        BadCase{R"({"disks": [{"path": "a", "sizeSectors": 100, "badSectors": [5, {"first": 90, "count": 11}]}]})",
                "test.json: disks[0].badSectors[1]: the bad sector 100 lies beyond the disk's 100 sectors"},
        BadCase{R"({"disks": [{"path": "a", "badSectors": [0]}]})",
                "test.json: disks[0].badSectors[0]: the bad sector 0 lies beyond the disk's 0 sectors"},
        // A key given twice, wherever it is: the reader would keep the last one silently.
        BadCase{R"({"disks": [{"path": "a"}, {"path": "b", "geometry": {"cylinders": 1, "heads": 1, "heads": 2, "sectorsPerTrack": 1}}]})",
                "test.json: disks[1].geometry.heads: the key \"heads\" is given twice"},
        BadCase{R"({"volumes": [], "disks": [{"path": "a", "badSectors": [[1, 2], {"first": 3, "first": 4, "count": 1}]}], "volumes": []})",
                "test.json: disks[0].badSectors[1].first: the key \"first\" is given twice"},
        BadCase{R"({"disks": [], "disks": []})", "test.json: disks: the key \"disks\" is given twice"}));

// A failure before any JSON is parsed has no key to point at, so the place is given as "(file)",
// and the system's own error text ends the message. The prefix is the path as the caller passed
// it.
TEST(Loading, UnreadableFileIsNamed) {
  try {
    (void)platform::LoadSimulatedMachine("/nonexistent/machine.json");
    FAIL();
  } catch (const MachineLoadError& e) {
    // STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(e.what(),
                 "/nonexistent/machine.json: (file): cannot be read as a machine description: No such file or directory");
  }
}

// Covers inputs that must be turned away by file type or size before their content is read: a
// FIFO, a device that never ends, and a regular file one byte over the limit.
TEST(Loading, FifosAndHugeFilesAreRefusedAtOnce) {
  // The process id keeps runs at the same time apart; mkfifo fails on a name that already exists.
  const auto dir = std::filesystem::temp_directory_path() / ("sim_loading_fifo_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "machine.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (dir / "huge.json").string();
  // resize_file needs an existing file, so an empty one is created and closed first.
  std::ofstream(huge).close();
  // 64 << 20 is 67108864, the largest size allowed, and the added 1 makes it the smallest size
  // that must be refused.
  std::filesystem::resize_file(huge, (std::uintmax_t{64} << 20) + 1);  // sparse: costs no disk
  struct Case {
    std::string path;
    std::string message;
  };
  // /dev/zero opens without blocking but never reaches an end, so a loader that read until end of
  // file would not return. It must be refused for its type, as its reported size says nothing
  // about that.
  const Case cases[] = {
      {fifo, fifo + ": (file): cannot be read as a machine description: it is not a regular file"},
      {"/dev/zero", "/dev/zero: (file): cannot be read as a machine description: it is not a regular file"},
      {huge, huge + ": (file): the file has 67108865 bytes; a machine description has at most 67108864 (64 MiB)"},
  };
  for (const Case& c : cases) {
    // A FIFO without a writer would block an open without O_NONBLOCK for ever: the test
    // would hang rather than fail, which is what it guards against.
    try {
      (void)platform::LoadSimulatedMachine(c.path);
      // ADD_FAILURE does not leave the function, so the remaining cases still run and the
      // directory is removed at the end.
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const MachineLoadError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  std::filesystem::remove_all(dir);
}

// The description names its image by bare file name, and the test never changes the working
// directory to the one holding it. The load therefore works only if the name is joined to the
// directory of m.json.
TEST(Loading, RelativeImagePathsAreTakenFromTheFilesDirectory) {
  const auto dir = std::filesystem::temp_directory_path() / ("sim_loading_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // Each stream is a temporary that is flushed and closed at the end of its statement, so both
    // files are complete before the load below.
    std::ofstream(dir / "disk.img", std::ios::binary) << std::string(1024, 'Z');
    std::ofstream(dir / "m.json") << R"({"disks": [{"path": "d", "sizeSectors": 4, "image": "disk.img"}]})";
  }
  auto m = platform::LoadSimulatedMachine((dir / "m.json").string());
  auto f = m->CreateFile("d", 0, 0, 0);
  ASSERT_TRUE(f);
  std::vector<std::uint8_t> buf(1024);
  // The image holds sectors 0 and 1, while the disk has 4. Reading two sectors from offset 512
  // takes sector 1 from the image and sector 2 from beyond it. All 1024 bytes count as read,
  // because sizeSectors, not the image, sets the end of the disk.
  const auto r = simtest::ReadAt(*f, 512, buf);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 1024u);
  EXPECT_EQ(buf[0], 'Z');
  EXPECT_EQ(buf[511], 'Z');
  EXPECT_EQ(buf[512], 0) << "beyond the image the disk reads zeros";
  std::filesystem::remove_all(dir);
}

// The example in the format document is the complete one: it must load as written.
TEST(Loading, DocumentExampleAndDemoLoad) {
  // The macro must hold the path of the source root, so the test does not depend on the directory
  // it is started from.
  std::ifstream doc(std::string(DRVPROBE_SOURCE_DIR) + "/docs/machine-format.md");
  ASSERT_TRUE(doc);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named text instead of a string.
  const std::string text((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
  // The opening fence with its newline is 8 characters long, hence the + 8 and - 8 below. Only the
  // first block marked json is loaded, so the complete example must stay ahead of other json
  // blocks in the document.
  const auto start = text.find("```json\n");
  ASSERT_NE(start, std::string::npos);
  const auto end = text.find("```", start + 8);
  EXPECT_NO_THROW((void)simtest::Load(text.substr(start + 8, end - start - 8)));
  // The demo is compiled-in data that other tests look up by number, so a broken edit to it shows
  // here as a load error.
  EXPECT_NO_THROW((void)platform::LoadDemoMachine());
}

}  // namespace
