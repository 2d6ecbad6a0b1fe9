#pragma once
// Error codes of the storage requests, with the numbers the engines compare against,
// and the per-thread last error every request sets on failure.
#include <cstdint>

namespace platform {

enum ErrorCode : std::uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_NOT_READY = 21,          // no medium, or the device is not answering
  ERROR_CRC = 23,                // unrecoverable medium error
  ERROR_SECTOR_NOT_FOUND = 27,
  ERROR_READ_FAULT = 30,
  ERROR_GEN_FAILURE = 31,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_NO_MORE_FILES = 18,
  ERROR_MORE_DATA = 234,
  ERROR_BUSY = 170,      // the helper is busy with another thread's request
  ERROR_TIMEOUT = 1460,  // the helper did not answer within the caller's bound
  ERROR_UNRECOGNIZED_VOLUME = 1005,  // the volume holds no file system
  ERROR_FILE_INVALID = 1006,         // the volume under a path is not the one a listing saw
  ERROR_CANT_ACCESS_FILE = 1920,     // the name no longer leads to the regular file listed
  ERROR_IO_DEVICE = 1117,
  ERROR_FILE_CORRUPT = 1392,  // file-system structures that contradict themselves or the volume
  ERROR_HANDLE_EOF = 38,      // past a file's last extent
  ERROR_DEVICE_NOT_CONNECTED = 1167,  // the device went away
  ERROR_DEVICE_REMOVED = 1617,
};

[[nodiscard]] std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

// Read failures fall in three kinds that a surface scan must tell apart.
enum class ReadFailure { None, Medium, DeviceGone, Other };
[[nodiscard]] ReadFailure ClassifyReadError(std::uint32_t code);

}  // namespace platform
