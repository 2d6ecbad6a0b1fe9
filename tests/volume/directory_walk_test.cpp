// The directory walk: a tree far deeper than a thread's stack would take recursively, a
// symbolic link back to the root on host files, and a directory met again under another
// name (a bind mount), each walked once.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/null_machine.h"
#include "tests/support/test_support.h"
#include "tests/volume/volume_test_util.h"
#include "volume/directory_walk.h"

namespace {

using namespace platform;

// A chain of directories "C:\d\d\...\d", each holding the next and one file; the bottom
// one also holds a directory with the identity of the top one.
class DeepMachine final : public testsupport::NullMachine {
 public:
  explicit DeepMachine(std::size_t depth) : depth_(depth) {}
  std::optional<std::vector<FindData>> ListDirectory(const std::string& directory) override {
    ++listings;
    const auto level = static_cast<std::size_t>(std::count(directory.begin(), directory.end(), '\\'));
    std::vector<FindData> out;
    FindData file;
    file.FileName = "f";
    file.Attributes = FILE_ATTRIBUTE_ARCHIVE;
    out.push_back(file);
    FindData sub;
    sub.FileName = "d";
    sub.Attributes = FILE_ATTRIBUTE_DIRECTORY;
    sub.VolumeId = 1;
    sub.FileId = level < depth_ ? 100 + level : 100;  // the bottom leads back to the first
    out.push_back(sub);
    SetLastError(ERROR_SUCCESS);
    return out;
  }
  std::size_t listings = 0;

 private:
  std::size_t depth_;
};

TEST(DirectoryWalk, ADeepTreeAndABindLoopAreWalkedOnceOnASmallStack) {
  constexpr std::size_t kDepth = 3000;
  DeepMachine machine(kDepth);
  voltest::RecordingObserver observer;
  volume::DefragContext ctx(machine, observer);
  volume::WalkCounters counters;
  bool finished = false;
  // 128 KiB of stack: a walk that recursed per directory would overrun it long before the bottom.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  struct Job {
    volume::DefragContext* ctx;
    volume::WalkCounters* counters;
    bool* finished;
  } job{&ctx, &counters, &finished};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  *j->finished = volume::WalkDirectory(*j->ctx, "C:", *j->counters);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(finished);
  EXPECT_EQ(counters.Directories, kDepth + 1) << "the root and each level once";
  EXPECT_EQ(machine.listings, kDepth + 1);
  EXPECT_EQ(counters.Files, kDepth + 1);
}

TEST(DirectoryWalk, SymbolicLinksAreNotFollowed) {
  testsupport::TempDir dir;
  const std::filesystem::path root = dir.Path();
  std::filesystem::create_directories(root / "a" / "b");
  std::ofstream(root / "a" / "b" / "file.txt") << "x";
  std::filesystem::create_directory_symlink("../..", root / "a" / "b" / "up");
  std::filesystem::create_symlink("file.txt", root / "a" / "b" / "alias.txt");
  auto m = voltest::Load(R"({"volumes": [{"letter": "C", "fileSystem": "ext4", "totalClusters": 100,
                             "hostDirectory": ")" + root.string() + R"("}]})");
  voltest::RecordingObserver observer;
  volume::DefragContext ctx(*m, observer);
  volume::WalkCounters counters;
  EXPECT_TRUE(volume::WalkDirectory(ctx, "C:", counters));
  EXPECT_EQ(counters.Directories, 3u) << "C:, a, b";
  EXPECT_EQ(counters.Files, 1u) << "the link to the file is not a second file";
  EXPECT_TRUE(observer.Has("3 Analyzing file: C:\\a\\b\\file.txt"));
}

TEST(DirectoryWalk, StopEndsTheWalkAtTheNextEntry) {
  DeepMachine machine(10);
  voltest::RecordingObserver observer;
  volume::DefragContext ctx(machine, observer);
  ctx.Cancel = true;
  volume::WalkCounters counters;
  EXPECT_FALSE(volume::WalkDirectory(ctx, "C:", counters));
  EXPECT_EQ(counters.Files, 0u);
  EXPECT_TRUE(observer.Has("text STOP!!"));
}

}  // namespace
