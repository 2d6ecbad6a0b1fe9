#pragma once
// Choosing the machine the programs work on.
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/machine.h"

namespace platform {

// A machine description that cannot be used; what() is one line: "FILE: PLACE: PROBLEM".
struct MachineLoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A simulated machine from a JSON description (docs/machine-format.md). Throws MachineLoadError.
[[nodiscard]] std::unique_ptr<Machine> LoadSimulatedMachine(const std::string& file);
// The built-in demo machine (examples/demo-machine.json, compiled in).
[[nodiscard]] std::unique_ptr<Machine> LoadDemoMachine();
// This computer's drives, read directly (needs root for most requests).
[[nodiscard]] std::unique_ptr<Machine> MakeLinuxMachine();

}  // namespace platform
