#pragma once
// Reading a machine description: JSON text to a checked MachineDescription.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sim/machine_description.h"

namespace platform::sim {

// A description file is at most this large; a larger one is refused before it is read.
inline constexpr std::int64_t MaxDescriptionBytes = std::int64_t{64} << 20;

// The text of a description file. Throws DescriptionProblem (place "(file)") when the path
// is not a regular file (checked without blocking: a FIFO is never waited on), is larger
// than MaxDescriptionBytes, or cannot be read.
[[nodiscard]] std::string ReadDescriptionFile(const std::string& path);

// Throws DescriptionProblem (json_reader.h) with the place and the problem. Relative image
// and host-directory paths are taken from `baseDirectory`.
[[nodiscard]] MachineDescription ParseDescription(std::string_view text, const std::filesystem::path& baseDirectory);

}  // namespace platform::sim
