#pragma once
// The caller's end of the socket to drvprobe-helper: one request, one answer, in order.
// Requests from several threads are serialised; once the helper is gone every request
// fails with ERROR_DEVICE_NOT_CONNECTED.
#include <mutex>
#include <optional>

#include "platform/remote/protocol.h"

namespace platform::remote {

class HelperConnection {
 public:
  explicit HelperConnection(UniqueFd socket) : socket_(std::move(socket)) {}

  // Sends a request and returns its answer (the request's reply type). A Refused
  // answer or a broken connection gives nullopt with the last error set.
  [[nodiscard]] std::optional<Message> Call(MessageType type, const PayloadWriter& payload);

  // Ends the conversation: the helper sees the socket close and exits.
  void Shutdown();
  [[nodiscard]] bool Broken() const;

 private:
  mutable std::mutex mutex_;
  UniqueFd socket_;
  bool broken_ = false;
};

}  // namespace platform::remote
