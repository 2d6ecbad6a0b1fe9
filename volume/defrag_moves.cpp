/*
 * Finds free runs in the volume bitmap and moves files into them with FSCTL_MOVE_FILE requests.
 * The walk enters through DefragmentFile, the optimisation through OptimizeVolume, and both take
 * their targets from FindGap and end in MoveFileClusters, which re-reads the file's extents after
 * moving and puts its node back into the tree under the new Lcn. The functions share the volume
 * handle, the map and the tree in DefragContext. A failed move can delete the node, so callers
 * copy what they still need from it beforehand.
 */
#include "volume/defrag_moves.h"

#include <string>
#include <vector>

#include "volume/bitmap_page.h"
#include "volume/file_analysis.h"
#include "scan/text_format.h"

namespace volume {

using scan::Format;  // the report texts are printf-formatted, as the scan's are

namespace {

// Extents asked for per listing request, not a limit on the file: ForEachExtent keeps asking until
// the list ends.
constexpr std::uint32_t kMoveExtents = 1000;

long long Signed(std::uint64_t v) { return static_cast<long long>(v); }

// The request goes to the volume handle and names the file by its id: `vcn` is the position inside
// the file, `lcn` the destination on the volume. The volume must be open; targets in this file
// come from FindGap, which gives none without one. `error` is set on both paths, to 0 on success.
[[nodiscard]] bool SendMove(DefragContext& ctx, const platform::File& file, std::uint64_t vcn, std::uint64_t lcn,
                            std::uint32_t count, std::uint32_t& error) {
  platform::MoveFileData data{};
  data.FileHandle = file.Id();
  data.StartingVcn = static_cast<std::int64_t>(vcn);
  data.StartingLcn = static_cast<std::int64_t>(lcn);
  data.ClusterCount = count;
  std::uint32_t returned = 0;
  const bool ok = ctx.Volume->DeviceIoControl(
      platform::FSCTL_MOVE_FILE,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&data), sizeof data), {}, returned);
  error = ok ? 0 : platform::GetLastError();
  return ok;
}

}  // namespace

// Walks the bitmap page by page and tracks where the current free run began. That state lives
// outside the page loop, so a run crossing a page border is still one gap. A failed page read ends
// the search with no gap.
std::optional<Gap> FindGap(DefragContext& ctx, std::uint64_t minimumSize, std::uint64_t minimumLcn) {
  if (!ctx.Volume) return std::nullopt;
  std::uint64_t lcn = minimumLcn;
  std::uint64_t clusterStart = 0;
  // Starting as "in use" makes a free first cluster count as the beginning of a run, so
  // clusterStart is set before it is used.
  bool previousInUse = true;
  bool firstPage = true;
  std::vector<std::uint8_t> buffer;
  // Both ends matter: with minimumLcn 100 and a reply starting at 96, a free run 96-110 begins too
  // early and is passed over, though 100-110 is free.
  auto taken = [&](std::uint64_t begin, std::uint64_t end) { return begin >= minimumLcn && end - begin >= minimumSize; };
  for (;;) {
    if (ctx.TotalClusters > 0 && lcn >= ctx.TotalClusters) break;
    const BitmapPage page = ReadBitmapPage(*ctx.Volume, lcn, ctx.TotalClusters, kGapPageBytes, buffer);
    if (!page.Ok) {
      (void)Format("ERROR: could not get volume bitmap: %s", std::to_string(page.Error).c_str());
      return std::nullopt;
    }
    // The first reply may start before the asked cluster: a gap running into the minimum
    // cluster from below then starts before it and is not taken.
    const std::uint64_t from = firstPage ? page.First - page.BitOffset : page.First;
    firstPage = false;
    for (std::uint64_t c = from; c < page.End; ++c) {
      // Bits are numbered from the start of the reply, which lies BitOffset clusters before
      // page.First.
      const std::uint64_t bit = c - (page.First - page.BitOffset);
      const bool inUse = ((page.Bits[bit / 8] >> (bit % 8)) & 1u) || ctx.InExclude(c);
      if (!previousInUse && inUse) {
        ctx.Status(kLevelDetail, nullptr,
                   Format("Free cluster found: LCN=%lld, Size=%lld", Signed(clusterStart), Signed(c - clusterStart)));
        if (taken(clusterStart, c)) return Gap{clusterStart, c};
      } else if (previousInUse && !inUse) {
        clusterStart = c;
      }
      previousInUse = inUse;
    }
    lcn = page.End;
    if (!page.More) break;
  }
  // A run reaching the end of the bitmap has no used cluster to close it, so it is tested here.
  if (!previousInUse && taken(clusterStart, lcn)) return Gap{clusterStart, lcn};
  return std::nullopt;
}

