// drvprobe-fsreader as its owner sees it: a reader that dies, hangs or answers nonsense
// ends in one clear error (and is not asked again); the real reader runs without rights,
// under its system-call filter, and a call off its list kills it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/linux/fs_reader_sandbox.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/volume_bitmap_source.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

using namespace platform;
using namespace platform::linux_backend;
using testsupport::Shell;
using testsupport::TempDir;

namespace {

const std::string kFake = DRVPROBE_BINARY_DIR "/tests/fake_fsreader";
constexpr std::uint64_t kVolumeBytes = 8 << 20;

// Each test gets its own directory and an 8 MiB file of zeros, opened read-only. The members are
// destroyed in reverse order, so the descriptor is closed before the directory object goes.
class MisbehavingReader : public ::testing::Test {
 protected:
  void SetUp() override {
    volume_ = dir_.Path() + "/volume.img";
    ASSERT_EQ(Shell("truncate -s " + std::to_string(kVolumeBytes) + " " + volume_).Status, 0);
    fd_ = UniqueFd(::open(volume_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd_.Valid());
  }

  // The fake reader in `mode`, started the way the real one is.
  std::string Reader(const std::string& mode) {
    const std::string script = dir_.Path() + "/" + mode;
    // `exec` puts the fake reader in the shell's place, so the process the owner started is the
    // one that dies or exits, and "$@" hands on the owner's own arguments. The temporary stream
    // closes at the end of this statement, so the script is complete before it is run.
    std::ofstream(script) << "#!/bin/sh\nexec " << kFake << " " << mode << " \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    return script;
  }

  TempDir dir_;
  std::string volume_;
  UniqueFd fd_;
};

struct Misbehaviour {
  const char* Mode;
  const char* Why;  // the owner's one-line reason
};

// Only a hanging reader meets the owner's timeout; the others answer long before theirs,
// however loaded the machine.
int TimeoutFor(const std::string& mode) { return mode.ends_with("hang") ? 3000 : 60000; }

// The order matters: the page test drops the last entry, so "implausible" has to stay there.
const Misbehaviour kMisbehaviours[] = {
    {"die", "the file-system reader ended unexpectedly (signal 15)"},
    {"exit", "the file-system reader ended unexpectedly (exit status 3)"},
    {"hang", "the file-system reader did not answer in time"},
    {"garbage", "the file-system reader answered something malformed"},
    {"oversized", "the file-system reader answered something malformed"},
    {"implausible", "the file-system reader answered something malformed"},
};

TEST_F(MisbehavingReader, AtHelloEndsInAClearError) {
  for (const auto& m : kMisbehaviours) {
    std::string why;
    // A failed open reports in three ways at once: a null result, the last error, and one line in
    // `why`.
    const auto bitmap = OpenVolumeBitmapInReader(Reader(m.Mode), fd_.Get(), kVolumeBytes, TimeoutFor(m.Mode), why);
    EXPECT_EQ(bitmap, nullptr) << m.Mode;
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE) << m.Mode;
    EXPECT_EQ(why, m.Why) << m.Mode;
  }
}

TEST_F(MisbehavingReader, AtAPageEndsInAClearErrorAndIsNotAskedAgain) {
  // "implausible" is left out here and "short" takes its place. A mode becomes for example
  // "hello-then-hang", which still ends in "hang" and so still gets the shorter timeout.
  std::vector<Misbehaviour> cases(std::begin(kMisbehaviours), std::end(kMisbehaviours) - 1);
  cases.push_back({"short", "the file-system reader answered something malformed"});
  for (const auto& m : cases) {
    const std::string mode = std::string("hello-then-") + m.Mode;
    std::string why;
    const auto bitmap = OpenVolumeBitmapInReader(Reader(mode), fd_.Get(), kVolumeBytes, TimeoutFor(mode), why);
    // The hello went well in these modes, so there is a bitmap with its geometry: 8388608 / 4096 =
    // 2048 clusters. Only the read that follows may fail.
    ASSERT_NE(bitmap, nullptr) << mode << ": " << why;
    EXPECT_EQ(bitmap->Geometry().TotalClusters, kVolumeBytes / 4096);
    std::vector<std::uint8_t> bits(64, 0xAA);
    EXPECT_FALSE(bitmap->Read(0, bits, why)) << mode;
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE) << mode;
    EXPECT_EQ(why, m.Why) << mode;
    // Clearing `why` makes the second Read give the reason itself; the text left by the first one
    // would otherwise satisfy the comparison.
    why.clear();
    EXPECT_FALSE(bitmap->Read(0, bits, why)) << mode;
    EXPECT_EQ(why, m.Why) << mode;
  }
}

