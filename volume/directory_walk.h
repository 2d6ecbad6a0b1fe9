#pragma once
// The defragmentation walk over every directory of a volume: each file is analysed, kept in
// the tree, and moved into one gap when it is fragmented. The walk keeps its own stack (a
// deep tree cannot exhaust the thread's), never follows symbolic links or other reparse
// points, and enters a directory it has already entered (a bind mount of an ancestor) once.
#include <cstdint>
#include <string>

#include "volume/defrag_context.h"

namespace volume {

struct WalkCounters {
  std::uint32_t StillFragmented = 0;
  std::uint64_t DefragmentedBytes = 0;
  std::uint32_t Defragmented = 0;
  std::uint32_t Directories = 0;
  std::uint32_t Files = 0;
};

// WalkDirectory from `directory` ("C:" for the root of C). Returns false when the stop
// flag ended it.
bool WalkDirectory(DefragContext& ctx, const std::string& directory, WalkCounters& counters);

// DefragmentVolume: the walk from the label, a rebalancing, and the four totals.
void DefragmentVolume(DefragContext& ctx, const std::string& label);

}  // namespace volume
