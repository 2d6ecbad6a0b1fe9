// The walk of the file search on real ext4 and FAT volumes on loop devices: hidden files, the
// folders whose subfolders are not entered, a link loop, a bind mount of an ancestor, a very
// deep tree, and a stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/linux/linux_machine.h"
#include "platform/linux/unique_fd.h"
#include "search/file_serch.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

using namespace search;
using testsupport::LoopDevice;
using testsupport::Mount;
using testsupport::Shell;
using testsupport::TempDir;

namespace {

struct StopAtFirstFolder : SearchObserver {
  std::atomic<bool>* stop = nullptr;
  void GaugeRange(std::optional<std::uint64_t>) override {}
  void GaugePosition(std::uint64_t) override {}
  void FolderText(const std::string&) override { *stop = true; }
};

class LoopVolume : public ::testing::Test {
 protected:
  // An ext4 volume made on a loop device and mounted as letter X. A FAT volume instead
  // (the kernel here has no FAT driver) is filled by `fill` through mtools before it is
  // attached and is mounted read-only through FUSE.
  void Make(const std::string& mkfs, const std::string& fill = "") {
    if (auto why = testsupport::LoopDevicesUnavailable()) DRVPROBE_SETUP_FAILED(*why);
    const bool fat = mkfs == "mkfs.vfat";
    if (fat && Shell("command -v fusefat && command -v mmd").Status != 0) {
      DRVPROBE_SETUP_FAILED("fusefat or mtools missing");
    }
    const std::string image = dir_.Path() + "/volume.img";
    ASSERT_EQ(Shell("truncate -s 64M " + image).Status, 0);
    if (fat) {
      ASSERT_EQ(Shell("mkfs.vfat " + image).Status, 0);
      const auto filled = Shell("cd " + dir_.Path() + " && " + fill);
      ASSERT_EQ(filled.Status, 0) << filled.Output;
    }
    loop_ = std::make_unique<LoopDevice>(image, 512, false);
    if (loop_->Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop_->Error());
    if (!fat) {
      ASSERT_EQ(Shell(mkfs + " " + loop_->Node()).Status, 0);
    }
    root_ = dir_.Path() + "/mnt";
    mount_ = fat ? std::make_unique<Mount>(loop_->Node(), root_, "ro", "fuse.fusefat")
                 : std::make_unique<Mount>(loop_->Node(), root_);
    ASSERT_TRUE(mount_->Ok());
    machine_ = std::make_unique<platform::linux_backend::LinuxMachine>(
        [root = root_](char letter) -> std::optional<std::string> {
          if (letter == 'X') return root;
          return std::nullopt;
        });
  }
  void Write(const std::string& relative, const std::string& text = "x") {
    std::ofstream(root_ + "/" + relative) << text;
  }
  std::set<std::string> Listed(const TFileSerch& engine) {
    std::set<std::string> out;
    for (const auto& f : engine.AllFiles) out.insert(PathOf(f));
    return out;
  }

