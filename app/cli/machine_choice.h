#pragma once
#include <memory>
#include <string>

#include "platform/machine.h"

namespace cli {

struct MachineChoice {
  bool demo = false;
  std::string file;  // a machine description; empty for this computer's drives
  bool userRightsSuffice = false;  // this computer's drives with the user's own rights, no helper
};

// The machine the command works on; null after printing one line saying why not.
[[nodiscard]] std::unique_ptr<platform::Machine> OpenMachine(const MachineChoice& choice);

}  // namespace cli
