#include "platform/machine.h"

namespace platform {

std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }
std::string VolumePathOf(char letter) { return std::string("\\\\.\\") + letter + ":"; }

}  // namespace platform
