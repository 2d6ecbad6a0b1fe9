#pragma once
// The cluster allocation bitmap of a simulated volume: explicit bytes from cluster 0 and
// used ranges, combined (a cluster is used when either marks it).
#include <cstdint>

#include "platform/sim/machine_description.h"

namespace platform::sim {

// Byte `index` of the bitmap (clusters index*8 .. index*8+7, the lowest bit first);
// clusters at or beyond the volume's end read as free.
[[nodiscard]] std::uint8_t BitmapByte(const VolumeSpec& volume, std::int64_t index);
[[nodiscard]] std::int64_t CountUsedClusters(const VolumeSpec& volume);

}  // namespace platform::sim
