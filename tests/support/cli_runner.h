#pragma once
// Runs the built drvprobe-cli as a user would, with its own stdout and stderr pipes: no
// shell, no shared files, so cases running in parallel never see each other's output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct CliRun {
  int Status = -1;  // exit status; -1 when the program did not exit normally (or did not start)
  std::string Out;
  std::string Err;
};

[[nodiscard]] inline std::string CliPath() { return std::string(DRVPROBE_BINARY_DIR) + "/app/drvprobe-cli"; }

// Runs drvprobe-cli with `args`. Each entry of `interrupts` sends one SIGINT that long
// after the start (as a user pressing Ctrl-C, perhaps more than once).
[[nodiscard]] inline CliRun RunCli(const std::vector<std::string>& args,
                                   const std::vector<std::chrono::milliseconds>& interrupts = {}) {
  CliRun run;
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  std::vector<std::string> argv{CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (child < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  // Both pipes are drained together so a chatty stderr never blocks the program; the
  // interrupts are sent from the same loop, before the child is reaped.
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.Out, &run.Err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    int timeout = -1;
    if (sent < interrupts.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + interrupts[sent] -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(child, SIGINT);
        ++sent;
        continue;
      }
      timeout = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const auto& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The same with the arguments written as one line, split at blanks (no quoting).
[[nodiscard]] inline CliRun RunCli(const std::string& line) {
  std::vector<std::string> args;
  std::istringstream words(line);
  for (std::string word; words >> word;) args.push_back(word);
  return RunCli(args);
}

}  // namespace testsupport
