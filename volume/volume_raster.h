#pragma once
// The map surface and the painting of cluster runs onto it. Every pixel of the upper
// Height − 32 rows stands for an equal share of the volume's clusters; a run paints the
// pixel indices from P(first) up to P(end).
#include <cstdint>
#include <mutex>

#include "volume/defrag.h"

namespace volume {

// Pixels below the runs that keep the background.
inline constexpr int kMapFooterRows = 32;

// P(c) = c × W × H / total, truncating; c is clipped to the volume first so that no cluster
// number from a medium can reach past the last pixel. The product is exact for every
// 64-bit cluster count (it does not wrap).
[[nodiscard]] std::uint64_t PixelIndex(std::uint64_t cluster, std::uint64_t totalClusters, int width, int height);

// Paints [first, end) of a volume of `totalClusters` clusters onto `raster`; nothing when
// the volume size is unknown (0), the range is empty, or the surface has no run rows.
void DrawClusterRange(VolumeRaster& raster, std::uint64_t totalClusters, Color color, std::uint64_t first,
                      std::uint64_t end);

// A surface shared between the run that paints it and the windows that copy it.
class MapSurface {
 public:
  void Bind(int width, int height, Color background);
  void SetTotalClusters(std::uint64_t totalClusters);
  [[nodiscard]] std::uint64_t TotalClusters() const;
  void Fill(Color color);
  void Paint(Color color, std::uint64_t first, std::uint64_t end);
  [[nodiscard]] VolumeRaster Snapshot() const;

 private:
  mutable std::mutex mutex_;
  VolumeRaster raster_;
  std::uint64_t totalClusters_ = 0;
};

}  // namespace volume
