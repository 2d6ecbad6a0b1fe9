#pragma once
// drvprobe-cli commands. Each command file registers itself with a static Registration.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace cli {

struct Context {
  platform::Machine& machine;
  bool json = false;
  std::vector<std::string> args;  // the command's own arguments, after its name
  bool realDrives = false;        // this computer's drives (not a simulated machine)
};

// Exit status conventions: 0 success, 1 a finding (bad sectors, a BAD verdict), 2 an error,
// 3 the drive sleeps and was left alone (--no-wake), 4 the result is incomplete (an entry
// could not be examined; `files`).
using CommandFn = std::function<int(Context&)>;

// What this computer's drives must be opened with: the helper's rights (a user is asked for
// them), or the user's own (the command reads only what any user may read).
enum class Rights { Administrator, UserSuffices };

struct Command {
  std::string name;
  std::string summary;  // one line for the usage text
  CommandFn run;
  Rights rights = Rights::Administrator;
  // Options that need the helper's rights although the command itself does not.
  std::vector<std::string> adminOptions;
};

std::vector<Command>& Registry();

struct Registration {
  Registration(std::string name, std::string summary, CommandFn run, Rights rights = Rights::Administrator,
               std::vector<std::string> adminOptions = {}) {
    Registry().push_back({std::move(name), std::move(summary), std::move(run), rights, std::move(adminOptions)});
  }
};

// Thrown for a bad command line; main prints it and exits with 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Small argument helpers shared by commands.
class ArgReader {
 public:
  explicit ArgReader(const std::vector<std::string>& args) : args_(args) {}
  // Returns true and the value of "--name V" or "--name=V"; throws UsageError when V is missing.
  bool Value(const std::string& name, std::string& value);
  bool Flag(const std::string& name);
  // A whole number written plainly (optional "-", then digits only, in range); throws
  // UsageError for anything else. nullopt when the option is absent.
  [[nodiscard]] std::optional<long long> OptionalInteger(const std::string& name);
  [[nodiscard]] long long Integer(const std::string& name, long long fallback);
  // Throws UsageError naming the first argument no reader asked for.
  void RejectUnknown() const;

 private:
  const std::vector<std::string>& args_;
  std::vector<bool> used_ = std::vector<bool>(args_.size(), false);
};

}  // namespace cli
