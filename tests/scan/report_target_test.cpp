// Where a report or picture may be written: a regular file is replaced (its bits, owner and
// hard links kept), a symbolic link is written through only where the kernel follows it,
// anything else is refused before a byte is written. The device, shared-folder and owner
// cases need root (mknod, lchown); they fail under CI instead of skipping.
#include "scan/scan_report_target.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "scan/scan_report.h"
#include "tests/support/protected_links.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

namespace scan {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

FileWriteResult WriteText(const fs::path& target, const std::string& text) {
  return WriteFileTarget(target.string(), [&](std::FILE* f) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size() ? 0 : EIO;
  });
}

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Names in the folder other than `keep`: a temporary left behind shows up here.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp") != std::string::npos) names.push_back(e.path().filename());
  return names;
}

class ReportTarget : public ::testing::Test {
 protected:
  testsupport::TempDir temp_;
  fs::path dir_ = temp_.Path();
};

TEST_F(ReportTarget, RegularFilesAreReplacedKeepingBitsLinksAndLinkTargets) {
  // A new file.
  ASSERT_TRUE(WriteText(dir_ / "new.txt", "one").Ok);
  EXPECT_EQ(Read(dir_ / "new.txt"), "one");

  // A mode-600 file stays 600.
  Put(dir_ / "private.txt", "old");
  ASSERT_EQ(::chmod((dir_ / "private.txt").c_str(), 0600), 0);
  ASSERT_TRUE(WriteText(dir_ / "private.txt", "two").Ok);
  EXPECT_EQ(Read(dir_ / "private.txt"), "two");
  EXPECT_EQ(StatOf(dir_ / "private.txt").st_mode & 07777, 0600u);

  // A file with two names: both see the new contents, and they stay one file.
  Put(dir_ / "a.txt", "old old old old");
  ASSERT_EQ(::link((dir_ / "a.txt").c_str(), (dir_ / "b.txt").c_str()), 0);
  ASSERT_EQ(::chmod((dir_ / "a.txt").c_str(), 0640), 0);
  const ino_t inode = StatOf(dir_ / "a.txt").st_ino;
  ASSERT_TRUE(WriteText(dir_ / "b.txt", "three").Ok);
  EXPECT_EQ(Read(dir_ / "a.txt"), "three");
  EXPECT_EQ(StatOf(dir_ / "a.txt").st_nlink, 2u);
  EXPECT_EQ(StatOf(dir_ / "b.txt").st_ino, inode);
  EXPECT_EQ(StatOf(dir_ / "a.txt").st_mode & 07777, 0640u);

  // A symbolic link is written through, as "> link" does; the link stays a link. A dangling
  // one makes the file it names.
  fs::create_directory(dir_ / "sub");
  Put(dir_ / "sub" / "real.txt", "old");
  fs::create_symlink("sub/real.txt", dir_ / "link.txt");
  ASSERT_TRUE(WriteText(dir_ / "link.txt", "four").Ok);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(Read(dir_ / "sub" / "real.txt"), "four");
  fs::create_symlink("sub/made.txt", dir_ / "dangling.txt");
  ASSERT_TRUE(WriteText(dir_ / "dangling.txt", "five").Ok);
  EXPECT_EQ(Read(dir_ / "sub" / "made.txt"), "five");

  EXPECT_TRUE(Leftovers(dir_).empty());
  EXPECT_TRUE(Leftovers(dir_ / "sub").empty());
}

