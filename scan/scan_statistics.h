#pragma once
// The once-a-second statistics of a running scan: elapsed time, speed and remaining time,
// computed from byte counts and times only, so they can be checked without a clock.
#include <chrono>
#include <cstdint>
#include <string>

#include "scan/scan_observer.h"

namespace scan {

struct ScanState;

struct StatisticsTexts {
  bool Changed = false;        // false: nothing new was read; leave all labels as they are
  std::string Elapsed;         // Label17 "진행시간:hh:nn:ss" (hours wrap after a day)
  std::string Speed;           // Label18 "초당검사속도:%.1fMB" (bytes since the last tick)
  std::string Remaining;       // Label19 "남은시간:%02d:%02d:%02d"
  std::int64_t Snapshot = 0;   // the new LastBytesSnapshot
};

// bytesScanned: BytesScanned now; lastSnapshot: at the previous tick; totalBytes: the range
// in bytes; elapsed: time since the scan started. A tick whose figures make no sense (no
// progress rate, more read than planned) shows a remaining time of zero.
[[nodiscard]] StatisticsTexts ComputeStatisticsTick(std::int64_t bytesScanned, std::int64_t lastSnapshot,
                                                    std::int64_t totalBytes, std::chrono::milliseconds elapsed);

// The timer's tick: reads BytesScanned, shows the texts, keeps the snapshot.
void StatisticsTick(ScanState& state, ScanObserver& observer, std::chrono::system_clock::time_point now);

}  // namespace scan
