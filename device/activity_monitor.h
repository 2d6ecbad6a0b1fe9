#pragma once
// TActivityMonitor: samples the performance counters of one drive or volume. The handle is
// opened without data access (counters need no rights to read a drive) and stays open while
// monitoring runs; the first sample is a baseline, so the first figures are those of the
// first real interval and not everything since the device appeared.
#include <cstdint>
#include <optional>
#include <string>

#include "device/activity_figures.h"
#include "device/system_drives.h"
#include "platform/machine.h"

namespace device {

// What the monitor watches: the chosen volume's "\\.\X:" when a volume was chosen, else the
// drive's DevicePath; the label names it ("X:\" or the drive's model).
struct MonitorTarget {
  std::string Path;
  std::string Label;
};
[[nodiscard]] MonitorTarget MonitorTargetOf(const _DRIVES_INFO& drive, char selectedLetter);
[[nodiscard]] MonitorTarget MonitorTargetOfVolume(char letter);

// One tick's result.
struct ActivityTick {
  ActivityChange Change;
  ActivityRow Row;
};

class TActivityMonitor {
 public:
  explicit TActivityMonitor(platform::Machine& machine) : machine_(machine) {}

  // Opens the target (closing what was open). False with LastError() when it cannot be opened.
  [[nodiscard]] bool Open(const std::string& path);
  // Takes the baseline sample. False (and the handle closed) when the device does not answer.
  [[nodiscard]] bool TakeBaseline();
  // Samples once and compares with the previous sample. Nothing (and the handle closed)
  // when the device does not answer any more.
  [[nodiscard]] std::optional<ActivityTick> Tick();
  void Close();

  [[nodiscard]] bool IsOpen() const { return handle_ != nullptr; }
  [[nodiscard]] std::uint32_t LastError() const { return lastError_; }
  [[nodiscard]] const ActivitySample& PrevSample() const { return previous_; }

 private:
  [[nodiscard]] std::optional<platform::DiskPerformance> Query();

  platform::Machine& machine_;
  platform::FileHandle handle_;
  ActivitySample previous_;
  std::uint32_t lastError_ = 0;
};

}  // namespace device
