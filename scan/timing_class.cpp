/*
 * Picks a block's latency class from the threshold table, and finds a class's row by position,
 * enum values starting at 1.
 */
#include "scan/timing_class.h"

namespace scan {

TimingClass ClassifyBlock(std::uint32_t averageMs, bool bad) {
  if (bad) return TimingClass::Bad;
  TimingClass result = TimingClass::Class1;
  // The last threshold reached wins: 120 ms passes 0, 10, 50 and 100, so Class4.
  for (const auto& info : TimingClasses)
    if (info.Class != TimingClass::Bad && averageMs >= info.FromMs) result = info.Class;
  return result;
}

const TimingClassInfo& InfoOf(TimingClass cls) { return TimingClasses[static_cast<std::size_t>(cls) - 1]; }

}  // namespace scan
