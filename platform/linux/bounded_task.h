#pragma once
// Work on /proc that must not hold up its caller for ever: reading a process's memory map
// or following its descriptors can wait on a process stuck in the kernel (a fault on a dead
// FUSE or network file system holds its memory lock). The work runs on a thread of its own;
// the caller waits at most its budget and is then told where the work was. The thread is
// left to end by itself and owns everything it touches.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform::linux_backend {

// What the work reports while it runs, and how it learns that nobody waits any more.
class TaskProgress {
 public:
  void At(std::string where) {
    std::lock_guard lock(mutex_);
    where_ = std::move(where);
  }
  [[nodiscard]] std::string Where() const {
    std::lock_guard lock(mutex_);
    return where_;
  }
  [[nodiscard]] bool Abandoned() const { return abandoned_.load(); }
  void Abandon() { abandoned_ = true; }

 private:
  mutable std::mutex mutex_;
  std::string where_;
  std::atomic<bool> abandoned_{false};
};

// `work(TaskProgress&)` returns a Result. nullopt when it did not end within `budget`;
// `stuckAt` then holds its last TaskProgress::At.
template <class Result, class Work>
[[nodiscard]] std::optional<Result> RunWithin(std::chrono::milliseconds budget, Work work, std::string& stuckAt) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
    TaskProgress progress;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    auto result = work(shared->progress);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (shared->done.wait_for(lock, budget, [&] { return shared->result.has_value(); })) return std::move(shared->result);
  shared->progress.Abandon();
  stuckAt = shared->progress.Where();
  return std::nullopt;
}

}  // namespace platform::linux_backend
