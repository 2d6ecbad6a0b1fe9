#pragma once
// Ctrl-C for the commands that read a drive on a worker thread: the first press is the stop
// button (the work ends once the drive answers its current read); a second one gives up on
// that read, and the command ends with what was found so far (exit 130, as a shell reports a
// program ended by Ctrl-C). The handler only counts and sets the stop flag; the command's
// own thread says what happens.
#include <atomic>
#include <csignal>

namespace cli {

inline constexpr int kExitAbandoned = 130;
inline constexpr const char* kWaitingForRead =
    "stopping: waiting for the drive to answer the current read… (press Ctrl-C again to quit at once)";

class InterruptWatch {
 public:
  explicit InterruptWatch(std::atomic<bool>& stop);
  ~InterruptWatch() { Restore(); }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Ctrl-C presses since the watch began.
  [[nodiscard]] int Presses() const;
  // Puts the previous handler back; the stop flag is no longer touched.
  void Restore();

 private:
  void (*previous_)(int) = SIG_DFL;
  bool installed_ = false;
};

}  // namespace cli
