/*
 * Runs one volume from opening to final result: check that it is mounted, get its size, collect
 * the reserved ranges and cluster size, draw the map, then defragment and optimise unless only
 * analysis was asked for. BindMap prepares the surface and the mode and has to come before
 * ProcessVolume. The shared context carries the volume handle, file tree, map surface and cancel
 * flag between the steps. Stop only raises that flag, which the steps look at as they go. The
 * colour scheme has its own lock and is copied into the context when a run starts.
 */
#include "volume/defrag.h"

#include <bit>
#include <ctime>

#include "volume/bitmap_page.h"
#include "volume/defrag_context.h"
#include "volume/defrag_moves.h"
#include "volume/directory_walk.h"
#include "scan/text_format.h"
#include "volume/volume_map.h"

namespace volume {

using scan::Format;  // the report texts are printf-formatted, as the scan's are

namespace {

constexpr std::size_t kVolumePathCopyLimit = 511;

// Separates a file system that offers no cluster bitmap from a request that failed for another
// reason, so that the two get different outcomes.
bool MeansNoBitmap(std::uint32_t error) {
  return error == platform::ERROR_INVALID_FUNCTION || error == platform::ERROR_NOT_SUPPORTED ||
         error == platform::ERROR_UNRECOGNIZED_VOLUME;
}

// Negative values from the volume's data become 0, since a plain cast would turn -1 into a huge
// cluster number.
std::uint64_t NonNegative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

long long Signed(std::uint64_t v) { return static_cast<long long>(v); }

}  // namespace

struct TDefrag::Impl {
  Impl(platform::Machine& machine, DefragObserver& observer) : ctx(machine, observer) {}

  // The NTFS reserved ranges, when the volume is NTFS; figures take its cluster size.
  void ReadNtfsZones(const std::string& label, VolumeFigures& figures) {
    platform::NtfsVolumeData data{};
    // A failed query is how another file system shows itself: IsNtfs stays false and the excluded
    // ranges stay empty.
    if (!platform::QueryLayout(*ctx.Volume, platform::FSCTL_GET_NTFS_VOLUME_DATA, data)) return;
    const std::uint64_t bytesPerCluster = static_cast<std::uint32_t>(data.BytesPerCluster);
    // The length is in bytes and the ranges are in clusters: 1048576 bytes at 4096 per cluster is
    // 256 clusters. A cluster size of 0 gives an empty length instead of a division by zero.
    const std::uint64_t mftClusters = bytesPerCluster ? NonNegative(data.MftValidDataLength) / bytesPerCluster : 0;
    const std::uint64_t mft = NonNegative(data.MftStartLcn);
    const std::uint64_t mft2 = NonNegative(data.Mft2StartLcn);
    ctx.Excludes[0] = {mft, RangeEnd(mft, mftClusters)};
    ctx.Excludes[1] = {NonNegative(data.MftZoneStart), NonNegative(data.MftZoneEnd)};
    ctx.Excludes[2] = {mft2, RangeEnd(mft2, mftClusters)};
    ctx.Status(kLevelFacts, nullptr,
               Format("MftStartLcn=%lld, MftZoneStart=%lld, MftZoneEnd=%lld, Mft2StartLcn=%lld, MftValidDataLength=%lld",
                      static_cast<long long>(data.MftStartLcn), static_cast<long long>(data.MftZoneStart),
                      static_cast<long long>(data.MftZoneEnd), static_cast<long long>(data.Mft2StartLcn),
                      Signed(mftClusters)));
    for (int i = 0; i < 3; ++i)
      ctx.Status(kLevelFacts, nullptr,
                 Format("Excludes[%d].Start=%lld, Excludes[%d].End=%lld", i, Signed(ctx.Excludes[i].Start), i,
                        Signed(ctx.Excludes[i].End)));
    figures.IsNtfs = true;
    figures.BytesPerCluster = static_cast<std::uint32_t>(bytesPerCluster);
    (void)label;
  }

