#pragma once
// The longest gap between two ticks of a 5 ms timer on the user-interface thread: how long
// that thread was ever kept from its timers (and so from repainting and from clicks).
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>

namespace bench {

class UiGapProbe {
 public:
  UiGapProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const std::int64_t now = clock_.elapsed();
      if (lastTick_ >= 0) longestGapMs_ = std::max(longestGapMs_, now - lastTick_);
      lastTick_ = now;
    });
  }
  void Start() {
    clock_.start();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  [[nodiscard]] std::int64_t LongestGapMs() const { return longestGapMs_; }
  [[nodiscard]] double Seconds() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  std::int64_t lastTick_ = -1;
  std::int64_t longestGapMs_ = 0;
};

}  // namespace bench