TEST_F(ReportTarget, DevicesFifosSocketsAndFoldersAreRefusedUntouched) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("needs root to make device nodes");
  // A node like /dev/null (1,3) and one like /dev/full (1,7), made in the test's own folder.
  ASSERT_EQ(::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  ASSERT_EQ(::mknod((dir_ / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir_ / "sock").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("null", dir_ / "link-to-null");

  struct Case {
    const char* name;
    const char* reason;
  };
  fs::create_symlink("fifo", dir_ / "link-to-fifo");
  const Case cases[] = {{"null", "장치"},         {"full", "장치"},   {"fifo", "FIFO"},
                        {"link-to-fifo", "FIFO"}, {"sock", "소켓"},   {"folder", "폴더"},
                        {"link-to-null", "장치"}, {"folder/", "파일 이름"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / c.name;
    const struct stat before = StatOf(target);
    for (const FileWriteResult& r : {CheckFileTarget(target.string()), WriteText(target, "report")}) {
      EXPECT_FALSE(r.Ok);
      EXPECT_NE(r.Reason.find(c.reason), std::string::npos) << r.Reason;
    }
    // The report's own check says the same, with the file name, before any scan runs.
    const ReportWriteResult check = CheckReportWritable(target.string());
    EXPECT_FALSE(check.Ok);
    EXPECT_NE(check.Error.find(target.string()), std::string::npos) << check.Error;
    const struct stat after = StatOf(target);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
  }
  ::close(sock);
  EXPECT_TRUE(Leftovers(dir_).empty());
}

// A folder like /tmp (sticky, writable by all, root's) with a link another user planted
// there: root's write must not go where the link points; a link root made itself works.
TEST_F(ReportTarget, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("needs root to give a link to another user");
  const testsupport::ProtectedSymlinks protection;
  if (!protection.Ready()) DRVPROBE_SETUP_FAILED("fs.protected_symlinks cannot be switched on");
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Put(dir_ / "passwd", "root:x:0:0:root:/root:/bin/sh\n");
  Put(dir_ / "own.txt", "old");
  const struct stat secretBefore = StatOf(dir_ / "passwd");
  constexpr uid_t kNobody = 65534;

  struct Case {
    const char* link;
    const char* target;  // in dir_, outside the shared folder
    uid_t owner;
    bool followed;
  };
  const Case cases[] = {
      {"planted", "passwd", kNobody, false},   {"planted-new", "made-by-root", kNobody, false},
      {"own", "own.txt", 0, true},             {"own-new", "own-new.txt", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const fs::path link = shared / c.link;
    fs::create_symlink(dir_ / c.target, link);
    ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0) << std::strerror(errno);
    EXPECT_EQ(CheckFileTarget(link.string()).Ok, c.followed);
    EXPECT_EQ(CheckReportWritable(link.string()).Ok, c.followed);
    const FileWriteResult r = WriteText(link, "report");
    EXPECT_EQ(r.Ok, c.followed) << r.Reason;
    EXPECT_TRUE(fs::is_symlink(link));
    if (c.followed) {
      EXPECT_EQ(Read(dir_ / c.target), "report");
    }
  }
  // Nothing was made or changed where the planted links point, and nothing left behind.
  const struct stat secretAfter = StatOf(dir_ / "passwd");
  EXPECT_EQ(Read(dir_ / "passwd"), "root:x:0:0:root:/root:/bin/sh\n");
  EXPECT_EQ(secretAfter.st_ino, secretBefore.st_ino);
  EXPECT_EQ(secretAfter.st_mtim.tv_nsec, secretBefore.st_mtim.tv_nsec);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "made-by-root")));
  EXPECT_TRUE(Leftovers(shared).empty());
  EXPECT_TRUE(Leftovers(dir_).empty());
}

// A rename replaces the folder's entry, so it is used only for a file the name itself is,
// in a folder where the caller may replace it; every other file is rewritten in place and
// stays the same file (owner, bits, inode, other names).
TEST_F(ReportTarget, OnlyAFileReachedWithoutALinkIsReplacedByRename) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("needs root to make a file another user owns");
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_directory(dir_ / "sub");
  Put(dir_ / "sub" / "real.txt", "old");
  fs::create_symlink("sub/real.txt", dir_ / "link.txt");
  Put(shared / "theirs.txt", "old");  // another user's file in a sticky folder
  ASSERT_EQ(::chown((shared / "theirs.txt").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((shared / "theirs.txt").c_str(), 0604), 0);
  Put(dir_ / "plain.txt", "old");
  ASSERT_EQ(::chmod((dir_ / "plain.txt").c_str(), 0640), 0);

  struct Case {
    fs::path name;
    fs::path file;  // where the contents land
    bool renamed;
  };
  const Case cases[] = {
      {dir_ / "link.txt", dir_ / "sub" / "real.txt", false},
      {shared / "theirs.txt", shared / "theirs.txt", false},
      {dir_ / "plain.txt", dir_ / "plain.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const struct stat before = StatOf(c.file);
    ASSERT_TRUE(WriteText(c.name, "new contents").Ok);
    EXPECT_EQ(Read(c.file), "new contents");
    const struct stat after = StatOf(c.file);
    EXPECT_EQ(after.st_ino != before.st_ino, c.renamed);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_TRUE(Leftovers(dir_).empty());
  EXPECT_TRUE(Leftovers(shared).empty());
}

TEST_F(ReportTarget, AFailedWriteLeavesTheOldFileWhole) {
  // Replaced by rename, rewritten in place through a link, made new, made through a link.
  Put(dir_ / "r.txt", "the old report");
  Put(dir_ / "linked.txt", "the old report");
  fs::create_symlink("linked.txt", dir_ / "link.txt");
  fs::create_symlink("never-made.txt", dir_ / "dangling.txt");
  for (const char* name : {"r.txt", "link.txt", "new.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    const FileWriteResult r = WriteFileTarget((dir_ / name).string(), [](std::FILE* f) {
      std::fputs("half", f);
      return ENOSPC;
    });
    EXPECT_FALSE(r.Ok);
  }
  EXPECT_EQ(Read(dir_ / "r.txt"), "the old report");
  EXPECT_EQ(Read(dir_ / "linked.txt"), "the old report");
  EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "never-made.txt"));
  EXPECT_TRUE(Leftovers(dir_).empty());
}

}  // namespace
}  // namespace scan
