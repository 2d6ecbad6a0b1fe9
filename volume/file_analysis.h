#pragma once
// One file's place on the volume: its extents from FSCTL_GET_RETRIEVAL_POINTERS, painted
// onto the map, counted into fragments and clusters.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/machine.h"
#include "volume/defrag_context.h"

namespace volume {

// Extents of a file as the retrieval pointers give them.
struct FileExtentRun {
  std::uint32_t Number = 0;  // 1-based within its reply
  std::uint64_t Vcn = 0;
  std::uint64_t NextVcn = 0;
  std::uint64_t Lcn = 0;     // all ones: not allocated
  [[nodiscard]] bool Allocated() const { return Lcn != ~std::uint64_t{0}; }
  [[nodiscard]] std::uint32_t Length() const { return static_cast<std::uint32_t>(NextVcn - Vcn); }
};

// Visits every extent of an open file, asking for `perRequest` extents at a time; `each`
// returns false to stop. Returns 0 after the last extent, or the error that ended the
// listing (a reply that contradicts itself ends it with ERROR_FILE_CORRUPT).
std::uint32_t ForEachExtent(platform::File& file, std::uint32_t perRequest,
                            const std::function<bool(const FileExtentRun&)>& each);

// Opens a file for its extents: attributes only first, then for reading with backup semantics.
[[nodiscard]] platform::FileHandle OpenForExtents(platform::Machine& machine, const std::string& path);

// The files whose reports are left out (paging file, registry hives, event logs).
[[nodiscard]] bool IsSystemFile(const std::string& path);

struct FileAnalysis {
  std::uint32_t Fragments = 0;
  std::uint64_t Lcn = 0;
  std::uint32_t VirtualClusters = 0;
  std::uint32_t Clusters = 0;
};

// AnalyzeFile: fragments painted in `fragmentColor`, a file in one piece in `wholeColor`.
[[nodiscard]] FileAnalysis AnalyzeFile(DefragContext& ctx, const std::string& path, Color wholeColor,
                                       Color fragmentColor);

}  // namespace volume
