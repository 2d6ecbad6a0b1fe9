#pragma once
// What the kernel's queued readers (io_uring, native AIO) share: the device's end, the clock
// that charges each read its own time on the device, and how a finished request becomes a
// QueuedRead.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/read_errors.h"
#include "platform/machine.h"

namespace platform::linux_backend {

[[nodiscard]] std::uint64_t MonotonicNs();

// The slots of a reader of `depth` reads (1 to 64) of up to `maxBytes` (whole sectors), each
// with its buffer; nullopt and the last error when the shape is wrong or memory runs out.
template <typename Slot>
[[nodiscard]] std::optional<std::vector<Slot>> MakeSlots(std::uint32_t depth, std::uint32_t maxBytes) {
  if (depth == 0 || depth > 64 || maxBytes == 0 || maxBytes % 512 != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::vector<Slot> slots(depth);
  for (auto& slot : slots) {
    if (!slot.buffer.Reserve(maxBytes)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return std::nullopt;
    }
  }
  return slots;
}

// How many requests the disk takes from the kernel at once: a SCSI or SATA disk's own queue
// depth (1 behind most USB bridges, or without NCQ), else the hardware queue's tags (loop,
// virtio, NVMe). 1 when sysfs does not say.
[[nodiscard]] std::uint32_t DiskRequestSlots(const std::string& sysBlockDir);

// The depth a reader may use on a disk that takes `slots` requests at once. Reads beyond
// those wait in the kernel's queue, where adjacent ones are merged into one request and
// could no longer be timed apart; one waiting read never has a neighbour to merge with.
[[nodiscard]] constexpr std::uint32_t UsableQueueDepth(std::uint32_t asked, std::uint32_t slots) {
  const std::uint32_t safe = slots + 1;
  return asked < safe ? asked : safe;
}

// Whether a read may be queued: a free slot, whole 512-byte sectors, no more than a buffer
// holds. ERROR_INVALID_PARAMETER when not.
[[nodiscard]] bool AcceptRead(std::size_t queued, std::size_t depth, std::int64_t offset, std::uint32_t bytes,
                              std::size_t bufferBytes);

// The size of the open device, asked again before a read is refused for running past it:
// the medium may have changed since the open.
class DeviceEnd {
 public:
  explicit DeviceEnd(int fd);
  [[nodiscard]] bool Beyond(std::int64_t offset, std::uint64_t bytes);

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
