/*
 * Stores consecutive sectors as one growing run and expands the runs again only when read.
 * Everything goes through one non-recursive mutex, so a ForEach callback that calls the log again
 * deadlocks.
 */
#include "scan/bad_sector_log.h"

#include "scan/text_format.h"

namespace scan {

void BadSectorLog::clear() {
  std::lock_guard lock(mutex_);
  std::deque<Run>().swap(runs_);  // give the memory back, not just the elements
  count_ = 0;
}

void BadSectorLog::Add(std::int64_t sector) {
  std::lock_guard lock(mutex_);
  ++count_;
  // Adding 100, 101, 50 leaves {100,2} and {50,1}. A sector repeated at once opens a new run and
  // counts twice.
  if (!runs_.empty() && runs_.back().First + runs_.back().Count == sector) {
    ++runs_.back().Count;
    return;
  }
  runs_.push_back({sector, 1});
}

std::int64_t BadSectorLog::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::vector<std::int64_t> BadSectorLog::Sectors() const {
  std::vector<std::int64_t> out;
  ForEach([&](std::int64_t s) { out.push_back(s); });
  return out;
}

std::vector<std::string> BadSectorLog::Lines() const {
  std::vector<std::string> out;
  ForEach([&](std::int64_t s) { out.push_back(LineOf(s)); });
  return out;
}

std::size_t BadSectorLog::HeldBytes() const {
  std::lock_guard lock(mutex_);
  return runs_.size() * sizeof(Run);
}

std::string BadSectorLog::LineOf(std::int64_t sector) {
  // Integer division drops the fraction: sectors 4096 to 6143 show 2MB.
  return Format("%lld섹터,%lldMB", static_cast<long long>(sector), static_cast<long long>(sector * 512 / 1048576));
}

}  // namespace scan
