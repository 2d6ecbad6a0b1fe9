#include "app/cli/machine_choice.h"

#include <unistd.h>

#include <cstdio>

#include "platform/backend.h"
#include "platform/backend_choice.h"

namespace cli {

std::unique_ptr<platform::Machine> OpenMachine(const MachineChoice& choice) {
  try {
    if (!choice.file.empty()) return platform::LoadSimulatedMachine(choice.file);
    if (choice.demo) return platform::LoadDemoMachine();
    // Root reads the drives directly; a user goes through drvprobe-helper (pkexec), unless
    // the command needs nothing a user may not read.
    if (choice.userRightsSuffice && ::geteuid() != 0) return platform::MakeLinuxMachine();
    platform::RealMachine real = platform::OpenRealMachine();
    if (!real.Machine) std::fprintf(stderr, "drvprobe-cli: %s\n", platform::RealMachineProblemLine(real).c_str());
    return std::move(real.Machine);
  } catch (const platform::MachineLoadError& e) {
    std::fprintf(stderr, "drvprobe-cli: %s\n", e.what());
    return nullptr;
  }
}

}  // namespace cli