  // Other file systems say their cluster size through the free-space request in clusters;
  // failing that, the byte figures do when they divide evenly into a plausible cluster.
  std::uint32_t ClusterSizeOf(const std::string& label, std::uint64_t totalClusters) {
    // Accepts powers of two from 512 bytes to 16 MB and turns anything else into 0, which callers
    // read as unknown.
    const auto plausible = [](std::uint64_t size) {
      return size >= 512 && size <= (1u << 24) && std::has_single_bit(size) ? static_cast<std::uint32_t>(size) : 0u;
    };
    platform::DiskClusterInfo clusters;
    if (ctx.Machine.GetDiskFreeSpace(label + "\\", clusters)) {
      // Widened before multiplying so the product cannot wrap in 32 bits; 8 sectors of 512 bytes
      // give 4096.
      const std::uint64_t size = std::uint64_t{clusters.SectorsPerCluster} * clusters.BytesPerSector;
      if (const auto checked = plausible(size)) return checked;
    }
    platform::DiskFreeSpace space;
    if (totalClusters == 0 || !ctx.Machine.GetDiskFreeSpaceEx(label + "\\", space)) return 0;
    // For example, 1073741824 bytes over 262144 clusters divide evenly into 4096. A remainder
    // means the two figures do not describe the same space, so no size is derived.
    if (space.TotalBytes % totalClusters != 0) return 0;
    return plausible(space.TotalBytes / totalClusters);
  }

