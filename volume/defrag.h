#pragma once
// TDefrag: the allocation map of one volume, drawn from the volume bitmap into a pixel
// buffer of the engine's own, and (on machines that allow it) the defragmentation walk and
// the optimisation moves. Plain C++; windows and the CLI only show the raster.
//
// Threading: a run (ProcessVolume) is long work and runs on a worker thread of the caller;
// SnapshotRaster() and Stop() may be called from any other thread meanwhile. Observer calls
// come from the thread that runs ProcessVolume.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace volume {

using Color = std::uint32_t;  // a TColor value: blue in bits 16-23, green 8-15, red 0-7

// The map surface: Width × Height pixels, row by row from the top left. Runs paint only the
// top Height − 32 rows; the bottom 32 rows keep the background.
struct VolumeRaster {
  int Width = 0;
  int Height = 0;
  std::vector<Color> Pixels;
};

struct ExcludeZone {
  std::uint64_t Start = 0;  // first cluster
  std::uint64_t End = 0;    // exclusive; Start = End = 0 is an empty zone
};

// The six colour slots of a scheme.
struct ColorScheme {
  Color FreeColor = 0;
  Color UsedColor = 0;
  Color WholeFileColor = 0;
  Color ZoneColor = 0;
  Color FragmentColor = 0;
  Color MovingColor = 0;
};

// How a run ended. Anything but Drawn leaves the raster as it was (NotAnalysable) or as far
// as it was drawn (DrawnPartly), and the window says why instead of waiting.
enum class RunOutcome {
  Drawn,          // the whole bitmap was read and painted
  DrawnPartly,    // a bitmap request failed after the first page; what was read is painted
  CannotOpen,     // the volume could not be opened (Error says why)
  NotMounted,     // FSCTL_IS_VOLUME_MOUNTED failed
  NoBitmap,       // the file system offers no allocation bitmap (ERROR_INVALID_FUNCTION and
                  // the like: btrfs, squashfs, network file systems)
  BitmapFailed,   // the bitmap could not be read (a damaged file system, a read error)
  Stopped,        // Stop() was called
};

// What a run learned of the volume (for the CLI and the windows' figures).
struct VolumeFigures {
  std::uint64_t TotalClusters = 0;
  std::uint32_t BytesPerCluster = 0;  // 0 when the volume did not say
  std::uint64_t UsedClusters = 0;     // bits set in the bitmap as read
  std::uint64_t FreeClusters = 0;
  bool IsNtfs = false;
  std::array<ExcludeZone, 3> Excludes{};  // MFT, MFT zone, MFT mirror (NTFS only)
};

struct RunResult {
  RunOutcome Outcome = RunOutcome::CannotOpen;
  std::uint32_t Error = 0;  // the platform error of the failed request, 0 when none
  VolumeFigures Figures;
};

struct FileNode;  // one analysed file in the engine's tree

// The engine's three report sinks plus the repaint; every method has an empty default.
class DefragObserver {
 public:
  virtual ~DefragObserver() = default;
  virtual void ReportStatus(int /*level*/, const FileNode* /*node*/, const std::string& /*text*/) {}
  virtual void ReportText(const std::string& /*text*/) {}
  // The run has something new to show; the window repaints from SnapshotRaster().
  virtual void ReportProgress(const std::string& /*text*/, const std::string& /*detail*/) {}
};

class TDefrag {
 public:
  TDefrag(platform::Machine& machine, DefragObserver& observer);
  ~TDefrag();
  TDefrag(const TDefrag&) = delete;
  TDefrag& operator=(const TDefrag&) = delete;

  // Schemes 0-3; any other number changes nothing. The constructor loads scheme 0.
  void SetColorScheme(int scheme);
  [[nodiscard]] ColorScheme Colors() const;

  // Binds a new surface of width × height pixels filled with the free colour, and the mode
  // (1 = analysis only; the windows always pass 1).
  void BindMap(int analysisOnly, int width, int height, const std::string& volumePath);

  // One run on "\\.\X:" with the label "X:" (the walk's root).
  [[nodiscard]] RunResult ProcessVolume(const std::string& volumePath, const std::string& label);

  // A copy of the surface as it is now; safe while a run draws on another thread.
  [[nodiscard]] VolumeRaster SnapshotRaster() const;

  // Ends a run at its next bitmap page or directory entry (a closing window); the run
  // returns RunOutcome::Stopped.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The scheme table (schemes 0-3).
[[nodiscard]] ColorScheme SchemeColors(int scheme);

}  // namespace volume
