// The defragmenter command a simulated volume declares: given back word for word, refused
// where none is declared or the volume cannot answer, and checked when the file is read.
#include <gtest/gtest.h>

#include "platform/sim/machine_description.h"
#include "tests/platform/sim_test_util.h"

namespace {

using namespace platform;

// Loads volumes from JSON and asks each for its defragmenter command, given as a list of program
// and arguments. A volume without a usable command yields an empty list, and the last error tells
// why. Malformed commands are rejected while loading, before any volume can be asked.
constexpr const char* kVolumes = R"({
  "volumes": [
    {"letter": "C", "fileSystem": "ext4", "totalClusters": 16, "defragmenter": ["/bin/echo", "mount point/with space", "-x"]},
    {"letter": "D", "fileSystem": "FAT32", "totalClusters": 16},
    {"letter": "E", "fileSystem": "ext4", "totalClusters": 16, "ready": false, "defragmenter": ["/bin/echo"]}
  ]})";

TEST(Defragmenter, DeclaredCommandOrTheReasonThereIsNone) {
  auto m = simtest::Load(kVolumes);
  // The argument containing a space must stay one element, not be split into two.
  EXPECT_EQ(m->DefragmenterCommand("C:\\"), (std::vector<std::string>{"/bin/echo", "mount point/with space", "-x"}));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  struct Case {
    const char* root;
    std::uint32_t error;
  };
  // E: declares a command but is not ready, and the not-ready error must win over returning it.
  for (const Case c : {Case{"D:\\", ERROR_NOT_SUPPORTED}, Case{"E:\\", ERROR_NOT_READY}, Case{"Q:\\", ERROR_PATH_NOT_FOUND}}) {
    SCOPED_TRACE(c.root);
    EXPECT_TRUE(m->DefragmenterCommand(c.root).empty());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(Defragmenter, CommandMustNameAProgramByItsAbsolutePath) {
  for (const char* bad : {R"("defragmenter": [])", R"("defragmenter": ["echo", "x"])", R"("defragmenter": "/bin/echo")",
                          R"("defragmenter": [""])"}) {
    SCOPED_TRACE(bad);
    const std::string json = std::string(R"({"volumes": [{"letter": "C", "fileSystem": "ext4", )") + bad + "}]}";
    EXPECT_THROW(simtest::Load(json), MachineLoadError);
  }
}

}  // namespace