  // The context outlives a run, so whatever the previous volume left behind is cleared first. The
  // cancel flag is not among it: BindMap clears that, and a Stop that arrives between the two
  // calls still counts.
  RunResult Run(const std::string& volumePath, const std::string& label) {
    RunResult result;
    ctx.TotalClusters = 0;
    ctx.Excludes = {};
    ctx.Tree.Free();
    ctx.Tree.InsertsSinceBalance = 0;
    ctx.Random.seed(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    {
      // The lock is held for the copy only. A scheme chosen during the run therefore takes effect
      // at the next one.
      std::lock_guard lock(colorsMutex);
      ctx.Colors = colors;
    }
    ctx.Status(kLevelOpening, nullptr, Format("Opening volume '%s' ('%s')", label.c_str(), volumePath.c_str()));
    ctx.Volume = ctx.Machine.CreateFile(volumePath, platform::GENERIC_READ,
                                        platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, 0);
    if (!ctx.Volume) {
      result.Outcome = RunOutcome::CannotOpen;
      // Read straight away, because a later system call may overwrite the last error.
      result.Error = platform::GetLastError();
      return result;
    }
    result = Analyse(volumePath, label);
    // Analyse has several early returns; closing the volume and emptying the tree here covers them
    // all.
    ctx.Volume.reset();
    ctx.Tree.Free();
    return result;
  }

  RunResult Analyse(const std::string& /*volumePath*/, const std::string& label) {
    RunResult result;
    std::uint32_t returned = 0;
    if (!ctx.Volume->DeviceIoControl(platform::FSCTL_IS_VOLUME_MOUNTED, {}, {}, returned)) {
      result.Outcome = RunOutcome::NotMounted;
      result.Error = platform::GetLastError();
      ctx.Text(Format("Skipping volume '%s' because it is not mounted.", label.c_str()));
      return result;
    }
    std::uint64_t total = 0;
    std::uint32_t error = 0;
    // The size must be known first: the surface scales by it and the cluster size fallback divides
    // by it.
    if (!QueryTotalClusters(*ctx.Volume, total, error)) {
      result.Outcome = MeansNoBitmap(error) ? RunOutcome::NoBitmap : RunOutcome::BitmapFailed;
      result.Error = error;
      return result;
    }
    ctx.TotalClusters = total;
    ctx.Surface.SetTotalClusters(total);
    VolumeFigures& figures = result.Figures;
    figures.TotalClusters = total;
    ReadNtfsZones(label, figures);
    figures.Excludes = ctx.Excludes;
    // Runs after ReadNtfsZones, which sets IsNtfs and fills in the cluster size itself when its
    // query succeeds.
    if (!figures.IsNtfs) figures.BytesPerCluster = ClusterSizeOf(label, total);

    const MapDrawing map = DrawVolumeMap(*ctx.Volume, ctx.Surface, ctx.Colors, ctx.Excludes, ctx.Cancel, ctx.Observer,
                                         Format("Defragmenting volume %s", label.c_str()));
    figures.UsedClusters = map.UsedClusters;
    // Counted from the examined clusters, so after a partial drawing used plus free adds up to
    // what was read and not to the volume's total.
    figures.FreeClusters = map.ExaminedClusters - map.UsedClusters;
    if (map.Stopped) {
      result.Outcome = RunOutcome::Stopped;
      return result;
    }
    if (!map.Complete) {
      result.Error = map.Error;
      // With no page read there is nothing on the map and the error decides the outcome; after at
      // least one page the drawn part is kept and reported as partial.
      if (map.PagesRead == 0)
        result.Outcome = MeansNoBitmap(map.Error) ? RunOutcome::NoBitmap : RunOutcome::BitmapFailed;
      else
        result.Outcome = RunOutcome::DrawnPartly;
      return result;
    }
    result.Outcome = RunOutcome::Drawn;
    // Reached only with a complete map. The cancel flag is tested again before each stage, so a
    // Stop during defragmenting also skips optimising.
    if (!ctx.Cancelled() && !ctx.AnalysisOnly) DefragmentVolume(ctx, label);
    if (!ctx.Cancelled() && ctx.OptimizeAfter == 1 && !ctx.AnalysisOnly) {
      ctx.Text(Format("Optimizing disk %s", label.c_str()));
      (void)OptimizeVolume(ctx);
    }
    // A Stop during the later stages replaces Drawn, while the figures remain those counted when
    // the map was drawn.
    if (ctx.Cancelled()) result.Outcome = RunOutcome::Stopped;
    ctx.Text("Finished.");
    ctx.Progress("Finished.", "");
    return result;
  }

  DefragContext ctx;
  mutable std::mutex colorsMutex;
  ColorScheme colors = SchemeColors(0);
  std::string volumePathCopy;
};

TDefrag::TDefrag(platform::Machine& machine, DefragObserver& observer)
    : impl_(std::make_unique<Impl>(machine, observer)) {}

TDefrag::~TDefrag() = default;

void TDefrag::SetColorScheme(int scheme) {
  // Ignored here because SchemeColors answers an unknown index with scheme 0, which would silently
  // replace the current choice.
  if (scheme < 0 || scheme > 3) return;
  std::lock_guard lock(impl_->colorsMutex);
  impl_->colors = SchemeColors(scheme);
}

ColorScheme TDefrag::Colors() const {
  std::lock_guard lock(impl_->colorsMutex);
  return impl_->colors;
}

// Clears the cancel flag, so a Stop issued before this call is forgotten. A nonzero analysisOnly
// ends the run after the map; otherwise defragmenting and then optimising follow.
void TDefrag::BindMap(int analysisOnly, int width, int height, const std::string& volumePath) {
  impl_->ctx.OptimizeAfter = 1;
  impl_->ctx.Cancel.store(false);
  impl_->ctx.AnalysisOnly = analysisOnly;
  // The surface is bound with the free colour of the current scheme, so a scheme meant for this
  // map should be set beforehand.
  impl_->ctx.Surface.Bind(width, height, Colors().FreeColor);
  impl_->volumePathCopy = volumePath.substr(0, kVolumePathCopyLimit);
}

RunResult TDefrag::ProcessVolume(const std::string& volumePath, const std::string& label) {
  return impl_->Run(volumePath, label);
}

VolumeRaster TDefrag::SnapshotRaster() const { return impl_->ctx.Surface.Snapshot(); }

// Returns at once without waiting for the run; ProcessVolume comes back with Stopped once the
// current step has noticed the flag.
void TDefrag::Stop() { impl_->ctx.Cancel.store(true); }

}  // namespace volume
