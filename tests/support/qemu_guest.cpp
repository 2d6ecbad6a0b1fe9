/*
 * Starts the harness script as a child process, collects what it prints and turns the result into
 * values a test can check. QemuGuestUnavailable should be asked first, since it also prepares the
 * guest kernel; RunInQemuGuest then builds the command line, and Sections cuts the guest's output
 * into named steps. Both ways of starting a program go through RunProgram, which puts a time limit
 * on the child and its process group.
 */
#include "tests/support/qemu_guest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <mutex>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so the child gets
// this process's environment.
extern char** environ;

namespace testsupport {

namespace {

// Owns both ends of a pipe, with -1 for a closed end. Closing twice does nothing, so an end can be
// closed early and the destructor still run.
struct Pipe {
  int Read = -1, Write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps the original descriptors out of the child. The duplicates made on 1 and
    // 2 lose that flag, so only they stay open there.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      Read = fds[0];
      Write = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void CloseRead() {
    if (Read >= 0) ::close(Read);
    Read = -1;
  }
  void CloseWrite() {
    if (Write >= 0) ::close(Write);
    Write = -1;
  }
  [[nodiscard]] bool Valid() const { return Read >= 0 && Write >= 0; }
};

struct ProcessOutput {
  int Status = -1;  // exit status; -1 when it could not be started or died by a signal
  std::string Out, Err;
};

// Runs argv[0] (found on PATH) without a shell, collecting stdout and stderr apart; kills
// the process group after `limit`.
ProcessOutput RunProgram(const std::vector<std::string>& args, std::chrono::seconds limit) {
  ProcessOutput result;
  Pipe out, err;
  if (!out.Valid() || !err.Valid()) return result;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out.Write, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err.Write, 2);
  ::posix_spawnattr_setpgroup(&attr, 0);  // its own group, so a timeout ends QEMU as well
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Returns an error number directly instead of setting errno, hence the test against 0 further
  // down.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // The parent's write ends must go before reading starts; while one is open, the pipe never
  // reports its end and the loop below would not finish.
  out.CloseWrite();
  err.CloseWrite();
  if (rc != 0) {
    result.Err = "cannot start " + args.front();
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  while (out.Read >= 0 || err.Read >= 0) {
    // An end already closed is -1, which poll ignores. The zeroed revents make both entries be
    // skipped when a signal interrupts the call.
    pollfd fds[2] = {{out.Read, POLLIN, 0}, {err.Read, POLLIN, 0}};
    // Wakes at least once a second, so the deadline is noticed even when the child prints nothing;
    // the kill may come about a second late.
    const int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char chunk[8192];
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) (i == 0 ? result.Out : result.Err).append(chunk, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) (i == 0 ? out : err).CloseRead();
    }
    // Kills only once, then keeps reading until both pipes end, so output written before the kill
    // is kept.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      killed = true;
      result.Err += "\nkilled after " + std::to_string(limit.count()) + " s";
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a timeout the status stays -1, so a killed run is never taken for a finished one.
  if (!killed && WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  return result;
}

bool IsExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// Looks through PATH as the shell would, except that empty entries, which a shell reads as the
// current directory, are skipped. For "/a::/b" it tries /a and /b.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && IsExecutable(dir + "/" + program)) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string QemuRunScript() {
  // An empty variable counts as unset.
  if (const char* env = std::getenv("QEMU_ATA_RUN"); env != nullptr && *env != '\0') return env;
  return std::string(DRVPROBE_SOURCE_DIR) + "/../shared/qemu-ata/run.sh";
}

std::optional<std::string> QemuGuestUnavailable() {
  static std::once_flag once;
  static std::optional<std::string> why;
  // The check runs once per process, and other threads wait for it; later calls return the stored
  // reason.
  std::call_once(once, [] {
    const std::string run = QemuRunScript();
    if (!OnPath("qemu-system-x86_64")) {
      why = "qemu-system-x86_64 is not installed (package qemu-system-x86)";
      return;
    }
    if (!IsExecutable(run)) {
      why = "no QEMU guest harness at " + run + " (set QEMU_ATA_RUN)";
      return;
    }
    // Takes the folder of the run script: /x/run.sh gives /x/prepare.sh. Without a slash, npos + 1
    // wraps to 0 and the bare name is left.
    const std::string prepare = run.substr(0, run.rfind('/') + 1) + "prepare.sh";
    const auto prepared = RunProgram({prepare}, std::chrono::seconds(600));
    // Only the last 400 characters of the log are quoted, since the cause of a failure tends to
    // stand at the end.
    if (prepared.Status != 0)
      why = "the guest kernel cache could not be prepared (" + prepare + "): " +
            prepared.Err.substr(prepared.Err.size() > 400 ? prepared.Err.size() - 400 : 0);
  });
  return why;
}

QemuGuestResult RunInQemuGuest(const QemuGuestOptions& options, const std::string& commands) {
  std::vector<std::string> args = {QemuRunScript(), "--timeout", std::to_string(options.TimeoutSeconds)};
  for (long long s : options.BadSectors) args.insert(args.end(), {"--bad-sector", std::to_string(s)});
  if (!options.Image.empty()) args.insert(args.end(), {"--image", options.Image});
  if (!options.DiskSize.empty()) args.insert(args.end(), {"--disk-size", options.DiskSize});
  for (const auto& f : options.Files) args.insert(args.end(), {"--file", f});
  for (const auto& d : options.AddDirs) args.insert(args.end(), {"--add", d});
  args.insert(args.end(), options.ExtraArgs.begin(), options.ExtraArgs.end());
  // Everything after "--" is for the guest, so it has to come last; the commands travel as one
  // argument.
  args.insert(args.end(), {"--", commands});

  const auto start = std::chrono::steady_clock::now();
  // The harness ends the guest at its own timeout; the margin covers boot and preparation.
  auto run = RunProgram(args, std::chrono::seconds(options.TimeoutSeconds + 120));
  QemuGuestResult r;
  r.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.ExitCode = run.Status;
  r.Output = std::move(run.Out);
  r.HarnessLog = std::move(run.Err);
  return r;
}

std::map<std::string, GuestSection> Sections(const std::string& output) {
  std::map<std::string, GuestSection> sections;
  std::istringstream lines(output);
  std::string line, name;
  while (std::getline(lines, line)) {
    // Tested before the plain "@@" case, which would otherwise take it for a section named "RC 0".
    if (line.rfind("@@RC ", 0) == 0) {
      if (!name.empty()) sections[name].Status = std::stoi(line.substr(5));
      // With no current name, lines up to the next "@@NAME" are dropped.
      name.clear();
    } else if (line.rfind("@@", 0) == 0) {
      name = line.substr(2);
      // Creates the entry at once, so a step that printed nothing still shows up, with status -1
      // until its "@@RC" line. A repeated name adds to the same text and takes the later status.
      sections[name];
    } else if (!name.empty()) {
      sections[name].Text += line + "\n";
    }
  }
  return sections;
}

}  // namespace testsupport
