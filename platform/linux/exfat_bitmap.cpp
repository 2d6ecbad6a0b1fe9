/*
 * Opens an exFAT volume and serves its on-disk allocation bitmap in pages of bits. The opener
 * checks the boot sector into a Layout in bytes, then walks the root directory's FAT chain to the
 * bitmap entry, and last turns the bitmap's own clusters into a list of runs. Those steps must go
 * in that order, since the FAT cursor and the directory scan compute their offsets from the
 * checked layout. Reading a page later uses the run list alone and does not go back to the FAT.
 */
#include "platform/linux/exfat_bitmap.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/allocation_bitmap.h"
#include "platform/linux/fs_bitmap_support.h"

namespace platform::linux_backend {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFFu;
// Clusters are numbered from 2, so this count makes 0xFFFFFFF6 the highest number, which keeps
// real clusters apart from the end-of-chain mark.
constexpr std::uint64_t kMaxClusterCount = 0xFFFFFFF5ull;
constexpr std::uint8_t kBitmapEntry = 0x81;
constexpr std::uint8_t kEndOfDirectory = 0x00;
constexpr std::uint32_t kFirstFatSector = 24;  // the main and backup boot regions come first

// Filled by DecodeBootSector once its checks have passed; the arithmetic elsewhere relies on those
// checks and does not repeat them.
struct Layout {
  std::uint32_t BytesPerSector = 0;
  std::uint64_t BytesPerCluster = 0;
  std::uint64_t FatOffset = 0;   // bytes, the active FAT
  std::uint64_t HeapOffset = 0;  // bytes, cluster 2
  std::uint64_t ClusterCount = 0;
  std::uint32_t RootCluster = 0;
  unsigned ActiveFat = 0;
};

struct Run {
  std::uint64_t Cluster;  // first cluster of the run (FAT numbering)
  std::uint64_t Count;
};

// The FAT entries of a chain, one sector of the FAT kept at a time.
class FatCursor {
 public:
  // Keeps references to `read` and `layout`, so both must outlive the cursor. The layout must
  // already be decoded, because the sector buffer takes its size here.
  FatCursor(const VolumeReadAt& read, std::uint64_t volumeBytes, const Layout& layout)
      : read_(read), volumeBytes_(volumeBytes), layout_(layout), sector_(layout.BytesPerSector) {}

  // The entry of `cluster` (2 .. ClusterCount + 1).
  [[nodiscard]] bool Next(std::uint64_t cluster, std::uint32_t& next, std::string& why) {
    // Entries are 4 bytes and the FAT starts on a sector boundary, so an entry never straddles two
    // sectors. With 512-byte sectors and the FAT at 12288, cluster 200 has its entry at 13088: the
    // sector at 12800, offset 288.
    const std::uint64_t at = layout_.FatOffset + cluster * 4;
    const std::uint64_t sectorStart = at - at % layout_.BytesPerSector;
    if (sectorStart != loaded_) {
      if (!FsReadChecked(read_, volumeBytes_, sectorStart, sector_, "the FAT", why)) return false;
      loaded_ = sectorStart;
    }
    next = ReadLe<std::uint32_t>(sector_.data(), static_cast<std::size_t>(at - sectorStart));
    return true;
  }

  enum class Step { Next, Stop, Fail };

  // Visits the clusters of the chain from `first` in order, at most `limit` of them (a
  // longer chain loops or is damaged), until the end-of-chain mark or a visit that stops.
  template <typename Visit>
  [[nodiscard]] bool Walk(std::uint64_t first, std::uint64_t limit, const char* what, std::string& why, Visit visit) {
    std::uint64_t cluster = first;
    for (std::uint64_t n = 0;; ++n) {
      // Checked before each visit, so visitors may subtract 2 and compute a heap offset without a
      // test of their own. It also catches a chain that runs into a free entry, since 0 is below
      // 2.
      if (cluster < 2 || cluster - 2 >= layout_.ClusterCount)
        return FsCorrupt(why, std::string("exFAT: the chain of ") + what + " leaves the cluster heap");
      // Reached only when the chain goes on after `limit` visits. A chain of exactly `limit`
      // clusters has already returned at its end mark, or by a visit that stopped.
      if (n == limit) return FsCorrupt(why, std::string("exFAT: the chain of ") + what + " loops or is too long");
      const Step step = visit(cluster);
      if (step == Step::Fail) return false;
      if (step == Step::Stop) return true;
      std::uint32_t next = 0;
      if (!Next(cluster, next, why)) return false;
      if (next == kEndOfChain) return true;
      cluster = next;
    }
  }