// Moves the clusters, then trusts only a fresh analysis of the file for the result. Mode 0 uses
// the listing just to count allocated clusters and sends one request; mode 1 sends a request per
// extent and packs them one after another from `target`.
int MoveFileClusters(DefragContext& ctx, FileNode* node, int mode, std::uint64_t target) {
  // A target within the file's own range is refused before anything is opened: a file at 500 with
  // 10 clusters rejects 505 but not 510.
  if (node->Lcn <= target && target < RangeEnd(node->Lcn, node->Clusters)) return kNotInOnePiece;
  if (node->Clusters == 0) return kNothingToMove;
  const bool quiet = IsSystemFile(node->Path);
  if (!quiet)
    ctx.Progress(Format("Moving %ld clusters from %lld to %lld.", static_cast<long>(node->Clusters), Signed(node->Lcn),
                        Signed(target)),
                 node->Path);
  auto file = OpenForExtents(ctx.Machine, node->Path);
  if (!file) return kNothingToMove;

  std::uint64_t startingLcn = target;
  std::uint64_t clusterCount = 0;
  std::uint32_t error = 0;
  const std::uint32_t listing = ForEachExtent(*file, kMoveExtents, [&](const FileExtentRun& e) {
    if (!quiet)
      ctx.Status(kLevelDetail, nullptr,
                 Format("  Extent %u, Lcn=%llu, Vcn=%llu, NextVcn=%llu", e.Number, static_cast<unsigned long long>(e.Lcn),
                        static_cast<unsigned long long>(e.Vcn), static_cast<unsigned long long>(e.NextVcn)));
    // Unallocated extents occupy nothing on the volume, so they are neither counted nor moved, and
    // startingLcn does not advance for them.
    if (!e.Allocated()) return true;
    const std::uint32_t length = e.Length();
    const std::uint64_t oldEnd = RangeEnd(e.Lcn, length);
    if (mode == 0) {
      clusterCount += length;
      ctx.Paint(ctx.Colors.FreeColor, e.Lcn, oldEnd);
      return true;
    }
    const std::uint64_t newEnd = RangeEnd(startingLcn, length);
    ctx.Paint(ctx.Colors.MovingColor, e.Lcn, oldEnd);
    ctx.Paint(ctx.Colors.MovingColor, startingLcn, newEnd);
    const bool moved = SendMove(ctx, *file, e.Vcn, startingLcn, length, error);
    ctx.Paint(ctx.Colors.FreeColor, e.Lcn, oldEnd);
    ctx.Paint(ctx.Colors.WholeFileColor, startingLcn, newEnd);
    // Stopping the listing this way makes ForEachExtent return 0; the reason for the failure is
    // kept in `error`.
    if (!moved) return false;
    startingLcn = newEnd;
    return true;
  });
  // A listing that failed part-way leaves the clusters it did not name where they are.
  if (error == 0 && listing != 0) error = listing;
  if (mode == 0 && error == 0 && clusterCount > 0) {
    ctx.Paint(ctx.Colors.MovingColor, target, RangeEnd(target, clusterCount));
    ctx.Progress("", "");
    // The request carries a 32-bit cluster count, so the 64-bit sum is capped rather than cut to
    // its low bits.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusterCount, UINT32_MAX));
    (void)SendMove(ctx, *file, 0, target, count, error);
  }
  file.reset();  // flushed and closed before the file is looked at again

  // Lcn is the tree's sort key. The node is unlinked before the key changes, since a linked node
  // with a wrong key would mislead FindAt and FindBestFit.
  ctx.Tree.Remove(node);
  const FileAnalysis a = AnalyzeFile(ctx, node->Path, ctx.Colors.WholeFileColor, ctx.Colors.FragmentColor);
  node->Lcn = a.Lcn;
  node->VirtualClusters = a.VirtualClusters;
  node->Clusters = a.Clusters;
  ctx.Tree.Insert(node);
  ++ctx.Tree.InsertsSinceBalance;
  if (error != 0 && error != platform::ERROR_MORE_DATA) return kNotInOnePiece;
  return a.Fragments > 1 ? kNotInOnePiece : kMovedInOnePiece;
}

// Tries the first gap large enough with one request, then the next gap extent by extent. If no gap
// is found the node stays in the tree; after any other failure it is deleted, and the caller's
// pointer with it.
int DefragmentFile(DefragContext& ctx, FileNode* node, std::uint64_t minimumLcn) {
  const auto gap = FindGap(ctx, node->Clusters, minimumLcn);
  if (!gap) {
    ctx.Status(kLevelFileFailure, node, "File is bigger than largest free block, cannot defragment.");
    return 0;
  }
  int result = MoveFileClusters(ctx, node, 0, gap->Begin);
  if (result == kMovedInOnePiece) return 1;
  if (result == kNothingToMove) {
    ctx.Tree.Delete(node);
    return 0;
  }
  // The search resumes at the end of the gap that failed: after trying 200-260 it starts at 260.
  // node->Clusters is by now the count from the fresh analysis.
  const auto second = FindGap(ctx, node->Clusters, gap->End);
  if (!second) {
    ctx.Status(kLevelFileFailure, node, "Partially moved, the file is now fragmented.");
    return 0;
  }
  result = MoveFileClusters(ctx, node, 1, second->Begin);
  if (result == kMovedInOnePiece) return 1;
  if (result == kNothingToMove) {
    ctx.Tree.Delete(node);
    return 0;
  }
  if (!IsSystemFile(node->Path)) ctx.Status(kLevelFileFailure, node, "The file could not be moved.");
  ctx.Tree.Delete(node);
  return 0;
}

