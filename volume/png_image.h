#pragma once
// The map raster as a PNG picture (8-bit RGB, no interlace): the same pixels the windows
// show, for the command line and reports.
#include <cstdint>
#include <vector>

#include "volume/defrag.h"

namespace volume {

// The encoded file; empty when the raster has no pixels or cannot be compressed.
[[nodiscard]] std::vector<std::uint8_t> EncodePng(const VolumeRaster& raster);

}  // namespace volume