  // The first `count` clusters of the chain from `first` as runs of adjacent clusters;
  // fewer when the chain ends before.
  [[nodiscard]] bool Runs(std::uint64_t first, std::uint64_t count, std::vector<Run>& runs, const char* what,
                          std::string& why) {
    runs.clear();
    std::uint64_t seen = 0;
    return Walk(first, count, what, why, [&](std::uint64_t cluster) {
      // The chain 5, 6, 9 becomes the runs {5, 2} and {9, 1}; order is kept, because a run's place
      // in the list gives its position in the file.
      if (!runs.empty() && runs.back().Cluster + runs.back().Count == cluster)
        ++runs.back().Count;
      else
        runs.push_back({cluster, 1});
      // Stopping at `count` means that a longer chain is no error here and that the last cluster's
      // FAT entry is not read. `count` must be at least 1, or Walk fails before its first visit.
      return ++seen == count ? Step::Stop : Step::Next;
    });
  }

 private:
  const VolumeReadAt& read_;
  std::uint64_t volumeBytes_;
  const Layout& layout_;
  std::vector<std::uint8_t> sector_;
  // Sector starts are multiples of the sector size, so this value matches none of them and the
  // first lookup has to read.
  std::uint64_t loaded_ = UINT64_MAX;
};

class ExfatBitmap final : public AllocationBitmap {
 public:
  ExfatBitmap(const VolumeReadAt& read, std::uint64_t volumeBytes, const Layout& layout, std::vector<Run> runs)
      : read_(read), volumeBytes_(volumeBytes), layout_(layout), runs_(std::move(runs)) {
    geometry_.TotalClusters = layout.ClusterCount;
    // The cast loses nothing: DecodeBootSector limits a cluster to 32 MiB.
    geometry_.BytesPerCluster = static_cast<std::uint32_t>(layout.BytesPerCluster);
    geometry_.ClusterZeroOffset = layout.HeapOffset;
    geometry_.FileSystem = "exFAT";
  }

  const VolumeGeometry& Geometry() const override { return geometry_; }

  bool Read(std::uint64_t first, std::span<std::uint8_t> bits, std::string& why) override {
    if (!FsBeginPage(first, bits, why)) return false;
    const std::uint64_t total = layout_.ClusterCount;
    if (first >= total) return true;
    // The bitmap's own bytes map one to one onto the page: bit n is cluster n + 2, our
    // cluster n.
    const std::uint64_t bitmapBytes = (total + 7) / 8;
    std::uint64_t from = first / 8;
    const std::uint64_t to = std::min<std::uint64_t>(bitmapBytes, from + bits.size());
    std::size_t out = 0;
    std::uint64_t runStart = 0;  // bitmap byte where the current run begins
    for (const Run& run : runs_) {
      const std::uint64_t runBytes = run.Count * layout_.BytesPerCluster;
      // `from` is never below `runStart`: a skipped run ends at or before it, and a run that was
      // read moves it to the run's end or to `to`. With 4096-byte clusters and a 200-byte page
      // from byte 4000, the first run, if one cluster long, gives 96 bytes and the next gives 104.
      if (from < runStart + runBytes && from < to) {
        const std::uint64_t within = from - runStart;
        const std::uint64_t length = std::min(to - from, runBytes - within);
        const std::uint64_t at = layout_.HeapOffset + (run.Cluster - 2) * layout_.BytesPerCluster + within;
        if (!FsReadChecked(read_, volumeBytes_, at, bits.subspan(out, static_cast<std::size_t>(length)),
                           "the exFAT allocation bitmap", why))
          return false;
        out += static_cast<std::size_t>(length);
        from += length;
      }
      runStart += runBytes;
      if (from >= to) break;
    }
    // The last bitmap byte can hold bits past the last cluster; with 13 clusters, bits 5 to 7 of
    // the second byte stand for nothing.
    FsClearBeyond(bits, first, total);
    return true;
  }

