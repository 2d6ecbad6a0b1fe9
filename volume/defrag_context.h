#pragma once
// What one TDefrag holds for its runs, shared by the map, the walk and the moves: the
// machine and observer, the surface, the colours of the run, the open volume, its size and
// reserved zones, the stop flag and the file tree.
#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>

#include "platform/machine.h"
#include "volume/defrag.h"
#include "volume/file_tree.h"
#include "volume/volume_raster.h"

namespace volume {

// Status levels of the report texts.
enum StatusLevel : int {
  kLevelFileFailure = 1,
  kLevelGapLeft = 2,
  kLevelDetail = 3,
  kLevelFacts = 4,
  kLevelOpening = 5,
};

struct DefragContext {
  DefragContext(platform::Machine& machine, DefragObserver& observer) : Machine(machine), Observer(observer) {}

  platform::Machine& Machine;
  DefragObserver& Observer;
  MapSurface Surface;
  ColorScheme Colors;  // the colours of the run in progress
  platform::FileHandle Volume;
  std::uint64_t TotalClusters = 0;
  std::array<ExcludeZone, 3> Excludes{};
  std::atomic<bool> Cancel{false};
  FileTree Tree;
  std::minstd_rand Random;
  int OptimizeAfter = 1;
  int AnalysisOnly = 1;

  void Paint(Color color, std::uint64_t first, std::uint64_t end) { Surface.Paint(color, first, end); }
  void Status(int level, const FileNode* node, const std::string& text) { Observer.ReportStatus(level, node, text); }
  void Text(const std::string& text) { Observer.ReportText(text); }
  void Progress(const std::string& text, const std::string& detail) { Observer.ReportProgress(text, detail); }
  [[nodiscard]] bool Cancelled() const { return Cancel.load(std::memory_order_relaxed); }
  [[nodiscard]] bool InExclude(std::uint64_t lcn) const {
    for (const auto& z : Excludes)
      if (z.Start <= lcn && lcn < z.End) return true;
    return false;
  }
  void RebalanceIfDue() {
    if (Tree.InsertsSinceBalance > 1000) Tree.Rebalance(Random);
  }
};

// The end of a range of `count` clusters from `first`, without wrapping past the last number.
[[nodiscard]] inline std::uint64_t RangeEnd(std::uint64_t first, std::uint64_t count) {
  return first > ~std::uint64_t{0} - count ? ~std::uint64_t{0} : first + count;
}

}  // namespace volume
