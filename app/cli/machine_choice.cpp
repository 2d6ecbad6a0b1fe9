#include "app/cli/machine_choice.h"

#include <cstdio>

#include "platform/backend.h"

namespace cli {

std::unique_ptr<platform::Machine> OpenMachine(const MachineChoice& choice) {
  try {
    if (!choice.file.empty()) return platform::LoadSimulatedMachine(choice.file);
    if (choice.demo) return platform::LoadDemoMachine();
    auto machine = platform::MakeLinuxMachine();
    if (!machine) std::fprintf(stderr, "drvprobe-cli: this computer's drives cannot be reached\n");
    return machine;
  } catch (const platform::MachineLoadError& e) {
    std::fprintf(stderr, "drvprobe-cli: %s\n", e.what());
    return nullptr;
  }
}

}  // namespace cli