TEST_F(MisbehavingReader, AMissingReaderIsNamed) {
  std::string why;
  EXPECT_EQ(OpenVolumeBitmapInReader("", fd_.Get(), kVolumeBytes, 300, why), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(why, "the file-system reader (drvprobe-fsreader) is not installed");
}

// The walls of the real reader, entered by the fake one: the status of each call.
int SandboxedCall(const std::string& call, const std::string& volume) {
  // Returns the raw wait status, or -1 if the set-up failed. On Linux -1 counts neither as exited
  // nor as signalled, so the caller's check fails whichever outcome it expects.
  const UniqueFd fd(::open(volume.c_str(), O_RDONLY | O_CLOEXEC));
  int pair[2];
  if (!fd.Valid() || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const UniqueFd a(pair[0]), b(pair[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates do not carry close-on-exec, so the child finds the volume at 3 and its end of
  // the socket at 4.
  posix_spawn_file_actions_adddup2(&actions, fd.Get(), 3);
  posix_spawn_file_actions_adddup2(&actions, b.Get(), 4);
  std::string path = kFake, mode = "sandbox-" + call, bytes = "1";
  char* argv[] = {path.data(), mode.data(), bytes.data(), nullptr};
  // An empty environment, so nothing set for the test process reaches the child.
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal may interrupt the wait; without the retry the status would stay 0 and read as a clean
  // exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST_F(MisbehavingReader, SystemCallsOffTheListKillTheReader) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("the reader's walls give up root: needs root");
  struct Call {
    const char* Name;
    bool Allowed;
  };
  // A sanitizer's runtime writes to pipes inside the walls: there any write is allowed.
  for (const Call c : {Call{"open", false}, Call{"socket", false}, Call{"exec-memory", false},
                       Call{"write-stdout", kReaderUnderSanitizer}, Call{"read-volume", true}, Call{"ids", true}}) {
    // Each call gets a process of its own, since a forbidden one ends it.
    const int status = SandboxedCall(c.Name, volume_);
    if (c.Allowed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.Name << " status " << status;
    } else {
      // SIGSYS is the signal of a seccomp kill; any other death would not show that the filter
      // caught the call.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << c.Name << " status " << status;
    }
  }
}

// The reader a root process starts for an ext volume, seen from /proc while it serves.
TEST_F(MisbehavingReader, TheRealReaderServesWithoutRightsUnderItsFilter) {
  if (::geteuid() != 0) DRVPROBE_SETUP_FAILED("the reader gives up root: needs root");
  if (Shell("command -v mkfs.ext4").Status != 0) DRVPROBE_SETUP_FAILED("e2fsprogs is not installed");
  // mkfs writes into the existing file, so `fd_`, opened in SetUp, sees the new file system.
  ASSERT_EQ(Shell("mkfs.ext4 -q -F " + volume_).Status, 0);
  ASSERT_FALSE(FsReaderProgram().empty());
  std::string why;
  // `bitmap` has to stay alive during the scan of /proc, because its reader is the process looked
  // for.
  const auto bitmap = OpenVolumeBitmap(fd_.Get(), kVolumeBytes, MetadataIsolation::Child, why);
  ASSERT_NE(bitmap, nullptr) << why;
  std::string status;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  while (dirent* e = ::readdir(proc.get())) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/status");
    std::stringstream text;
    text << stat.rdbuf();
    // The kernel keeps 15 characters of a process name, hence "drvprobe-fsread". The parent check
    // leaves out readers started by other processes. Entries of /proc without a status file give
    // an empty text and match nothing.
    if (text.str().find("Name:\tdrvprobe-fsread") == 0 &&
        text.str().find("\nPPid:\t" + std::to_string(::getpid()) + "\n") != std::string::npos)
      status = text.str();
  }
  ASSERT_FALSE(status.empty()) << "no reader among this process's children";
  // The four ids are real, effective, saved and file-system; one left at 0 would be a way back to
  // root. Seccomp 2 means filter mode.
  for (const char* line : {"\nUid:\t65534\t65534\t65534\t65534\n", "\nGid:\t65534\t65534\t65534\t65534\n",
                           "\nNoNewPrivs:\t1\n", "\nSeccomp:\t2\n", "\nCapEff:\t0000000000000000\n"})
    EXPECT_NE(status.find(line), std::string::npos) << line << " not in\n" << status;
  const auto groups = status.find("\nGroups:");
  ASSERT_NE(groups, std::string::npos);
  // "\nGroups:" is 8 characters long, so this cuts out what lies between the colon and the end of
  // that line. Only blanks there means no supplementary groups.
  const std::string groupList = status.substr(groups + 8, status.find('\n', groups + 1) - groups - 8);
  EXPECT_EQ(groupList.find_first_not_of(" \t"), std::string::npos) << "supplementary groups:" << groupList;
  std::vector<std::uint8_t> bits(256);
  EXPECT_TRUE(bitmap->Read(0, bits, why)) << why;
  // The buffer began as zeros, so a set bit must come from the reader; the start of an ext4 volume
  // holds its own metadata and is in use.
  EXPECT_NE(bits[0], 0);
}

}  // namespace
