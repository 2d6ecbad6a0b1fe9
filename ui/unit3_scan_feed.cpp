/*
 * Merges a file scan's reports under one mutex until the window collects them. Current file,
 * progress and counts keep just the latest value, while result rows, log lines and notices queue
 * in order. Take hands out the merged state with a limited share of the rows and log lines, so
 * Empty can still be false after it.
 */
#include "ui/unit3_scan_feed.h"

#include <algorithm>
#include <iterator>

namespace ui {

// A stopped file is listed only when bad sectors had been found in it by then.
bool FileScanFeed::Listed(const search::FileScanOutcome& outcome) {
  return outcome.Result == search::FileScanResult::HasBadSectors ||
         outcome.Result == search::FileScanResult::NotChecked ||
         (outcome.Result == search::FileScanResult::Stopped && !outcome.BadSectors.empty());
}

FileScanFeed::Batch FileScanFeed::Take(std::size_t maxListed, std::size_t maxLogLines) {
  std::lock_guard lock(mutex_);
  Batch out = std::move(pending_);
  // A moved-from optional still holds a value: without this reset the next call would hand out
  // stale progress and counts, and Empty would stay false.
  pending_ = Batch{};
  // With 250 rows queued and maxListed 100, this call returns the oldest 100 and leaves 150.
  const std::size_t rows = std::min(maxListed, listed_.size());
  out.Listed.assign(std::make_move_iterator(listed_.begin()), std::make_move_iterator(listed_.begin() + rows));
  listed_.erase(listed_.begin(), listed_.begin() + static_cast<std::ptrdiff_t>(rows));
  const std::size_t lines = std::min(maxLogLines, log_.size());
  out.LogLines.assign(std::make_move_iterator(log_.begin()), std::make_move_iterator(log_.begin() + lines));
  log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(lines));
  return out;
}

bool FileScanFeed::Empty() const {
  std::lock_guard lock(mutex_);
  return listed_.empty() && log_.empty() && pending_.Notices.empty() && !pending_.CurrentFile &&
         !pending_.Progress && !pending_.Counts;
}

void FileScanFeed::FileStarted(std::size_t, const std::string& path) {
  std::lock_guard lock(mutex_);
  pending_.CurrentFile = path;
}

void FileScanFeed::Progress(std::int64_t done, std::int64_t total) {
  std::lock_guard lock(mutex_);
  pending_.Progress = {done, total};
}

void FileScanFeed::FileFinished(const search::FileScanOutcome& outcome) {
  if (!Listed(outcome)) return;
  std::lock_guard lock(mutex_);
  listed_.push_back(outcome);
}

void FileScanFeed::CountsChanged(const search::FileScanCounts& counts) {
  std::lock_guard lock(mutex_);
  pending_.Counts = counts;
}

void FileScanFeed::Log(const std::string& line) {
  std::lock_guard lock(mutex_);
  log_.push_back(line);
  // Lines the box would trim before anyone saw them are not kept.
  while (log_.size() > logLinesKept_) log_.pop_front();
}

void FileScanFeed::Notify(search::FileScanEnding, const std::string& message) {
  std::lock_guard lock(mutex_);
  pending_.Notices.push_back(message);
}

}  // namespace ui
