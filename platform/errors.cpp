/*
 * Keeps one last-error code per thread and sorts read error codes by what failed.
 */
#include "platform/errors.h"

namespace platform {

namespace {
thread_local std::uint32_t t_lastError = ERROR_SUCCESS;
}

std::uint32_t GetLastError() { return t_lastError; }
void SetLastError(std::uint32_t code) { t_lastError = code; }

ReadFailure ClassifyReadError(std::uint32_t code) {
  switch (code) {
    case ERROR_SUCCESS: return ReadFailure::None;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_IO_DEVICE: return ReadFailure::Medium;
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_INVALID_HANDLE: return ReadFailure::DeviceGone;
    // Unlisted codes, such as ERROR_ACCESS_DENIED (5), end here, so a new medium error needs its
    // own case above.
    default: return ReadFailure::Other;
  }
}

}  // namespace platform
