// Temporary until the simulated machine lands.
#include <string_view>

#include "platform/backend.h"

namespace platform::sim {
extern const std::string_view kDemoMachineText;
}

namespace platform {
std::unique_ptr<Machine> LoadSimulatedMachine(const std::string& file) {
  throw MachineLoadError(file + ": simulated machines are not built yet");
}
std::unique_ptr<Machine> LoadDemoMachine() { throw MachineLoadError("demo: simulated machines are not built yet"); }
}  // namespace platform
