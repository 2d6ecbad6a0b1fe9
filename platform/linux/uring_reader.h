#pragma once
// Reads queued on an O_DIRECT disk descriptor through io_uring. Against native AIO it saves
// two things per request: a queued read usually goes to the kernel in the same call that
// waits for the oldest one (one system call per read instead of two), and the buffers are
// registered with the ring once, so the kernel does not pin and dirty their pages for every
// read. On a fast device those are most of the program's own processor time. Never more than
// one read goes to the kernel in one call: the block layer merges adjacent reads it is handed
// together, and a merged request times its reads as one.
#include <liburing.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/aligned_buffer.h"
#include "platform/linux/queued_read_support.h"
#include "platform/linux/read_errors.h"
#include "platform/machine.h"

namespace platform::linux_backend {

class UringReader final : public QueuedReader {
 public:
  // nullptr and the last error when the kernel gives no ring (io_uring disabled or filtered
  // out, as in some containers) or memory runs out. Registering the buffers counts against
  // the locked-memory limit; where it is too small the reads pin their pages one by one,
  // unless `requireRegistered` asks for nullptr and ERROR_INVALID_FUNCTION instead. The
  // descriptor stays owned by the caller and must outlive the reader; reads must be whole
  // logical sectors of 512 bytes (the caller checks the device's sector size).
  [[nodiscard]] static std::unique_ptr<UringReader> Open(int fd, DiskIdentity disk, std::uint32_t depth,
                                                         std::uint32_t maxBytes, bool requireRegistered);
  ~UringReader() override;
  UringReader(const UringReader&) = delete;
  UringReader& operator=(const UringReader&) = delete;

  // The read is handed to the kernel by the next Complete(), with the wait for the oldest.
  [[nodiscard]] bool Submit(std::int64_t offset, std::uint32_t bytes) override;
  [[nodiscard]] QueuedRead Complete() override;
  [[nodiscard]] std::uint32_t Depth() const override { return static_cast<std::uint32_t>(slots_.size()); }

  [[nodiscard]] bool BuffersRegistered() const { return registered_; }

 private:
  enum class SlotState { Idle, Prepared, InKernel, Done };
  struct Slot {
    AlignedBuffer buffer;
    SlotState state = SlotState::Idle;
    std::uint32_t bytes = 0;
    std::uint64_t submittedNs = 0;
    std::uint64_t completedNs = 0;
    std::int64_t result = 0;    // the completion's result: bytes, or minus an errno
    std::uint32_t refused = 0;  // a read the reader failed itself (beyond the device's end)
  };

  UringReader(int fd, DiskIdentity disk, std::vector<Slot> slots);
  // Hands the prepared read, if any, to the kernel and, with `wait`, waits until at least
  // one read completes; an errno when the ring failed.
  [[nodiscard]] int HandOver(bool wait);
  void Reap(std::uint64_t now);
  void WaitForReadsInKernel();

  int fd_;
  DiskIdentity disk_;
  io_uring ring_{};
  bool ringReady_ = false;
  bool registered_ = false;
  std::vector<Slot> slots_;  // a ring: `queued_` slots from `oldest_` are in use
  std::size_t oldest_ = 0;
  std::size_t queued_ = 0;
  std::optional<std::size_t> prepared_;  // the slot prepared and not yet handed to the kernel
  DeviceEnd end_;
  DeviceClock clock_;
};

}  // namespace platform::linux_backend
