// Temporary until the Linux backend lands.
#include "platform/backend.h"

namespace platform {
std::unique_ptr<Machine> MakeLinuxMachine() { return nullptr; }
}  // namespace platform
