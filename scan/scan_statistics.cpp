/*
 * Turns the byte counter's growth between two ticks into label texts; the calculation touches no
 * state, and the tick around it supplies the scan state's figures and stores the new snapshot.
 */
#include "scan/scan_statistics.h"

#include "scan/surface_scan.h"
#include "scan/text_format.h"

namespace scan {

StatisticsTexts ComputeStatisticsTick(std::int64_t bytesScanned, std::int64_t lastSnapshot, std::int64_t totalBytes,
                                      std::chrono::milliseconds elapsed) {
  StatisticsTexts t;
  t.Snapshot = lastSnapshot;
  if (bytesScanned == lastSnapshot) return t;
  t.Changed = true;
  t.Snapshot = bytesScanned;

  // A time of day: the hours start again at 00 after 24 hours.
  const long long seconds = (elapsed.count() < 0 ? 0 : elapsed.count() / 1000) % 86400;
  t.Elapsed = Format("진행시간:%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);

  const std::int64_t perTick = bytesScanned - lastSnapshot;
  t.Speed = Format("초당검사속도:%.1fMB", static_cast<double>(perTick) / 1048576.0);

  // Equal counts returned above, so the rate here is negative or positive; past this check the
  // division has a positive divisor.
  if (perTick <= 0 || bytesScanned > totalBytes) {
    t.Remaining = "남은시간:00:00:00";
    return t;
  }
  // Bytes per tick stand for bytes per second, rounded down: 100 MB left at 40 MB a tick gives
  // 00:00:02.
  const long long r = (totalBytes - bytesScanned) / perTick;
  t.Remaining = Format("남은시간:%02lld:%02lld:%02lld", r / 60 / 60, r / 60 % 60, r % 60);
  return t;
}

void StatisticsTick(ScanState& state, ScanObserver& observer, std::chrono::system_clock::time_point now) {
  // The counter is loaded once, so bytes added meanwhile fall to the next tick.
  const StatisticsTexts t =
      ComputeStatisticsTick(state.BytesScanned.load(), state.LastBytesSnapshot, state.TotalBytes,
                            std::chrono::duration_cast<std::chrono::milliseconds>(now - state.ScanStartTime));
  if (!t.Changed) return;
  observer.SetLabel(ScanLabel::Elapsed, t.Elapsed);
  observer.SetLabel(ScanLabel::Speed, t.Speed);
  observer.SetLabel(ScanLabel::Remaining, t.Remaining);
  state.LastBytesSnapshot = t.Snapshot;
}

}  // namespace scan
