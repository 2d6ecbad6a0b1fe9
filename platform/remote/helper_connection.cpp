#include "platform/remote/helper_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"

namespace platform::remote {

namespace {

using Clock = std::chrono::steady_clock;

thread_local std::chrono::milliseconds t_bound{0};

// The end of this thread's wait, if it has a bound.
std::optional<Clock::time_point> DeadlineFromNow() {
  if (t_bound.count() == 0) return std::nullopt;
  return Clock::now() + t_bound;
}

// Whether an answer starts before `deadline` (none: waits as long as it takes).
bool AnswerBefore(int socket, const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    pollfd p{socket, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;  // an error shows in the read that follows
  }
}

}  // namespace

void HelperConnection::BoundCallsOnThisThread(std::chrono::milliseconds bound) { t_bound = bound; }

bool HelperConnection::Lock(std::unique_lock<CallGate>& lock) {
  if (t_bound.count() == 0) {
    lock.lock();
    return true;
  }
  if (lock.try_lock_for(t_bound)) return true;
  SetLastError(ERROR_BUSY);
  return false;
}

// Sends the requests told meanwhile; their answers are expected before any sent later.
bool HelperConnection::SendTold() {
  std::deque<std::pair<MessageType, std::vector<std::uint8_t>>> told;
  {
    std::lock_guard guard(toldMutex_);
    told.swap(told_);
  }
  for (const auto& [type, bytes] : told) {
    if (!SendMessage(socket_.Get(), static_cast<std::uint16_t>(type), bytes)) return false;
    expected_.push_back(type);
  }
  return true;
}

// Reads the expected answers in order until only `keep` are left or the deadline passes
// (false with ERROR_TIMEOUT; what was not read stays expected). A handle the helper opened
// for a caller that stopped waiting is closed again. Runs with the connection's lock held.
bool HelperConnection::ReadAnswers(std::size_t keep, const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  while (expected_.size() > keep) {
    if (!AnswerBefore(socket_.Get(), deadline)) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    const MessageType type = expected_.front();
    Message stale;
    if (ReceiveMessage(socket_.Get(), stale, type == MessageType::Open) != ReceiveStatus::Ok) return Break();
    expected_.pop_front();
    PayloadReader r(stale.Payload);
    std::uint8_t ok = 0;
    std::uint32_t error = 0, handle = 0;
    if (type == MessageType::Open && stale.Type == ReplyTypeOf(type) && r.U8(ok) && r.U32(error) && r.U32(handle) &&
        ok != 0) {
      PayloadWriter w;
      w.U32(handle);
      std::lock_guard guard(toldMutex_);
      told_.emplace_back(MessageType::Close, w.Bytes());
    }
  }
  return true;
}

bool HelperConnection::Break() {
  broken_ = true;
  SetLastError(ERROR_DEVICE_NOT_CONNECTED);
  return false;
}

void HelperConnection::Tell(MessageType type, const PayloadWriter& payload) {
  {
    std::lock_guard guard(toldMutex_);
    told_.emplace_back(type, payload.Bytes());
  }
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || broken_ || !socket_.Valid()) return;  // the holder or the next call sends it
  // The connection is free: the helper answers a close at once.
  if (SendTold()) (void)ReadAnswers(0, DeadlineFromNow());
  else (void)Break();
}

std::optional<Message> HelperConnection::Call(MessageType type, const PayloadWriter& payload) {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!Lock(lock)) return std::nullopt;
  if (broken_ || !socket_.Valid()) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return std::nullopt;
  }
  const auto deadline = DeadlineFromNow();
  if (!SendTold() || !SendMessage(socket_.Get(), static_cast<std::uint16_t>(type), payload.Bytes())) {
    (void)Break();
    return std::nullopt;
  }
  expected_.push_back(type);
  // Answers to earlier requests whose callers stopped waiting come first.
  if (!ReadAnswers(1, deadline) || !AnswerBefore(socket_.Get(), deadline)) {
    SetLastError(broken_ ? ERROR_DEVICE_NOT_CONNECTED : ERROR_TIMEOUT);
    return std::nullopt;
  }
  expected_.pop_front();
  Message answer;
  if (ReceiveMessage(socket_.Get(), answer, type == MessageType::Open) != ReceiveStatus::Ok) {
    (void)Break();
    return std::nullopt;
  }
  if (answer.Type == static_cast<std::uint16_t>(MessageType::Refused)) {
    PayloadReader r(answer.Payload);
    std::uint32_t error = ERROR_INVALID_FUNCTION;
    if (!r.U32(error)) error = ERROR_INVALID_FUNCTION;
    SetLastError(error);
    return std::nullopt;
  }
  if (answer.Type != ReplyTypeOf(type)) {
    // An answer to something else: the stream is out of step and cannot be trusted.
    (void)Break();
    return std::nullopt;
  }
  return answer;
}

void HelperConnection::Shutdown() {
  // Without the lock, so that a request waiting for its answer is woken as well.
  if (socket_.Valid()) ::shutdown(socket_.Get(), SHUT_RDWR);
  std::lock_guard lock(mutex_);
  broken_ = true;
}

bool HelperConnection::Broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

}  // namespace platform::remote
