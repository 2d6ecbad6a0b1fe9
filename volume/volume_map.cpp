/*
 * Scans the volume bitmap once from cluster 0 and paints it as runs of equal state. Pages are
 * fetched in turn, and a run is painted when a state change or a zone boundary closes it; the open
 * run carries over from page to page, and the last one is painted after the loop. The surface
 * supplies the cluster total, read once at the start, so it must be set before the call.
 */
#include "volume/volume_map.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "volume/bitmap_page.h"

namespace volume {

namespace {

// The zone boundaries the run painter stops at, in ascending order.
class ZoneBoundaries {
 public:
  explicit ZoneBoundaries(const std::array<ExcludeZone, 3>& excludes) {
    for (const auto& z : excludes) {
      points_.push_back(z.Start);
      points_.push_back(z.End);
      // Kept apart from the merged points: with zones 100–200 and 200–300, 200 is stored once as a
      // point but still counts as an end.
      ends_.push_back(z.End);
    }
    std::sort(points_.begin(), points_.end());
    points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
  }
  // The first boundary at or after `cluster` (all ones when none).
  [[nodiscard]] std::uint64_t NextFrom(std::uint64_t cluster) const {
    const auto it = std::lower_bound(points_.begin(), points_.end(), cluster);
    return it == points_.end() ? ~std::uint64_t{0} : *it;
  }
  [[nodiscard]] bool IsEnd(std::uint64_t cluster) const {
    return std::find(ends_.begin(), ends_.end(), cluster) != ends_.end();
  }

 private:
  std::vector<std::uint64_t> points_;
  std::vector<std::uint64_t> ends_;
};

// The runs in progress across pages.
struct RunState {
  std::uint64_t ClusterStart = 0;
  bool PreviousInUse = true;
};

}  // namespace

MapDrawing DrawVolumeMap(platform::File& volume, MapSurface& surface, const ColorScheme& colors,
                         const std::array<ExcludeZone, 3>& excludes, const std::atomic<bool>& stop,
                         DefragObserver& observer, const std::string& text) {
  MapDrawing result;
  surface.Fill(colors.FreeColor);
  observer.ReportText(text);
  observer.ReportProgress("", "");
  const std::uint64_t total = surface.TotalClusters();
  const ZoneBoundaries zones(excludes);
  RunState run;
  std::uint64_t lcn = 0;
  std::vector<std::uint8_t> buffer;
  auto runColor = [&](bool inUse) { return inUse ? colors.UsedColor : colors.FreeColor; };

  while (lcn < total) {
    if (stop.load(std::memory_order_relaxed)) {
      result.Stopped = true;
      break;
    }
    const BitmapPage page = ReadBitmapPage(volume, lcn, total, kMapPageBytes, buffer);
    if (!page.Ok) {
      result.Error = page.Error;
      break;  // what was read is painted below
    }
    ++result.PagesRead;
    std::uint64_t c = page.First;
    std::uint64_t boundary = zones.NextFrom(c);
    while (c < page.End) {
      const std::uint64_t bit = page.BitOffset + (c - page.First);
      // Whole 64-cluster words that continue the current run cost one comparison.
      if (c > 0 && bit % 8 == 0 && page.End - c >= 64 && boundary >= c + 64) {
        // Cluster 0 must go the long way because it sets the first run's state. A boundary at c +
        // 64 is allowed, as the word covers only c to c + 63.
        std::uint64_t word = 0;
        std::memcpy(&word, page.Bits.data() + bit / 8, sizeof word);
        if (word == (run.PreviousInUse ? ~std::uint64_t{0} : 0)) {
          result.UsedClusters += run.PreviousInUse ? 64 : 0;
          c += 64;
          continue;
        }
      }
      bool inUse = page.InUse(c);
      // Counted before a boundary overrides inUse, so the total follows the bitmap.
      result.UsedClusters += inUse ? 1 : 0;
      if (c == 0) run.PreviousInUse = inUse;
      if (c == boundary) {
        // With a zone 100–200 whose clusters 101 to 199 are free, the run open at 200 started at
        // 101, and that stretch gets the zone colour.
        surface.Paint(zones.IsEnd(c) ? colors.ZoneColor : runColor(run.PreviousInUse), run.ClusterStart, c);
        run.ClusterStart = c;
        inUse = run.PreviousInUse = true;
        // Searches from c + 1, since NextFrom(c) would return this same boundary again.
        boundary = zones.NextFrom(c + 1);
      }
      if (inUse != run.PreviousInUse) {
        surface.Paint(runColor(run.PreviousInUse), run.ClusterStart, c);
        run.ClusterStart = c;
      }
      run.PreviousInUse = inUse;
      ++c;
    }
    result.ExaminedClusters += page.End - page.First;
    lcn = page.End;
    if (page.Short) {
      result.Error = platform::ERROR_FILE_CORRUPT;
      break;
    }
    if (!page.More) break;
  }
  // Ends at lcn, not total, so clusters that were not read keep the free colour from Fill.
  if (lcn > 0) surface.Paint(runColor(run.PreviousInUse), run.ClusterStart, lcn);
  result.Complete = !result.Stopped && result.Error == 0 && lcn >= total;
  return result;
}

}  // namespace volume
