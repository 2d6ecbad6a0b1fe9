#pragma once
// Starting drvprobe-helper through pkexec, once per run, and reading why it did not start.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace platform::remote {

enum class LaunchOutcome {
  Started,
  Refused,        // the user dismissed or failed the authorisation, or is not allowed
  NoAgent,        // no polkit authentication agent (or no polkit service) to ask the user
  HelperMissing,  // drvprobe-helper or pkexec is not installed
  Failed,         // pkexec or the helper failed otherwise
};

struct LaunchResult {
  LaunchOutcome Outcome = LaunchOutcome::Failed;
  std::string Detail;  // pkexec's or the helper's own message, one line; may be empty
  std::unique_ptr<platform::Machine> Machine;  // a RemoteMachine when Started
};

// Where the helper is looked for, in order: next to the running executable (a build
// tree), then the installed path. Never a search path or the environment.
[[nodiscard]] std::vector<std::string> HelperCandidates();
[[nodiscard]] std::string FindHelper();

// Makes the machine that serves, with the user's rights, what needs none (the user's
// files under a letter, listed where `mountPointOf` says the letter's volume is).
using LocalMachineFactory =
    std::function<std::unique_ptr<platform::Machine>(std::function<std::optional<std::string>(char)> mountPointOf)>;

// Starts `pkexec <helper>` on a socket pair and waits for the helper's greeting (the
// user may be asked for a password meanwhile). Blocks until the helper answers or pkexec
// ends.
[[nodiscard]] LaunchResult LaunchHelper(const LocalMachineFactory& makeLocal);
// The same with the helper at a given path (tests; the programs use FindHelper's).
[[nodiscard]] LaunchResult LaunchHelperAt(const std::string& helper, const LocalMachineFactory& makeLocal);

// How a pkexec that ended before the helper answered is read: its exit status (126: the
// dialog was dismissed; 127: not authorised, no agent or another error) and what it wrote.
[[nodiscard]] LaunchOutcome ClassifyPkexecExit(int exitStatus, std::string_view errorText);

}  // namespace platform::remote
