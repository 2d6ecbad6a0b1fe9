#pragma once
// The moving half of the engine: free gaps from the volume bitmap, moving a file's clusters
// with FSCTL_MOVE_FILE, defragmenting one file, and filling gaps from the front.
// Only a run that is not limited to analysis comes here; on a real drive the platform
// refuses every move.
#include <cstdint>
#include <optional>

#include "volume/defrag_context.h"

namespace volume {

struct Gap {
  std::uint64_t Begin = 0;  // first free cluster
  std::uint64_t End = 0;    // the used cluster after it
};

// Results of MoveFileClusters.
enum MoveResult : int {
  kMovedInOnePiece = 0,
  kNothingToMove = 1,  // no clusters, or the file could not be opened
  kNotInOnePiece = 2,  // target inside the file, the move failed, or still fragmented
};

// The first gap that starts at or after `minimumLcn` and holds at least `minimumSize`
// clusters; clusters of the reserved zones count as used.
[[nodiscard]] std::optional<Gap> FindGap(DefragContext& ctx, std::uint64_t minimumSize, std::uint64_t minimumLcn);

// mode 0: the whole file in one request; mode 1: extent by extent.
[[nodiscard]] int MoveFileClusters(DefragContext& ctx, FileNode* node, int mode, std::uint64_t target);

// 1 when the file ended up in one piece; the node may be gone from the tree otherwise.
[[nodiscard]] int DefragmentFile(DefragContext& ctx, FileNode* node, std::uint64_t minimumLcn);
[[nodiscard]] int MoveFileToOrElsewhere(DefragContext& ctx, FileNode* node, std::uint64_t target);

// Fills free gaps from the front of the volume; true when any file was moved.
[[nodiscard]] bool OptimizeVolume(DefragContext& ctx);

}  // namespace volume
