/*
 * Finds the helper executable, starts it through pkexec with a socket for the conversation, and
 * judges from a first exchange whether it runs. LaunchHelper picks the path; LaunchHelperAt makes
 * the socket pair and the error pipe, spawns pkexec and sends Hello. An answer hands the
 * connection and the wait for the child to a RemoteMachine. Without one, the connection is shut
 * down, the error pipe is read to its end and the child is reaped, in that order, and exit status
 * and text together give the outcome.
 */
#include "platform/remote/helper_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "platform/remote/helper_connection.h"
#include "platform/remote/remote_machine.h"

#ifndef DRVPROBE_HELPER_PATH
#define DRVPROBE_HELPER_PATH "/usr/local/libexec/drvprobe/drvprobe-helper"
#endif

extern char** environ;

namespace platform::remote {

namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kHelperName = "drvprobe-helper";

// stat follows symbolic links, so a link to a program passes; the regular-file test keeps out
// directories, for which X_OK only means they can be searched.
bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ExecutableDirectory() {
  std::array<char, 4096> buffer{};
  // readlink does not terminate its result, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// The last non-empty line of what a process wrote, shortened for a one-line message.
std::string LastLine(const std::string& text) {
  // Walks back line by line until one has text left after trimming. For "a\nb \n" the first pass
  // sees the empty piece after the final newline, the second finds "b " and returns "b". Text with
  // nothing but blanks gives an empty string.
  std::string line;
  std::size_t end = text.size();
  while (end > 0) {
    const auto start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    line = text.substr(from, end - from);
    line.erase(0, line.find_first_not_of(" \t\r"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty() || start == std::string::npos) break;
    end = start;
  }
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  return line;
}

std::string ReadAll(int fd) {
  std::string text;
  std::array<char, 1024> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the data is still read but dropped, so a process that writes a lot does not
    // block on a full pipe and can reach its exit.
    if (text.size() < 65536) text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// Reaps the child, so it is meant to run once per pid. A failed wait and a death by signal both
// come back as -1, which no normal exit status can equal.
int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ties the action list's destroy call to scope, so that it is released on both the failed-spawn
// return and the later ones.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

}  // namespace

// The directory of the running program comes first, so a helper lying beside it wins over the
// installed one in FindHelper.
std::vector<std::string> HelperCandidates() {
  std::vector<std::string> candidates;
  if (const auto dir = ExecutableDirectory(); !dir.empty()) candidates.push_back(dir + "/" + kHelperName);
  candidates.emplace_back(DRVPROBE_HELPER_PATH);
  return candidates;
}

std::string FindHelper() {
  for (const auto& candidate : HelperCandidates()) {
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

// Status 126 decides alone; 127 covers several causes, so the error text tells them apart,
// ignoring case. For example, 127 with "Error getting authority" gives NoAgent. Unrecognised text,
// other statuses and the -1 of WaitFor all end as Failed.
LaunchOutcome ClassifyPkexecExit(int exitStatus, std::string_view errorText) {
  if (exitStatus == 126) return LaunchOutcome::Refused;
  if (exitStatus == 127) {
    // No agent to ask the user, or no polkit service at all: nobody can authorise.
    if (ContainsNoCase(errorText, "no authentication agent") || ContainsNoCase(errorText, "error getting authority"))
      return LaunchOutcome::NoAgent;
    if (ContainsNoCase(errorText, "not authorized") || ContainsNoCase(errorText, "dismissed"))
      return LaunchOutcome::Refused;
    if (ContainsNoCase(errorText, "cannot run program") || ContainsNoCase(errorText, "no such file"))
      return LaunchOutcome::HelperMissing;
  }
  return LaunchOutcome::Failed;
}

LaunchResult LaunchHelper(const LocalMachineFactory& makeLocal) {
  const std::string helper = FindHelper();
  if (helper.empty()) {
    LaunchResult result;
    result.Outcome = LaunchOutcome::HelperMissing;
    result.Detail = std::string(kHelperName) + " was not found next to the program or at " + DRVPROBE_HELPER_PATH;
    return result;
  }
  return LaunchHelperAt(helper, makeLocal);
}

LaunchResult LaunchHelperAt(const std::string& helper, const LocalMachineFactory& makeLocal) {
  LaunchResult result;
  if (!IsExecutableFile(kPkexec)) {
    result.Outcome = LaunchOutcome::HelperMissing;
    result.Detail = std::string(kPkexec) + " is not installed";
    return result;
  }

  int pair[2] = {-1, -1};
  int errors[2] = {-1, -1};
  // Close-on-exec keeps the original descriptors out of the started program; the copies that dup2
  // makes at 0, 1 and 2 do not inherit the flag and stay open.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    result.Detail = "cannot make a socket pair";
    return result;
  }
  // Owned from here on, so an early return closes both ends.
  UniqueFd ours(pair[0]), theirs(pair[1]);
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    result.Detail = "cannot make a pipe";
    return result;
  }
  UniqueFd errorRead(errors[0]), errorWrite(errors[1]);

  // pkexec keeps descriptors 0, 1 and 2 for the helper: the socket is its stdin and
  // stdout, the pipe its stderr (where pkexec also says why it refused).
  SpawnActions actions;
  ::posix_spawn_file_actions_adddup2(actions.Get(), theirs.Get(), 0);
  ::posix_spawn_file_actions_adddup2(actions.Get(), theirs.Get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.Get(), errorWrite.Get(), 2);
  // posix_spawn takes pointers to non-const characters, hence the local strings; they must outlive
  // the call.
  std::string argv0 = "pkexec";
  std::string argv1 = helper;
  char* argv[] = {argv0.data(), argv1.data(), nullptr};
  pid_t pid = -1;
  if (const int e = ::posix_spawn(&pid, kPkexec, actions.Get(), nullptr, argv, environ); e != 0) {
    result.Detail = std::string("cannot start ") + kPkexec;
    return result;
  }
  // The parent has to give up its copies of the child's ends. Otherwise Hello would not see the
  // socket close when pkexec exits, and ReadAll would never reach the end of the pipe.
  theirs.Reset();
  errorWrite.Reset();

  auto connection = std::make_shared<HelperConnection>(std::move(ours));
  // Unless this thread has a bound set, this waits as long as the user takes to authorise. If
  // pkexec gives up first, its socket end closes and the call fails.
  const auto hello = connection->Call(MessageType::Hello, PayloadWriter{});
  if (hello) {
    result.Outcome = LaunchOutcome::Started;
    // The callback holds its own share of the connection, so it stays usable however long the
    // local machine keeps it. An empty factory gives a null local machine.
    auto local = makeLocal ? makeLocal([connection](char letter) { return AskMountPoint(*connection, letter); })
                           : nullptr;
    result.Machine = std::make_unique<RemoteMachine>(connection, std::move(local), [pid] { (void)WaitFor(pid); });
    return result;
  }
  // Comes before the pipe is read: a helper that did start sees its input end and can exit, which
  // closes the pipe's write end.
  connection->Shutdown();
  const std::string text = ReadAll(errorRead.Get());
  const int status = WaitFor(pid);
  result.Outcome = ClassifyPkexecExit(status, text);
  result.Detail = LastLine(text);
  if (result.Detail.empty()) result.Detail = "pkexec ended with status " + std::to_string(status);
  return result;
}

}  // namespace platform::remote
