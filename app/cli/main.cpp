// drvprobe-cli: drive diagnostics without a window.
//   drvprobe-cli [--machine FILE | --demo] [--json] COMMAND [options]
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "app/cli/command.h"
#include "app/cli/machine_choice.h"
#include "app/cli/text_out.h"

namespace cli {

// The list is built on the first call, so code running during static initialisation can add
// commands whatever order the source files are initialised in.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

// Finds the first "name value" or "name=value" and marks what it consumed, which RejectUnknown
// checks later. A repeat of the option stays unmarked. When the option is absent, value is left
// untouched.
bool ArgReader::Value(const std::string& name, std::string& value) {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const std::string& a = args_[i];
    if (a == name) {
      if (i + 1 >= args_.size()) throw UsageError(name + " needs a value");
      // The next argument is taken whatever it looks like, even when it starts with dashes.
      used_[i] = used_[i + 1] = true;
      value = args_[i + 1];
      return true;
    }
    // A prefix test: for "--end=5" the name has 5 characters, so the value starts at index 6 and
    // is "5". "--end=" yields an empty value.
    if (a.rfind(name + "=", 0) == 0) {
      used_[i] = true;
      value = a.substr(name.size() + 1);
      return true;
    }
  }
  return false;
}

bool ArgReader::Flag(const std::string& name) {
  for (std::size_t i = 0; i < args_.size(); ++i)
    if (args_[i] == name) {
      // Only the first occurrence is marked; a second one is left for RejectUnknown.
      used_[i] = true;
      return true;
    }
  return false;
}

std::optional<long long> ArgReader::OptionalInteger(const std::string& name) {
  std::string text;
  if (!Value(name, text)) return std::nullopt;
  // from_chars takes no blanks, no "+", no base prefix: "12 ", "+5" and "0x10" are refused.
  long long v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v, 10);
  // Tested before the general check, because digits that overflow long long also set ec and would
  // be reported as not a number.
  if (ec == std::errc::result_out_of_range) throw UsageError(name + " is out of range: \"" + text + "\"");
  // Parsing stops at the first non-digit, so "12x" gives 12 with ptr short of end and is refused
  // here. "-5" passes; limits are up to the caller.
  if (text.empty() || ec != std::errc() || ptr != end)
    throw UsageError(name + " takes a whole number, not \"" + text + "\"");
  return v;
}

// The fallback stands in only for an absent option; a malformed value still throws.
long long ArgReader::Integer(const std::string& name, long long fallback) {
  return OptionalInteger(name).value_or(fallback);
}

// Call it after the command has asked for all its options: anything not read by then counts as
// unknown.
void ArgReader::RejectUnknown() const {
  for (std::size_t i = 0; i < args_.size(); ++i)
    if (!used_[i]) throw UsageError("unknown argument \"" + args_[i] + "\"");
}

}  // namespace cli

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: drvprobe-cli [--machine FILE | --demo] [--json] COMMAND [options]\n\ncommands:\n");
  for (const auto& c : cli::Registry()) std::fprintf(out, "  %-8s %s\n", c.name.c_str(), c.summary.c_str());
  std::fprintf(out,
               "\n--machine FILE  run on a simulated machine described in FILE\n"
               "--demo          run on the built-in demo machine\n"
               "--json          machine-readable output\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::MachineChoice choice;
  bool json = false;
  std::size_t i = 0;
  try {
    for (; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--demo") {
        choice.demo = true;
      } else if (a == "--json") {
        json = true;
      } else if (a == "--machine") {
        if (i + 1 >= args.size()) throw cli::UsageError("--machine needs a file");
        choice.file = args[++i];
      } else if (a.rfind("--machine=", 0) == 0) {
        // 10 is the length of "--machine=", so "--machine=a.json" gives "a.json".
        choice.file = a.substr(10);
      } else if (a == "-h" || a == "--help") {
        PrintUsage(stdout);
        return cli::StdoutWritten() ? 0 : 2;
      } else {
        // The first argument that is no global option is the command name, and i stays on it.
        break;
      }
    }
    if (i >= args.size()) throw cli::UsageError("no command given");
    const std::string name = args[i];
    // For "--json scan --drive 0", i is 1 and rest holds "--drive" and "0".
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    // Global options may also follow the command.
    std::vector<std::string> own;
    // Takes the global options out and leaves the others, in order, in own for the command. A
    // final "--machine" with nothing after it goes to own too.
    for (std::size_t k = 0; k < rest.size(); ++k) {
      if (rest[k] == "--json") json = true;
      else if (rest[k] == "--demo") choice.demo = true;
      else if (rest[k] == "--machine" && k + 1 < rest.size()) choice.file = rest[++k];
      else if (rest[k].rfind("--machine=", 0) == 0) choice.file = rest[k].substr(10);
      else own.push_back(rest[k]);
    }
    for (const auto& c : cli::Registry()) {
      if (c.name != name) continue;
      // Set before OpenMachine, which reads it to decide whether a non-root user can do without
      // the helper. One admin option among the arguments, as "--x" or "--x=value", is enough to
      // turn it off.
      choice.userRightsSuffice =
          c.rights == cli::Rights::UserSuffices &&
          std::none_of(own.begin(), own.end(), [&](const std::string& a) {
            return std::any_of(c.adminOptions.begin(), c.adminOptions.end(),
                               [&](const std::string& o) { return a == o || a.rfind(o + "=", 0) == 0; });
          });
      auto machine = cli::OpenMachine(choice);
      if (!machine) return 2;  // OpenMachine printed why
      cli::Context ctx{*machine, json, own};
      ctx.realDrives = choice.file.empty() && !choice.demo;
      const int status = c.run(ctx);
      // Output that never arrived is a failure whatever the command found.
      return cli::StdoutWritten() ? status : 2;
    }
    // Reached only when no registered name matched, since a match returns from inside the loop.
    throw cli::UsageError("unknown command \"" + name + "\"");
  } catch (const cli::UsageError& e) {
    // Mistakes in the command line get the usage text after the message; other exceptions print
    // the message alone. Both exit with 2.
    std::fprintf(stderr, "drvprobe-cli: %s\n", e.what());
    PrintUsage(stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "drvprobe-cli: %s\n", e.what());
    return 2;
  }
}
