#pragma once
// The caller's end of the socket to drvprobe-helper: one request, one answer, in order.
// Requests from several threads are serialised; once the helper is gone every request
// fails with ERROR_DEVICE_NOT_CONNECTED.
//
// A thread that must never freeze (the window's thread) bounds its calls: it waits at most
// its bound for a request of another thread (an eject, a read of a slow disk) to finish
// (then ERROR_BUSY) and at most its bound for its own answer (then ERROR_TIMEOUT). An
// answer that comes after its caller stopped waiting is read and dropped by the next call
// (a handle it opened is closed again), so the conversation stays in step.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/remote/call_gate.h"
#include "platform/remote/protocol.h"

namespace platform::remote {

class HelperConnection {
 public:
  explicit HelperConnection(UniqueFd socket) : socket_(std::move(socket)) {}

  // Sends a request and returns its answer (the request's reply type). A Refused
  // answer, a broken connection or a bound that ran out gives nullopt with the last error set.
  [[nodiscard]] std::optional<Message> Call(MessageType type, const PayloadWriter& payload);

  // Sends a request whose answer nobody needs (a handle's close) without waiting: at once
  // when the connection is free, else before the next call's own request.
  void Tell(MessageType type, const PayloadWriter& payload);

  // From now on, this thread's calls on any connection wait at most `bound` (zero: no bound).
  static void BoundCallsOnThisThread(std::chrono::milliseconds bound);

  // Ends the conversation: the helper sees the socket close and exits.
  void Shutdown();
  [[nodiscard]] bool Broken() const;

 private:
  [[nodiscard]] bool Lock(std::unique_lock<CallGate>& lock);
  [[nodiscard]] bool SendTold();
  [[nodiscard]] bool ReadAnswers(std::size_t keep, const std::optional<std::chrono::steady_clock::time_point>& deadline);
  bool Break();  // marks the connection broken; false with ERROR_DEVICE_NOT_CONNECTED

  mutable CallGate mutex_;
  UniqueFd socket_;
  bool broken_ = false;
  std::deque<MessageType> expected_;  // requests sent whose answers are still to be read, in order
  std::mutex toldMutex_;
  std::deque<std::pair<MessageType, std::vector<std::uint8_t>>> told_;  // waiting to be sent
};

// How long the window's thread waits for the helper.
constexpr std::chrono::milliseconds kWindowHelperBound{3000};

}  // namespace platform::remote
