#pragma once
// FSCTL_GET_RETRIEVAL_POINTERS of a file: its extents as the kernel maps them (FIEMAP),
// in cluster numbers of the volume and in the Windows layout. The mapping is asked for
// without FIEMAP_FLAG_SYNC: it must never make the kernel write the user's data.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/linux/cluster_geometry.h"

namespace platform::linux_backend {

// One extent as FIEMAP reports it (bytes and the kernel's FIEMAP_EXTENT_* flags).
struct MappedExtent {
  std::uint64_t Logical = 0;
  std::uint64_t Physical = 0;
  std::uint64_t Length = 0;
  std::uint32_t Flags = 0;
};

// A run of virtual clusters [Vcn, NextVcn) at Lcn; Lcn -1 where nothing is allocated (a
// hole) or not yet placed (delayed allocation).
struct ClusterRun {
  std::uint64_t Vcn = 0;
  std::uint64_t NextVcn = 0;
  std::int64_t Lcn = -1;
  bool operator==(const ClusterRun&) const = default;
};

// Turns extents (ascending, from FIEMAP) into runs from `startingVcn` on: holes between
// extents and up to the file's end become unallocated runs, contiguous pieces merge.
// `resident` is set when the data lives inside the file system's metadata (inline).
class RunBuilder {
 public:
  RunBuilder(const ClusterGeometry& geometry, std::uint64_t startingVcn)
      : geometry_(geometry), startingVcn_(startingVcn), next_(startingVcn) {}
  void Add(const MappedExtent& extent);
  // Adds the hole from the last extent to `endVcn` (the file's size in clusters).
  void Finish(std::uint64_t endVcn);
  [[nodiscard]] const std::vector<ClusterRun>& Runs() const { return runs_; }
  [[nodiscard]] bool Resident() const { return resident_; }
  // Data whose place on the medium is not known yet (delayed allocation) or not a plain
  // copy of the file's bytes (encoded): no cluster number can stand for it.
  [[nodiscard]] bool Unplaced() const { return unplaced_; }
  // Data placed where no cluster of the volume lies (before cluster 0, or beyond any
  // number): the file's map cannot be told.
  [[nodiscard]] bool Unmappable() const { return unmappable_; }

 private:
  void Append(std::uint64_t vcn, std::uint64_t nextVcn, std::int64_t lcn);
  ClusterGeometry geometry_;
  std::uint64_t startingVcn_;
  std::uint64_t next_;  // first VCN not yet covered
  std::vector<ClusterRun> runs_;
  bool resident_ = false;
  bool unplaced_ = false;
  bool unmappable_ = false;
};

// The one place where a byte offset FIEMAP reports on the file system's device becomes a
// cluster number of the volume; nullopt where no cluster lies there.
[[nodiscard]] std::optional<std::int64_t> ClusterOfPhysical(const ClusterGeometry& geometry, std::uint64_t physical);

// Writes header and runs into `out`; ERROR_MORE_DATA when `more` or not all runs fit,
// ERROR_HANDLE_EOF when there are none, ERROR_INSUFFICIENT_BUFFER when not even one fits.
[[nodiscard]] bool AnswerRetrievalPointers(std::span<const ClusterRun> runs, bool more, std::span<std::uint8_t> out,
                                           std::uint32_t& returned);

// The whole request on an open file: input 8 bytes StartingVcn.
[[nodiscard]] bool RetrievalPointersOfFile(int fd, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                           std::uint32_t& returned);

}  // namespace platform::linux_backend
