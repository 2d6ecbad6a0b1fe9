#pragma once
// The handles a simulated machine hands out: a whole disk, a volume, or a file on a volume.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/sim/sim_state.h"

namespace platform::sim {

[[nodiscard]] FileHandle OpenDiskHandle(std::shared_ptr<SimState> state, std::string path, std::size_t disk);
[[nodiscard]] FileHandle OpenVolumeHandle(std::shared_ptr<SimState> state, std::string path, std::size_t volume);
// `fd` is an open read-only descriptor of the host file (or -1 for a declared file without
// host bytes); the handle owns it.
[[nodiscard]] FileHandle OpenHostFileHandle(std::shared_ptr<SimState> state, std::string path, std::size_t volume,
                                            int fd, const DeclaredFile* declared);

}  // namespace platform::sim
