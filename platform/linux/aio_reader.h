#pragma once
// Reads queued on an O_DIRECT disk descriptor through the kernel's native asynchronous I/O
// (io_setup, io_submit, io_getevents: system calls, no library). The fast surface scan keeps
// the next block's request on the device while the current one is timed, so the device
// never waits for the program between two requests.
#include <linux/aio_abi.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/linux/aligned_buffer.h"
#include "platform/linux/queued_read_support.h"
#include "platform/linux/read_errors.h"
#include "platform/machine.h"

namespace platform::linux_backend {

// A reader for a disk descriptor when one fits, on a disk of 512-byte logical sectors:
// io_uring where the kernel offers it (see UringReader), else native AIO for two or more
// reads in flight. One read at a time takes a ring only with its buffer registered: a read
// into a registered buffer costs the kernel less than pread, one into an ordinary buffer
// does not. nullptr and ERROR_INVALID_FUNCTION otherwise: the caller then reads with
// ReadFile (larger sectors need the bounce buffer of SectorReader).
[[nodiscard]] std::unique_ptr<QueuedReader> OpenDiskQueuedReader(int fd, const DiskIdentity& disk,
                                                                 std::uint32_t depth, std::uint32_t maxBytes);

class AioReader final : public QueuedReader {
 public:
  // nullptr and the last error when the kernel gives no context or memory runs out. The
  // descriptor stays owned by the caller and must outlive the reader; reads must be whole
  // logical sectors of 512 bytes (the caller checks the device's sector size).
  [[nodiscard]] static std::unique_ptr<AioReader> Open(int fd, DiskIdentity disk, std::uint32_t depth,
                                                       std::uint32_t maxBytes);
  ~AioReader() override;

  [[nodiscard]] bool Submit(std::int64_t offset, std::uint32_t bytes) override;
  [[nodiscard]] QueuedRead Complete() override;
  [[nodiscard]] std::uint32_t Depth() const override { return static_cast<std::uint32_t>(slots_.size()); }

 private:
  struct Slot {
    AlignedBuffer buffer;
    iocb request{};
    std::uint32_t bytes = 0;
    std::uint64_t submittedNs = 0;
    std::uint64_t completedNs = 0;
    bool inKernel = false;      // submitted and not yet reaped
    std::int64_t result = 0;    // the event's result: bytes, or minus an errno
    std::uint32_t refused = 0;  // a read the reader failed itself (beyond the device's end)
  };

  AioReader(int fd, DiskIdentity disk, aio_context_t context, std::vector<Slot> slots);
  [[nodiscard]] bool Reap();  // waits for at least one completion; false on a failed wait

  int fd_;
  DiskIdentity disk_;
  aio_context_t context_;
  std::vector<Slot> slots_;  // a ring: `queued_` slots from `oldest_` are in use
  std::size_t oldest_ = 0;
  std::size_t queued_ = 0;
  DeviceEnd end_;
  DeviceClock clock_;
};

}  // namespace platform::linux_backend
