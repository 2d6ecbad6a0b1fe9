#pragma once
// Capacity arithmetic of the inventory: a drive's size from its cylinder/head/sector
// geometry, and a medium's size from the length of its first volume.
#include <cstdint>
#include <optional>

#include "device/system_drives.h"

namespace device {

// Cylinders x heads x sectors (x sector size), with LastSector the highest sector number.
// A geometry without sectors gives LastSector 0 ("no capacity" to the readers).
[[nodiscard]] _Geometry CapacityFromGeometry(const platform::DiskGeometry& geometry);

// The medium's capacity from its first volume's length in bytes, addressed in the drive's
// geometry. nullopt when the geometry has a zero sector size, heads or sectors per track,
// or when no positive length is known.
[[nodiscard]] std::optional<_MediaGeometry> MediaGeometryFromLength(const _Geometry& geometry,
                                                                   std::int64_t partitionLength);

}  // namespace device