// Three steps: straight to `target`, then into one piece somewhere behind the file, then from
// there to `target` extent by extent.
int MoveFileToOrElsewhere(DefragContext& ctx, FileNode* node, std::uint64_t target) {
  int result = MoveFileClusters(ctx, node, 0, target);
  if (result == kMovedInOnePiece) return 1;
  if (result == kNothingToMove) {
    ctx.Tree.Delete(node);
    return 0;
  }
  (void)Format("Partially moved to %lld, trying another location.", Signed(target));
  // On 0 the node may already be deleted, so it must not be touched again.
  if (DefragmentFile(ctx, node, RangeEnd(node->Lcn, node->Clusters)) == 0) return 0;
  result = MoveFileClusters(ctx, node, 1, target);
  if (result == kMovedInOnePiece) return 1;
  if (result == kNothingToMove) {
    ctx.Tree.Delete(node);
    return 0;
  }
  ctx.Status(kLevelFileFailure, node, "The file could not be moved.");
  ctx.Tree.Delete(node);
  return 0;
}

// Works from the front with `lcn` as the start of the space still to fill. Each round first places
// files from further back into the gap; if none went in, it deals with the file right behind the
// gap, and if that fails too it steps over the gap.
bool OptimizeVolume(DefragContext& ctx) {
  std::uint64_t lcn = 0;
  std::uint32_t moved = 0;
  // Files can be moved back and forth between neighbouring gaps; no pass needs more moves
  // than a few per file, so a pass that would is ended rather than left spinning.
  const std::uint64_t moveBudget = 8 * ctx.Tree.OwnedCount() + 64;
  std::uint64_t moves = 0;
  // Counts attempts, not successes, so failing moves use up the budget too. With 10 files the
  // budget is 8 * 10 + 64 = 144.
  auto counted = [&] { return ++moves <= moveBudget; };
  while (!ctx.Cancelled() && moves <= moveBudget) {
    ctx.RebalanceIfDue();
    const auto gap = FindGap(ctx, 0, lcn);
    if (!gap) break;
    lcn = gap->Begin;
    std::uint64_t gapEnd = gap->End;
    ctx.Status(kLevelDetail, nullptr,
               Format("Free block found: from %lld to %lld, %lld clusters", Signed(lcn), Signed(gapEnd),
                      Signed(gapEnd - lcn)));
    ctx.Progress(Format("Cluster: %lld", Signed(lcn)), "");

    bool filled = false;
    while (lcn < gapEnd) {
      FileNode* best = ctx.Tree.FindBestFit(lcn, gapEnd - lcn);
      if (!best || !counted()) break;
      // Read before the move, which may delete the node.
      const std::uint32_t clusters = best->Clusters;
      if (MoveFileToOrElsewhere(ctx, best, lcn) == 0) break;
      lcn += clusters;
      ++moved;
      filled = true;
      ctx.RebalanceIfDue();
    }
    // Something was placed, so the rest of the gap is looked up afresh in the bitmap from the new
    // `lcn`.
    if (filled) continue;

    bool pulled = false;
    for (;;) {
      FileNode* next = ctx.Tree.FindAt(gapEnd);
      if (!next || !counted()) break;
      const std::uint32_t clusters = next->Clusters;
      // Sliding a small file down moves the gap up without changing its size: with a gap 100-150
      // and 20 clusters at 150, the file goes to 100-120 and the gap becomes 120-170, where the
      // next file is looked for.
      if (clusters <= 100 && gapEnd - lcn >= clusters) {
        if (MoveFileToOrElsewhere(ctx, next, lcn) == 0) break;
        lcn += clusters;
        gapEnd += clusters;
        ++moved;
        pulled = true;
        ctx.RebalanceIfDue();
        continue;
      }
      // Too big to slide, so the file is sent to a gap beyond its own end; the space it leaves
      // joins this gap, which the next round finds again from the same `lcn`.
      if (DefragmentFile(ctx, next, RangeEnd(next->Lcn, clusters)) == 0) break;
      gapEnd += clusters;
      ++moved;
      pulled = true;
      break;
    }
    if (pulled) continue;
    ctx.Status(kLevelGapLeft, nullptr,
               Format("Free block could not be filled: %lld clusters from %lld to %lld.", Signed(gapEnd - lcn),
                      Signed(lcn), Signed(gapEnd)));
    // Without this step the next search would return the same gap again.
    lcn = gapEnd;
  }
  ctx.Status(kLevelDetail, nullptr, Format("%lu files optimized", static_cast<unsigned long>(moved)));
  return moved != 0;
}

}  // namespace volume
