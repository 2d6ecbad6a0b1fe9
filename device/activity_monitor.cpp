/*
 * Turns the running disk counters behind one open handle into figures per interval. Open must
 * succeed before TakeBaseline, and TakeBaseline before Tick, because a tick is the difference
 * between its own sample and previous_, which it then replaces. A failed Query drops the handle,
 * so later calls end with ERROR_INVALID_HANDLE until Open succeeds again.
 */
#include "device/activity_monitor.h"

#include "platform/errors.h"

namespace device {

MonitorTarget MonitorTargetOf(const _DRIVES_INFO& drive, char selectedLetter) {
  if (selectedLetter != 0) return MonitorTargetOfVolume(selectedLetter);
  return {drive.DevicePath, drive.Model};
}

MonitorTarget MonitorTargetOfVolume(char letter) { return {platform::VolumePathOf(letter), platform::RootOf(letter)}; }

bool TActivityMonitor::Open(const std::string& path) {
  Close();
  // No data access: the handle only asks for counters.
  handle_ = machine_.CreateFile(path, 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, 0);
  if (!handle_) {
    lastError_ = platform::GetLastError();
    return false;
  }
  return true;
}

std::optional<platform::DiskPerformance> TActivityMonitor::Query() {
  if (!handle_) {
    lastError_ = platform::ERROR_INVALID_HANDLE;
    return std::nullopt;
  }
  platform::DiskPerformance performance{};
  if (!platform::QueryLayout(*handle_, platform::IOCTL_DISK_PERFORMANCE, performance)) {
    // The error is saved before Close, since closing the handle could replace the last error.
    lastError_ = platform::GetLastError();
    Close();
    return std::nullopt;
  }
  return performance;
}

bool TActivityMonitor::TakeBaseline() {
  const auto performance = Query();
  if (!performance) return false;
  previous_ = SampleOf(*performance);
  return true;
}

std::optional<ActivityTick> TActivityMonitor::Tick() {
  const auto performance = Query();
  if (!performance) return std::nullopt;
  const ActivitySample current = SampleOf(*performance);
  ActivityTick tick;
  tick.Change = CompareSamples(previous_, current, performance->QueueDepth);
  tick.Row = FormatActivity(tick.Change, StorageManagerName(*performance));
  // Moves the baseline forward only after a successful query; a failed one leaves previous_ as it
  // was.
  previous_ = current;
  return tick;
}

void TActivityMonitor::Close() { handle_.reset(); }

}  // namespace device
