#pragma once
// Drawing the whole allocation map from the volume bitmap, page by page (64 KiB of bits
// per request), in free, used and zone runs.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/machine.h"
#include "volume/defrag.h"
#include "volume/volume_raster.h"

namespace volume {

struct MapDrawing {
  bool Complete = false;       // every cluster of the volume was examined and painted
  bool Stopped = false;
  std::uint32_t Error = 0;     // the failed page's error
  std::uint32_t PagesRead = 0;  // pages answered before any failure
  std::uint64_t UsedClusters = 0;      // bits set among the examined clusters
  std::uint64_t ExaminedClusters = 0;
};

// Clears the surface to the free colour, tells the observer (`text` to ReportText, then a
// ReportProgress), and paints the bitmap's runs; on NTFS the run in front of each zone's
// End takes the zone colour. A failed page ends the drawing where it is.
[[nodiscard]] MapDrawing DrawVolumeMap(platform::File& volume, MapSurface& surface, const ColorScheme& colors,
                                       const std::array<ExcludeZone, 3>& excludes, const std::atomic<bool>& stop,
                                       DefragObserver& observer, const std::string& text);

}  // namespace volume
