#pragma once
// File services of a simulated volume: a host directory stands in for the volume's root,
// and declared files (with their cluster extents) add to it. Every path is confined to the
// host directory: ".." and symbolic links that lead out of it are refused.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/machine_description.h"

namespace platform::sim {

// The components of the part of "X:\a\b" after "X:" ("\a\b" or "a\b"); nullopt (and the
// error in `error`) when a component climbs out or is not a plain name.
[[nodiscard]] std::optional<std::vector<std::string>> SplitVolumePath(std::string_view rest, std::uint32_t& error);

// "\a\b" for components {a, b}; "\" for none.
[[nodiscard]] std::string JoinVolumePath(const std::vector<std::string>& components);

// The host path of the components, resolved and checked to lie inside `hostDirectory`.
// nullopt with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when it does not exist, or
// ERROR_ACCESS_DENIED when it resolves outside.
[[nodiscard]] std::optional<std::filesystem::path> ConfinedHostPath(const std::filesystem::path& hostDirectory,
                                                                    const std::vector<std::string>& components,
                                                                    std::uint32_t& error);

// A declared file by its volume path (case-insensitive), or null.
[[nodiscard]] const DeclaredFile* FindDeclared(const VolumeSpec& volume, const std::string& volumePath);

// The listing of a directory: host entries (with "." and ".." below the root, as the
// system lists them) and the declared entries directly inside it.
[[nodiscard]] std::optional<std::vector<FindData>> ListVolumeDirectory(const VolumeSpec& volume,
                                                                       const std::vector<std::string>& components,
                                                                       std::uint32_t& error);

}  // namespace platform::sim
