#include "platform/linux/file_extents.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/errors.h"
#include "platform/layouts.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

namespace {

constexpr std::uint32_t kBatch = 128;  // extents per FIEMAP call

bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The kernel's mapping buffer: the request header followed by its extent array.
struct FiemapBuffer {
  explicit FiemapBuffer(std::uint32_t extents)
      : Bytes(std::make_unique<std::uint64_t[]>((sizeof(fiemap) + extents * sizeof(fiemap_extent)) / 8 + 1)),
        Capacity(extents) {}
  fiemap* Map() { return reinterpret_cast<fiemap*>(Bytes.get()); }
  std::unique_ptr<std::uint64_t[]> Bytes;
  std::uint32_t Capacity;
};

}  // namespace

std::optional<std::int64_t> ClusterOfPhysical(const ClusterGeometry& geometry, std::uint64_t physical) {
  if (geometry.BytesPerCluster == 0 || physical < geometry.ClusterZeroOffset) return std::nullopt;
  const std::uint64_t cluster = (physical - geometry.ClusterZeroOffset) / geometry.BytesPerCluster;
  if (cluster > static_cast<std::uint64_t>(INT64_MAX) / 2) return std::nullopt;
  return static_cast<std::int64_t>(cluster);
}

void RunBuilder::Append(std::uint64_t vcn, std::uint64_t nextVcn, std::int64_t lcn) {
  if (nextVcn <= vcn) return;
  if (!runs_.empty()) {
    ClusterRun& last = runs_.back();
    const bool bothHoles = last.Lcn < 0 && lcn < 0;
    const bool contiguous =
        last.Lcn >= 0 && lcn >= 0 && static_cast<std::uint64_t>(last.Lcn) + (last.NextVcn - last.Vcn) ==
                                         static_cast<std::uint64_t>(lcn);
    if (last.NextVcn == vcn && (bothHoles || contiguous)) {
      last.NextVcn = nextVcn;
      return;
    }
  }
  runs_.push_back({vcn, nextVcn, lcn});
}

void RunBuilder::Add(const MappedExtent& e) {
  if (e.Flags & FIEMAP_EXTENT_DATA_INLINE) {
    resident_ = true;
    return;
  }
  const std::uint64_t cluster = geometry_.BytesPerCluster;
  if (cluster == 0 || e.Length == 0 || e.Logical > UINT64_MAX - e.Length) return;
  std::uint64_t vcn = e.Logical / cluster;
  const std::uint64_t nextVcn = CeilDiv(e.Logical + e.Length, cluster);
  if (nextVcn <= next_) return;  // wholly before what is asked or already covered
  std::int64_t lcn = -1;
  const bool placed = (e.Flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED)) == 0;
  if (!placed) unplaced_ = true;
  if (placed) {
    // Data that is there but has no cluster number is never shown as a hole: a hole is not
    // read, and the file would pass for clean without its data having been read.
    const auto cluster0 = ClusterOfPhysical(geometry_, e.Physical);
    if (cluster0) lcn = *cluster0;
    else unmappable_ = true;
  }
  if (vcn > next_) {
    Append(next_, vcn, -1);  // a hole in front of this extent
  } else if (vcn < next_) {
    if (lcn >= 0) lcn += static_cast<std::int64_t>(next_ - vcn);  // the part before was covered
    vcn = next_;
  }
  Append(vcn, nextVcn, lcn);
  next_ = nextVcn;
}

void RunBuilder::Finish(std::uint64_t endVcn) {
  if (resident_) return;
  if (endVcn > next_ && !(runs_.empty() && startingVcn_ >= endVcn)) Append(next_, endVcn, -1);
  if (endVcn > next_) next_ = endVcn;
}