 private:
  VolumeReadAt read_;
  std::uint64_t volumeBytes_;
  Layout layout_;
  std::vector<Run> runs_;
  VolumeGeometry geometry_;
};

bool DecodeBootSector(const ExfatBootSector& b, std::uint64_t volumeBytes, Layout& layout, std::string& why) {
  if (std::any_of(std::begin(b.MustBeZero), std::end(b.MustBeZero), [](std::uint8_t v) { return v != 0; }))
    return FsCorrupt(why, "exFAT boot sector: the legacy parameter block is not empty");
  // Has to come before the next check, whose subtraction needs a shift of at most 25, and before
  // the shifts further down.
  if (b.BytesPerSectorShift < 9 || b.BytesPerSectorShift > 12)
    return FsCorrupt(why, "exFAT boot sector: bytes per sector is not 512 to 4096");
  if (b.SectorsPerClusterShift > 25 - b.BytesPerSectorShift)
    return FsCorrupt(why, "exFAT boot sector: clusters larger than 32 MiB");
  if (b.NumberOfFats != 1 && b.NumberOfFats != 2) return FsCorrupt(why, "exFAT boot sector: not one or two FATs");
  layout.ActiveFat = (b.VolumeFlags & 1) != 0 ? 1 : 0;
  if (layout.ActiveFat >= b.NumberOfFats) return FsCorrupt(why, "exFAT boot sector: the active FAT does not exist");
  const unsigned sectorShift = b.BytesPerSectorShift;
  const std::uint64_t volumeSectors = volumeBytes >> sectorShift;
  if (b.VolumeLength > volumeSectors) return FsCorrupt(why, "exFAT boot sector: the file system is larger than its volume");
  const std::uint64_t clusters = b.ClusterCount;
  if (clusters == 0 || clusters > kMaxClusterCount) return FsCorrupt(why, "exFAT boot sector: impossible cluster count");
  if (b.FatOffset < kFirstFatSector) return FsCorrupt(why, "exFAT boot sector: the FAT overlaps the boot region");
  // The FAT has two entries ahead of cluster 2. 1000 clusters need 1002 * 4 = 4008 bytes, so 8
  // sectors of 512 are enough and 7 are not. Widening before the shift keeps a large FatLength
  // from overflowing 32 bits.
  if (std::uint64_t{b.FatLength} << sectorShift < (clusters + 2) * 4)
    return FsCorrupt(why, "exFAT boot sector: the FAT is too small for the volume's clusters");
  if (std::uint64_t{b.FatOffset} + std::uint64_t{b.FatLength} * b.NumberOfFats > b.ClusterHeapOffset)
    return FsCorrupt(why, "exFAT boot sector: the FATs overlap the cluster heap");
  if (!FsFits(b.ClusterHeapOffset, clusters << b.SectorsPerClusterShift, b.VolumeLength))
    return FsCorrupt(why, "exFAT boot sector: the cluster heap is larger than the volume");
  if (b.FirstClusterOfRootDirectory < 2 || b.FirstClusterOfRootDirectory - 2ull >= clusters)
    return FsCorrupt(why, "exFAT boot sector: the root directory lies outside the cluster heap");
  layout.BytesPerSector = 1u << sectorShift;
  layout.BytesPerCluster = std::uint64_t{1} << (sectorShift + b.SectorsPerClusterShift);
  // The second FAT follows directly after the first, so the active one is found by skipping
  // FatLength sectors once or not at all.
  layout.FatOffset = (std::uint64_t{b.FatOffset} + std::uint64_t{b.FatLength} * layout.ActiveFat) << sectorShift;
  layout.HeapOffset = std::uint64_t{b.ClusterHeapOffset} << sectorShift;
  layout.ClusterCount = clusters;
  layout.RootCluster = b.FirstClusterOfRootDirectory;
  return true;
}

// Reads the root directory sector by sector, following its chain only as far as it reads,
// until the active bitmap's entry. Formatting writes that entry at the start of the root
// directory and nothing moves it, so a root directory that has not shown it in its first
// MiB is taken as damaged rather than read to its 256 MiB limit.
bool FindBitmapEntry(const VolumeReadAt& read, std::uint64_t volumeBytes, const Layout& layout, FatCursor& fat,
                     ExfatBitmapEntry& found, std::string& why) {
  constexpr std::uint64_t kMaxScanBytes = 1u << 20;
  std::vector<std::uint8_t> sector(layout.BytesPerSector);
  std::uint64_t scanned = 0;
  // Walk returns true both when a visit stops it and when the chain ends, so the result of the
  // search is kept separately.
  enum class Outcome { Searching, Found, EndOfDirectory } outcome = Outcome::Searching;
  // Clusters above 1 MiB would give 0, hence the minimum of 1. With 4 KiB clusters it is 256, and
  // the visitor stops by itself after the 256th, so a long directory ends as a missing bitmap and
  // not as a looping chain.
  const std::uint64_t limit = std::max<std::uint64_t>(1, kMaxScanBytes / layout.BytesPerCluster);
  using Step = FatCursor::Step;
  const bool walked = fat.Walk(layout.RootCluster, limit, "the root directory", why, [&](std::uint64_t cluster) {
    const std::uint64_t start = layout.HeapOffset + (cluster - 2) * layout.BytesPerCluster;
    for (std::uint64_t at = start; at < start + layout.BytesPerCluster && scanned < kMaxScanBytes;
         at += layout.BytesPerSector, scanned += layout.BytesPerSector) {
      if (!FsReadChecked(read, volumeBytes, at, sector, "the exFAT root directory", why)) return Step::Fail;
      for (std::size_t e = 0; e + sizeof(ExfatBitmapEntry) <= sector.size(); e += sizeof(ExfatBitmapEntry)) {
        const auto entry = LoadStruct<ExfatBitmapEntry>(sector, e);
        if (entry.EntryType == kEndOfDirectory) {
          outcome = Outcome::EndOfDirectory;
          return Step::Stop;
        }
        // A volume with two FATs can list a bitmap for each; the one whose flag differs from the
        // active FAT is passed over and the search goes on.
        if (entry.EntryType == kBitmapEntry && (entry.BitmapFlags & 1) == layout.ActiveFat) {
          found = entry;
          outcome = Outcome::Found;
          return Step::Stop;
        }
      }
    }
    return scanned < kMaxScanBytes ? Step::Next : Step::Stop;
  });
  if (!walked) return false;
  if (outcome == Outcome::Found) return true;
  return FsCorrupt(why, "exFAT: the root directory has no allocation bitmap");
}

}  // namespace