  TempDir dir_;
  std::string root_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<Mount> mount_;
  std::unique_ptr<platform::linux_backend::LinuxMachine> machine_;
};

TEST_F(LoopVolume, Ext4HiddenFilesSkippedFoldersLinksAndBindMounts) {
  Make("mkfs.ext4 -q");
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(Shell("mkdir -p " + root_ + "/RECYCLER/sub " + root_ + "/docs/inner " + root_ + "/bind/ancestor").Status, 0);
  Write(".hidden", "secret");
  Write("RECYCLER/gone.txt");
  Write("RECYCLER/sub/deeper.txt");
  Write("docs/inner/a.TXT");
  Write("readonly.doc");
  ASSERT_EQ(::chmod((root_ + "/readonly.doc").c_str(), 0444), 0);
  ASSERT_EQ(Shell("ln -s .. " + root_ + "/docs/up && ln -s / " + root_ + "/docs/slash && ln -s ../.hidden " + root_ +
                  "/docs/link.txt").Status, 0);
  ASSERT_EQ(Shell("truncate -s 5G " + root_ + "/sparse.img").Status, 0);
  Mount bind(root_, root_ + "/bind/ancestor", "bind");
  ASSERT_TRUE(bind.Ok());

  TFileSerch engine;
  NoSearchObserver quiet;
  ASSERT_EQ(engine.SearchFiles(*machine_, "X:\\", "*.*", true, quiet), SearchOutcome::Completed);
  const auto listed = Listed(engine);
  for (const char* path : {"X:\\.hidden", "X:\\RECYCLER\\gone.txt", "X:\\docs\\inner\\a.TXT", "X:\\readonly.doc",
                           "X:\\sparse.img"})
    EXPECT_TRUE(listed.count(path)) << path;
  EXPECT_FALSE(listed.count("X:\\RECYCLER\\sub\\deeper.txt"));
  for (const auto& path : listed) EXPECT_EQ(path.find("\\docs\\up\\"), std::string::npos) << "link followed: " << path;
  EXPECT_FALSE(listed.count("X:\\docs\\link.txt")) << "links are not listed";
  // Through the bind mount the volume is met again: its folders are not entered a second time.
  EXPECT_LE(engine.AllFiles.size(), 2 * 5u + 2);
  for (const auto& f : engine.AllFiles) {
    EXPECT_EQ(f.Dir.str().find("\\ancestor\\bind\\"), std::string::npos) << PathOf(f);
    if (f.Name == ".hidden") {
      EXPECT_EQ(f.Attr.str(), "AH");
      EXPECT_EQ(f.Ext, "HIDDEN");
    }
    if (f.Name == "readonly.doc") {
      EXPECT_EQ(f.Attr.str(), "AR");
    }
    if (f.Name == "sparse.img") {
      EXPECT_EQ(f.Size, 5ull << 30);
    }
  }
  EXPECT_GE(engine.FoundBytes, 5ull << 30);
}

TEST_F(LoopVolume, Ext4DeepTreeAndStop) {
  Make("mkfs.ext4 -q");
  if (HasFatalFailure() || IsSkipped()) return;
  // 3000 nested folders, made relative to each other: the full path is longer than a path
  // the kernel takes in one piece.
  {
    platform::linux_backend::UniqueFd at(::open(root_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(at.Valid());
    for (int depth = 1; depth <= 3000; ++depth) {
      ASSERT_EQ(::mkdirat(at.Get(), "d", 0755), 0) << depth;
      platform::linux_backend::UniqueFd next(::openat(at.Get(), "d", O_RDONLY | O_DIRECTORY));
      ASSERT_TRUE(next.Valid());
      if (depth % 500 == 0) {
        const std::string name = "f" + std::to_string(depth) + ".txt";
        platform::linux_backend::UniqueFd file(::openat(next.Get(), name.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_TRUE(file.Valid());
      }
      at = std::move(next);
    }
  }
  TFileSerch engine;
  NoSearchObserver quiet;
  ASSERT_EQ(engine.SearchFiles(*machine_, "X:\\", "*.*", true, quiet), SearchOutcome::Completed);
  std::set<std::string> names;
  for (const auto& f : engine.AllFiles) names.insert(f.Name);
  // Every folder is reached from its parent by name: however long the path, all is found.
  for (const char* name : {"f500.txt", "f1000.txt", "f1500.txt", "f2000.txt", "f2500.txt", "f3000.txt"})
    EXPECT_TRUE(names.count(name)) << name;
  EXPECT_EQ(engine.DirList.size(), 3001u);  // and lost+found
  EXPECT_TRUE(engine.Unreadable.empty()) << engine.Unreadable.front().Path.substr(0, 80);

  StopAtFirstFolder stopper;
  stopper.stop = &engine.StopSearch;
  EXPECT_EQ(engine.SearchFiles(*machine_, "X:\\", "*.*", true, stopper), SearchOutcome::Stopped);
  EXPECT_LT(engine.DirList.size(), 40u) << "the walk ends at the next entry after the stop";
}

TEST_F(LoopVolume, FatHiddenFilesAndSkippedFolders) {
  Make("mkfs.vfat", "echo x > f && mmd -i volume.img ::/Recycled ::/Recycled/inner ::/docs && "
                   "mcopy -i volume.img f ::/.dotfile && mcopy -i volume.img f ::/Recycled/old.txt && "
                   "mcopy -i volume.img f ::/Recycled/inner/older.txt && mcopy -i volume.img f ::/docs/Report.Doc");
  if (HasFatalFailure() || IsSkipped()) return;
  TFileSerch engine;
  NoSearchObserver quiet;
  ASSERT_EQ(engine.SearchFiles(*machine_, "X:\\", "*.*", true, quiet), SearchOutcome::Completed);
  EXPECT_EQ(Listed(engine),
            (std::set<std::string>{"X:\\.dotfile", "X:\\Recycled\\OLD.TXT", "X:\\DOCS\\Report.Doc"}))
      << "short names as FAT keeps them; nothing from Recycled\\inner";
  for (const auto& f : engine.AllFiles)
    if (f.Name == ".dotfile") {
      EXPECT_NE(f.Attr.str().find('H'), std::string::npos);
    }
}

}  // namespace
