#pragma once
// The bad sectors a scan found, in the order it found them. A failing disk can have
// millions: they are kept as runs of consecutive sectors (16 bytes per run, so at most 16
// bytes per bad sector and far less for a dead stretch), and their log lines
// ("%I64d섹터,%sMB") are made when someone reads them instead of being stored.
//
// The worker adds; the user-interface thread reads once the worker has ended. The log has
// its own lock so that a command line giving up on a hung read can still list what was
// found while the worker is stuck.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace scan {

class BadSectorLog {
 public:
  BadSectorLog() = default;
  BadSectorLog(std::initializer_list<std::int64_t> sectors) {
    for (std::int64_t s : sectors) Add(s);
  }
  void clear();
  void Add(std::int64_t sector);
  [[nodiscard]] std::int64_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }

  // Calls fn(sector) for every bad sector, in the order found.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    std::lock_guard lock(mutex_);
    for (const Run& run : runs_)
      for (std::int64_t i = 0; i < run.Count; ++i) fn(run.First + i);
  }
  // The same as a list and as the log's lines (for tests and short lists).
  [[nodiscard]] std::vector<std::int64_t> Sectors() const;
  [[nodiscard]] std::vector<std::string> Lines() const;
  // Bytes held for the runs (not counting the object itself).
  [[nodiscard]] std::size_t HeldBytes() const;

  // "%I64d섹터,%sMB": the sector, then its byte offset in whole MB.
  [[nodiscard]] static std::string LineOf(std::int64_t sector);

 private:
  struct Run {
    std::int64_t First;
    std::int64_t Count;
  };
  static_assert(sizeof(Run) == 16);
  mutable std::mutex mutex_;
  std::deque<Run> runs_;  // a deque grows without copying: no moment holds two copies
  std::int64_t count_ = 0;
};

}  // namespace scan