bool AnswerRetrievalPointers(std::span<const ClusterRun> runs, bool more, std::span<std::uint8_t> out,
                             std::uint32_t& returned) {
  returned = 0;
  if (runs.empty()) return Fail(ERROR_HANDLE_EOF);
  constexpr std::size_t kHeader = sizeof(RetrievalPointersHeader);
  if (out.size() < kHeader + sizeof(RetrievalExtent)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::size_t fit = std::min(runs.size(), (out.size() - kHeader) / sizeof(RetrievalExtent));
  RetrievalPointersHeader h{};
  h.ExtentCount = static_cast<std::uint32_t>(fit);
  h.StartingVcn = static_cast<std::int64_t>(runs.front().Vcn);
  StoreStruct(out, h);
  for (std::size_t i = 0; i < fit; ++i) {
    RetrievalExtent e{};
    e.NextVcn = static_cast<std::int64_t>(runs[i].NextVcn);
    e.Lcn = runs[i].Lcn;
    StoreStruct(out, e, kHeader + i * sizeof(RetrievalExtent));
  }
  returned = static_cast<std::uint32_t>(kHeader + fit * sizeof(RetrievalExtent));
  if (more || fit < runs.size()) return Fail(ERROR_MORE_DATA);
  return true;
}

bool RetrievalPointersOfFile(int fd, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             std::uint32_t& returned) {
  returned = 0;
  if (in.size() < sizeof(std::int64_t)) return Fail(ERROR_INVALID_PARAMETER);
  const std::int64_t asked = LoadStruct<lei64>(in).get();
  if (asked < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (out.size() < sizeof(RetrievalPointersHeader) + sizeof(RetrievalExtent)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const auto geometry = ClusterGeometryOfFile(fd);
  if (!geometry) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrorOfErrno(errno));
  const std::uint64_t cluster = geometry->BytesPerCluster;
  const auto startingVcn = static_cast<std::uint64_t>(asked);
  if (startingVcn > UINT64_MAX / cluster) return Fail(ERROR_HANDLE_EOF);
  const std::size_t capacity = (out.size() - sizeof(RetrievalPointersHeader)) / sizeof(RetrievalExtent);

  RunBuilder builder(*geometry, startingVcn);
  FiemapBuffer buffer(kBatch);
  std::uint64_t from = startingVcn * cluster;
  bool last = false;
  // Only as many extents as the answer can hold (and one more, to know whether more follow).
  while (!last && builder.Runs().size() <= capacity && !builder.Resident()) {
    fiemap* map = buffer.Map();
    *map = fiemap{};
    map->fm_start = from;
    map->fm_length = FIEMAP_MAX_OFFSET - from;
    map->fm_flags = 0;  // never FIEMAP_FLAG_SYNC
    map->fm_extent_count = buffer.Capacity;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      const int e = errno;
      // No mapping offered (FUSE and other file systems without it).
      if (e == ENOTTY || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL) return Fail(ERROR_INVALID_FUNCTION);
      return Fail(ErrorOfErrno(e));
    }
    const std::uint32_t mapped = std::min(map->fm_mapped_extents, buffer.Capacity);
    if (mapped == 0) break;
    std::uint64_t end = from;
    for (std::uint32_t i = 0; i < mapped; ++i) {
      const fiemap_extent& fe = map->fm_extents[i];
      builder.Add({fe.fe_logical, fe.fe_physical, fe.fe_length, fe.fe_flags});
      if (fe.fe_flags & FIEMAP_EXTENT_LAST) last = true;
      if (fe.fe_logical + fe.fe_length > end) end = fe.fe_logical + fe.fe_length;
    }
    if (end <= from) break;  // no progress: a confused answer ends the walk
    from = end;
  }
  if (builder.Resident()) return Fail(ERROR_HANDLE_EOF);
  // Showing such data as a hole would let a file scan call the file clean without having
  // read it; the caller says the file was not checked instead. (It is placed once the file
  // system writes it out; nothing here asks for that, so no user data is flushed.)
  if (builder.Unplaced()) return Fail(ERROR_NOT_READY);
  if (builder.Unmappable()) return Fail(ERROR_FILE_CORRUPT);
  const bool more = !last && builder.Runs().size() > capacity;
  if (last || builder.Runs().size() <= capacity) builder.Finish(CeilDiv(static_cast<std::uint64_t>(st.st_size), cluster));
  return AnswerRetrievalPointers(builder.Runs(), more, out, returned);
}

}  // namespace platform::linux_backend