std::unique_ptr<AllocationBitmap> OpenExfatBitmap(const VolumeReadAt& read, std::uint64_t volumeBytes, std::string& why) {
  why.clear();
  std::array<std::uint8_t, 512> sector{};
  if (volumeBytes < sector.size()) return nullptr;
  if (!FsReadChecked(read, volumeBytes, 0, sector, "the boot sector", why)) return nullptr;
  const auto boot = LoadStruct<ExfatBootSector>(sector);
  // The name field has no terminating zero, so the length is given. A mismatch means another file
  // system, not damage, and no message is set for it.
  if (std::string_view(boot.FileSystemName, 8) != "EXFAT   ") return nullptr;
  Layout layout;
  if (!DecodeBootSector(boot, volumeBytes, layout, why)) return nullptr;

  FatCursor fat(read, volumeBytes, layout);
  ExfatBitmapEntry entry{};
  if (!FindBitmapEntry(read, volumeBytes, layout, fat, entry, why)) return nullptr;
  const std::uint64_t bitmapBytes = (layout.ClusterCount + 7) / 8;
  // A longer DataLength is accepted, as only the bytes that cover the clusters are used.
  if (entry.DataLength < bitmapBytes) {
    FsCorrupt(why, "exFAT: the allocation bitmap is shorter than the volume's clusters");
    return nullptr;
  }
  // Rounded up to whole clusters: 1,000,000 clusters take 125,000 bytes, which is 4 clusters of 32
  // KiB.
  const std::uint64_t needed = (bitmapBytes + layout.BytesPerCluster - 1) / layout.BytesPerCluster;
  const std::uint64_t firstCluster = entry.FirstCluster;
  // The tests run in this order so that neither subtraction can wrap. The last one keeps the
  // contiguous run built below inside the heap, which no chain walk would check.
  if (firstCluster < 2 || firstCluster - 2 >= layout.ClusterCount || needed > layout.ClusterCount - (firstCluster - 2)) {
    FsCorrupt(why, "exFAT: the allocation bitmap lies outside the cluster heap");
    return nullptr;
  }
  // The bitmap is normally one run recorded in the FAT; a volume that left the FAT entry
  // of its first cluster empty keeps it contiguous.
  std::uint32_t next = 0;
  if (!fat.Next(firstCluster, next, why)) return nullptr;
  std::vector<Run> runs;
  // Runs cannot serve this case: when more than one cluster is needed, Walk would follow the 0 and
  // report that the chain leaves the heap.
  if (next == 0) {
    runs.push_back({firstCluster, needed});
  } else {
    if (!fat.Runs(firstCluster, needed, runs, "the allocation bitmap", why)) return nullptr;
    std::uint64_t got = 0;
    for (const Run& r : runs) got += r.Count;
    // Runs also succeeds when the chain ends early, so the clusters are counted here; otherwise
    // Read would leave the end of the bitmap unread and still return true.
    if (got < needed) {
      FsCorrupt(why, "exFAT: the allocation bitmap's chain ends too early");
      return nullptr;
    }
  }
  return std::make_unique<ExfatBitmap>(read, volumeBytes, layout, std::move(runs));
}

}  // namespace platform::linux_backend
