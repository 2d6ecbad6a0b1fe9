/*
 * Scales cluster numbers to pixel offsets and fills runs of pixels in a mutex-guarded surface.
 * Paint takes the lock and hands the work to DrawClusterRange, which does no locking itself.
 * Painting needs both a size from Bind and a cluster total, in either order; until then it does
 * nothing.
 */
#include "volume/volume_raster.h"

#include <algorithm>

namespace volume {

namespace {

// Rows that runs may paint.
int RunRows(const VolumeRaster& raster) { return std::max(0, raster.Height - kMapFooterRows); }

}  // namespace

std::uint64_t PixelIndex(std::uint64_t cluster, std::uint64_t totalClusters, int width, int height) {
  if (totalClusters == 0 || width <= 0 || height <= 0) return 0;
  const std::uint64_t c = std::min(cluster, totalClusters);
  // c × W first, then × H, then the division; 128 bits so that the product never wraps.
  unsigned __int128 product = static_cast<unsigned __int128>(c) * static_cast<unsigned>(width);
  product *= static_cast<unsigned>(height);
  return static_cast<std::uint64_t>(product / totalClusters);
}

void DrawClusterRange(VolumeRaster& raster, std::uint64_t totalClusters, Color color, std::uint64_t first,
                      std::uint64_t end) {
  const int rows = RunRows(raster);
  if (totalClusters == 0 || rows == 0 || raster.Width <= 0) return;
  const std::uint64_t from = PixelIndex(first, totalClusters, raster.Width, rows);
  // The end of one run maps to the same pixel as the start of the next, so adjacent runs leave no
  // gap and do not overlap.
  const std::uint64_t to = PixelIndex(end, totalClusters, raster.Width, rows);
  // Row by row from the top left, so a pixel index is also the offset into the buffer.
  const std::uint64_t limit = std::min<std::uint64_t>(static_cast<std::uint64_t>(raster.Width) * rows,
                                                      raster.Pixels.size());
  // With 7200 clusters on 3600 pixels, [2, 3) maps to 1 and 1 and paints nothing, while [3, 4)
  // maps to 1 and 2 and paints pixel 1.
  if (from >= to || from >= limit) return;
  std::fill(raster.Pixels.begin() + static_cast<std::ptrdiff_t>(from),
            raster.Pixels.begin() + static_cast<std::ptrdiff_t>(std::min(to, limit)), color);
}

void MapSurface::Bind(int width, int height, Color background) {
  std::lock_guard lock(mutex_);
  raster_.Width = std::max(0, width);
  raster_.Height = std::max(0, height);
  // Discards whatever was painted, so the runs have to be painted again after a resize.
  raster_.Pixels.assign(static_cast<std::size_t>(raster_.Width) * static_cast<std::size_t>(raster_.Height), background);
}

void MapSurface::SetTotalClusters(std::uint64_t totalClusters) {
  std::lock_guard lock(mutex_);
  // Pixels already painted keep the old scale.
  totalClusters_ = totalClusters;
}

std::uint64_t MapSurface::TotalClusters() const {
  std::lock_guard lock(mutex_);
  return totalClusters_;
}

void MapSurface::Fill(Color color) {
  std::lock_guard lock(mutex_);
  std::fill(raster_.Pixels.begin(), raster_.Pixels.end(), color);
}

void MapSurface::Paint(Color color, std::uint64_t first, std::uint64_t end) {
  std::lock_guard lock(mutex_);
  DrawClusterRange(raster_, totalClusters_, color, first, end);
}

VolumeRaster MapSurface::Snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so a reader never sees a half-painted run.
  return raster_;
}

}  // namespace volume
