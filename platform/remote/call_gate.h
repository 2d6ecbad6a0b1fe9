#pragma once
// The helper connection's lock: one call at a time, and a bounded wait for it. Built on a
// plain mutex and a condition variable rather than std::timed_mutex, whose timed wait goes
// through pthread_mutex_clocklock, a call the thread sanitizer does not follow (it then
// reports the holder's unlock as a foreign one).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::remote {

class CallGate {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  [[nodiscard]] bool try_lock() {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Rep, class Period>
  [[nodiscard]] bool try_lock_for(const std::chrono::duration<Rep, Period>& bound) {
    std::unique_lock guard(mutex_);
    if (!free_.wait_for(guard, bound, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace platform::remote
