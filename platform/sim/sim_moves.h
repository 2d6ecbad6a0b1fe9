#pragma once
// FSCTL_MOVE_FILE on a simulated volume that allows moves: a declared file's clusters go to
// free clusters of the volume, and the bitmap and the file's extents follow.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/sim/machine_description.h"
#include "platform/sim/sim_state.h"

namespace platform::sim {

// The extents after the virtual clusters [vcn, vcn + count) moved to `lcn` (holes stay
// holes), with neighbours that now touch merged.
[[nodiscard]] std::vector<FileExtent> MovedExtents(const std::vector<FileExtent>& extents, std::int64_t vcn,
                                                   std::int64_t count, std::int64_t lcn);

// Carries out a MOVE_FILE_DATA request sent to `volume`; 0, or the error to answer. The
// file is named by the number of one of this machine's open file handles on the same
// volume; any other number is ERROR_INVALID_HANDLE. Called with the machine's lock held.
[[nodiscard]] std::uint32_t MoveFileOnVolume(SimState& state, std::size_t volume, std::span<const std::uint8_t> in);

}  // namespace platform::sim
