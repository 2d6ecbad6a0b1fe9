#pragma once
// Stand-in for the shared ATA command table of the Linux backend until it is merged.
#include "platform/layouts.h"

namespace platform::remote {
[[nodiscard]] bool IsAtaCommandAllowed(const IdeRegs& regs);
}
