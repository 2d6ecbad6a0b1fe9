#pragma once
// What the kernel's queued readers (io_uring, native AIO) share: the device's end, the clock
// that charges each read its own time on the device, and how a finished request becomes a
// QueuedRead.
#include <cstdint>

#include "platform/linux/read_errors.h"
#include "platform/machine.h"

namespace platform::linux_backend {

[[nodiscard]] std::uint64_t MonotonicNs();

// The size of the open device, asked again before a read is refused for running past it:
// the medium may have changed since the open.
class DeviceEnd {
 public:
  explicit DeviceEnd(int fd);
  [[nodiscard]] bool Beyond(std::int64_t offset, std::uint32_t bytes);

 private:
  int fd_;
  std::uint64_t bytes_ = 0;
};

// Reads complete in the order they were queued. A read's device time runs from the later of
// its submission and the previous read's completion: while it waited behind that read, the
// device was not working on it.
class DeviceClock {
 public:
  [[nodiscard]] std::uint64_t ChargeMicroseconds(std::uint64_t submittedNs, std::uint64_t completedNs);

 private:
  std::uint64_t lastCompletionNs_ = 0;
};

// A finished request: `refused` is the reader's own error for a read it never sent; else
// `result` is the kernel's answer (bytes read, or minus an errno).
[[nodiscard]] QueuedRead FinishedRead(std::uint32_t refused, std::int64_t result, std::uint32_t askedBytes,
                                      const DiskIdentity& disk);

}  // namespace platform::linux_backend
