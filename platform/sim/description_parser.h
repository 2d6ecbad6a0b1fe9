#pragma once
// Reading a machine description: JSON text to a checked MachineDescription.
#include <filesystem>
#include <string_view>

#include "platform/sim/machine_description.h"

namespace platform::sim {

// Throws DescriptionProblem (json_reader.h) with the place and the problem. Relative image
// and host-directory paths are taken from `baseDirectory`.
[[nodiscard]] MachineDescription ParseDescription(std::string_view text, const std::filesystem::path& baseDirectory);

}  // namespace platform::sim
