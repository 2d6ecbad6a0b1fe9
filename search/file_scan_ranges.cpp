/*
 * Keeps sectors as merged, disjoint runs and reports which parts of an added range are new.
 */
#include "search/file_scan_ranges.h"

#include <algorithm>

namespace search {

std::vector<SectorRange> SectorSet::AddNew(const SectorRange& range) {
  std::vector<SectorRange> fresh;
  if (range.Count <= 0) return fresh;
  std::int64_t first = range.First;
  std::int64_t end = range.End();
  // The first run that could touch the range: the one starting at or before it.
  auto it = runs_.upper_bound(first);
  // A run that merely ends at first is taken too, so touching runs merge. Adding {15, 10} to [10,
  // 20) returns {20, 5} and leaves [10, 25).
  if (it != runs_.begin() && std::prev(it)->second >= first) --it;
  std::int64_t cursor = first;
  while (it != runs_.end() && it->first <= end) {
    if (it->first > cursor) fresh.push_back({cursor, it->first - cursor});
    cursor = std::max(cursor, it->second);
    first = std::min(first, it->first);
    end = std::max(end, it->second);
    it = runs_.erase(it);
  }
  if (cursor < range.End()) fresh.push_back({cursor, range.End() - cursor});
  runs_.emplace(first, end);
  return fresh;
}

bool SectorSet::Contains(std::int64_t sector) const {
  // upper_bound finds the run after the sector, so only its predecessor can hold it.
  auto it = runs_.upper_bound(sector);
  if (it == runs_.begin()) return false;
  --it;
  return sector < it->second;
}

}  // namespace search
