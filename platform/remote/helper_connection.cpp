#include "platform/remote/helper_connection.h"

#include <sys/socket.h>

#include "platform/errors.h"

namespace platform::remote {

std::optional<Message> HelperConnection::Call(MessageType type, const PayloadWriter& payload) {
  std::lock_guard lock(mutex_);
  if (broken_ || !socket_.Valid()) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return std::nullopt;
  }
  Message answer;
  if (!SendMessage(socket_.Get(), static_cast<std::uint16_t>(type), payload.Bytes()) ||
      ReceiveMessage(socket_.Get(), answer, type == MessageType::Open) != ReceiveStatus::Ok) {
    broken_ = true;
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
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
    broken_ = true;
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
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
