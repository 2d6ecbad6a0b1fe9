#pragma once
// The device sectors a scan has already taken on, so that a sector two files share (or one
// file names twice) is read once.
#include <cstdint>
#include <map>
#include <vector>

#include "search/file_scan_map.h"

namespace search {

class SectorSet {
 public:
  // Adds `range` and returns the parts of it that were not in the set yet, in order.
  std::vector<SectorRange> AddNew(const SectorRange& range);
  [[nodiscard]] bool Contains(std::int64_t sector) const;

 private:
  std::map<std::int64_t, std::int64_t> runs_;  // first sector -> end (exclusive); disjoint, not touching
};

}  // namespace search
