/*
 * Carries out cluster moves on a simulated volume. MoveFileOnVolume checks the request, finds the
 * file through its open handle, marks clusters in the volume's runtime bitmap and stores the
 * extents that MovedExtents computes. The description is const, so a moved file gets its own
 * extent list in the volume's runtime state, and CurrentExtents prefers that list from then on.
 * Each request that is refused leaves the file's extents as they were.
 */
#include "platform/sim/sim_moves.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/layouts.h"

namespace platform::sim {

namespace {

// The largest bitmap a move keeps in memory (a simulated volume of 2^30 clusters).
constexpr std::int64_t kMaxMovableBitmapBytes = std::int64_t{1} << 27;

// An extent stores only where it ends, so the start and length are worked out here once for the
// arithmetic below. A negative lcn marks a hole.
struct Run {
  std::int64_t vcn = 0;
  std::int64_t count = 0;
  std::int64_t lcn = -1;
};

// Each extent begins where the one before it ended: {4, 100}, {6, -1} gives four clusters at 100,
// then a hole of two from vcn 4. The extents must be in rising vcn order.
std::vector<Run> RunsOf(const std::vector<FileExtent>& extents) {
  std::vector<Run> runs;
  std::int64_t vcn = 0;
  for (const auto& e : extents) {
    runs.push_back({vcn, e.nextVcn - vcn, e.lcn});
    vcn = e.nextVcn;
  }
  return runs;
}

// Bits count from the lowest, so cluster 10 is bit 2 of byte 1. There is no bounds check here; the
// caller must keep c inside the bitmap.
bool Used(const std::vector<std::uint8_t>& bitmap, std::int64_t c) {
  return (bitmap[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1u;
}

void Mark(std::vector<std::uint8_t>& bitmap, std::int64_t first, std::int64_t count, bool used) {
  const auto clusters = static_cast<std::int64_t>(bitmap.size()) * 8;
  for (std::int64_t c = std::max<std::int64_t>(first, 0); c < std::min(first + count, clusters); ++c) {
    auto& byte = bitmap[static_cast<std::size_t>(c / 8)];
    const auto bit = static_cast<std::uint8_t>(1u << (c % 8));
    byte = static_cast<std::uint8_t>(used ? (byte | bit) : (byte & ~bit));
  }
}

}  // namespace

std::vector<FileExtent> MovedExtents(const std::vector<FileExtent>& extents, std::int64_t vcn, std::int64_t count,
                                     std::int64_t lcn) {
  std::vector<Run> pieces;
  const std::int64_t end = vcn + count;
  for (const Run& r : RunsOf(extents)) {
    // Split each run where the moved range begins and ends.
    std::int64_t at = r.vcn;
    const std::int64_t runEnd = r.vcn + r.count;
    // For ten clusters at 100, moving [3, 6) to 500 cuts at 3, 6 and 10 and gives 0-2 at 100, 3-5
    // at 500 and 6-9 at 106. Cuts outside the run are skipped, so an untouched run stays whole.
    for (const std::int64_t cut : {vcn, end, runEnd}) {
      if (cut <= at || cut > runEnd) continue;
      Run piece{at, cut - at, r.lcn < 0 ? -1 : r.lcn + (at - r.vcn)};
      if (piece.lcn >= 0 && at >= vcn && at < end) piece.lcn = lcn + (at - vcn);
      pieces.push_back(piece);
      at = cut;
    }
  }
  std::vector<FileExtent> out;
  // -2 can equal neither a real cluster nor a hole's -1, so nothing joins by address after a hole.
  std::int64_t lastLcnEnd = -2;
  for (const Run& p : pieces) {
    const bool joins = !out.empty() && ((p.lcn < 0 && out.back().lcn < 0) || (p.lcn >= 0 && p.lcn == lastLcnEnd));
    if (joins) {
      out.back().nextVcn = p.vcn + p.count;
    } else {
      out.push_back({p.vcn + p.count, p.lcn});
    }
    lastLcnEnd = p.lcn < 0 ? -2 : p.lcn + p.count;
  }
  return out;
}

std::uint32_t MoveFileOnVolume(SimState& state, std::size_t volume, std::span<const std::uint8_t> in) {
  const VolumeSpec& v = state.desc.volumes[volume];
  if (!v.mounted) return ERROR_NOT_READY;
  if (!v.allowMoves) return ERROR_ACCESS_DENIED;
  if (in.size() < sizeof(MoveFileData)) return ERROR_INVALID_PARAMETER;
  const auto data = LoadStruct<MoveFileData>(in);
  const auto open = state.openFiles.find(data.FileHandle);
  if (open == state.openFiles.end() || open->second.volume != volume) return ERROR_INVALID_HANDLE;
  if (!open->second.declared) return ERROR_INVALID_PARAMETER;  // a file with no clusters of its own
  const std::size_t declared = *open->second.declared;
  const auto& extents = state.CurrentExtents(volume, declared);
  const std::int64_t size = extents.empty() ? 0 : extents.back().nextVcn;
  const std::int64_t vcn = data.StartingVcn;
  const std::int64_t lcn = data.StartingLcn;
  const std::int64_t count = static_cast<std::uint32_t>(data.ClusterCount);
  // Subtracting count keeps the sums from overflowing: with size 10 and count 4 the last valid vcn
  // is 6. Holes inside the range are accepted.
  if (vcn < 0 || lcn < 0 || count == 0 || vcn > size - count || lcn > v.totalClusters - count)
    return ERROR_INVALID_PARAMETER;

  auto& runtime = state.volumes[volume];
  if (runtime.bitmap.empty()) {
    const std::int64_t bytes = (v.totalClusters + 7) / 8;
    if (bytes > kMaxMovableBitmapBytes) return ERROR_NOT_ENOUGH_MEMORY;
    runtime.bitmap.resize(static_cast<std::size_t>(bytes));
    for (std::int64_t i = 0; i < bytes; ++i) runtime.bitmap[static_cast<std::size_t>(i)] = state.CurrentBitmapByte(volume, i);
  }
  // Every target cluster must be free, as the file system demands.
  for (std::int64_t c = lcn; c < lcn + count; ++c)
    if (Used(runtime.bitmap, c)) return ERROR_ACCESS_DENIED;

  for (const Run& r : RunsOf(extents)) {
    const std::int64_t a = std::max(r.vcn, vcn);
    const std::int64_t b = std::min(r.vcn + r.count, vcn + count);
    if (r.lcn < 0 || a >= b) continue;
    Mark(runtime.bitmap, r.lcn + (a - r.vcn), b - a, false);
    Mark(runtime.bitmap, lcn + (a - vcn), b - a, true);
  }
  // The new list is complete before it is assigned, which matters because `extents` may refer to
  // this same map entry.
  runtime.extents[declared] = MovedExtents(extents, vcn, count, lcn);
  return ERROR_SUCCESS;
}

}  // namespace platform::sim
