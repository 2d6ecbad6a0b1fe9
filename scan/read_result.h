#pragma once
// How one timed read ended, as the surface scan and the file scan judge it: a read that
// returns fewer bytes than asked failed too (the device ended first).
#include <cstdint>

#include "platform/errors.h"
#include "platform/machine.h"

namespace scan {

inline constexpr std::uint32_t kShortRead = platform::ERROR_HANDLE_EOF;

struct ReadResult {
  bool ok = true;
  platform::ReadFailure failure = platform::ReadFailure::None;
  std::uint32_t error = 0;
};

[[nodiscard]] inline ReadResult Failed(std::uint32_t error) {
  return {false, platform::ClassifyReadError(error), error};
}

[[nodiscard]] inline ReadResult ResultOf(const platform::QueuedRead& read, std::uint32_t asked) {
  if (!read.Ok) return Failed(read.Error);
  if (read.Bytes != asked) return {false, platform::ReadFailure::Other, kShortRead};
  return {};
}

}  // namespace scan
