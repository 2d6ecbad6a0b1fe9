/*
 * Opens a queued reader for a raw disk descriptor and implements the one built on native AIO.
 * OpenDiskQueuedReader tries a ring first and falls back to AioReader only for two or more reads
 * in flight. In AioReader, Submit fills the slot after the newest read and hands it to the kernel,
 * Reap records completions in whatever order they come, and Complete returns the oldest read. A
 * slot stays in use until Complete takes it, so callers get results in the order they submitted
 * them.
 */
#include "platform/linux/aio_reader.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/linux/uring_reader.h"

namespace platform::linux_backend {

namespace {

long IoSetup(unsigned events, aio_context_t* context) { return ::syscall(SYS_io_setup, events, context); }
long IoDestroy(aio_context_t context) { return ::syscall(SYS_io_destroy, context); }
long IoSubmit(aio_context_t context, long count, iocb** requests) {
  return ::syscall(SYS_io_submit, context, count, requests);
}
// The null timeout makes the wait unlimited; it ends once `least` events are there or a signal
// interrupts it.
long IoGetEvents(aio_context_t context, long least, long most, io_event* events) {
  return ::syscall(SYS_io_getevents, context, least, most, events, nullptr);
}

}  // namespace

std::unique_ptr<QueuedReader> OpenDiskQueuedReader(int fd, const DiskIdentity& disk, std::uint32_t depth,
                                                   std::uint32_t maxBytes) {
  int logical = 0;
  // The checks run left to right, so the ioctl sees only a non-negative descriptor. A disk with
  // 4096-byte logical sectors is refused here.
  if (fd < 0 || depth == 0 || ::ioctl(fd, BLKSSZGET, &logical) != 0 || logical != 512) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  if (depth > 1) depth = UsableQueueDepth(depth, DiskRequestSlots(disk.SysBlockDir));
  // One read at a time gains only from buffers registered with a ring.
  const bool alone = depth == 1;
  if (auto uring = UringReader::Open(fd, disk, depth, maxBytes, /*requireRegistered=*/alone)) return uring;
  if (alone) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return AioReader::Open(fd, disk, depth, maxBytes);
}

std::unique_ptr<AioReader> AioReader::Open(int fd, DiskIdentity disk, std::uint32_t depth, std::uint32_t maxBytes) {
  auto slots = MakeSlots<Slot>(depth, maxBytes);
  if (!slots) return nullptr;
  // io_setup requires the handle to be zero on entry.
  aio_context_t context = 0;
  if (IoSetup(depth, &context) != 0) {
    SetLastError(errno == EAGAIN || errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return std::unique_ptr<AioReader>(new AioReader(fd, std::move(disk), context, std::move(*slots)));
}

AioReader::AioReader(int fd, DiskIdentity disk, aio_context_t context, std::vector<Slot> slots)
    : fd_(fd), disk_(std::move(disk)), context_(context), slots_(std::move(slots)), end_(fd) {}

// Destroying the context cancels what it can and waits for the rest, so no read lands in a
// buffer after it is freed.
AioReader::~AioReader() { (void)IoDestroy(context_); }

bool AioReader::Submit(std::int64_t offset, std::uint32_t bytes) {
  if (!AcceptRead(queued_, slots_.size(), offset, bytes, slots_[0].buffer.Capacity())) return false;
  // With 4 slots, oldest_ 3 and queued_ 2, slots 3 and 0 are in use and the new read takes (3 + 2)
  // % 4 = 1.
  const std::size_t index = (oldest_ + queued_) % slots_.size();
  Slot& slot = slots_[index];
  slot.bytes = bytes;
  slot.result = 0;
  slot.refused = 0;
  slot.submittedNs = MonotonicNs();
  // Such a read does not reach the kernel: inKernel stays false, so Complete returns it in its
  // turn without waiting for it.
  if (end_.Beyond(offset, bytes)) {
    slot.refused = ERROR_SECTOR_NOT_FOUND;  // as a disk answers a read past its end
    slot.completedNs = slot.submittedNs;
    ++queued_;
    return true;
  }
  slot.request = iocb{};
  // The kernel hands this value back in the event, which is how Reap finds the slot.
  slot.request.aio_data = index;
  slot.request.aio_lio_opcode = IOCB_CMD_PREAD;
  slot.request.aio_fildes = static_cast<std::uint32_t>(fd_);
  slot.request.aio_buf = reinterpret_cast<std::uintptr_t>(slot.buffer.Span(bytes).data());
  slot.request.aio_nbytes = bytes;
  slot.request.aio_offset = offset;
  iocb* list[] = {&slot.request};
  for (;;) {
    const long submitted = IoSubmit(context_, 1, list);
    if (submitted == 1) break;
    if (submitted < 0 && errno == EINTR) continue;
    // EAGAIN: the context has no request slot left (it was made for `depth` reads).
    SetLastError(submitted < 0 && errno != EAGAIN ? ReadErrorOf(errno, disk_) : ERROR_NOT_ENOUGH_MEMORY);
    // queued_ is unchanged, so the next Submit reuses this slot.
    return false;
  }
  slot.inKernel = true;
  ++queued_;
  return true;
}

bool AioReader::Reap() {
  io_event events[64];
  const long most = static_cast<long>(std::min<std::size_t>(slots_.size(), 64));
  long got = 0;
  do {
    got = IoGetEvents(context_, 1, most, events);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  // One time serves the whole batch: it is when the events were collected, not when each read
  // ended.
  const std::uint64_t now = MonotonicNs();
  for (long i = 0; i < got; ++i) {
    if (events[i].data >= slots_.size()) continue;
    Slot& slot = slots_[events[i].data];
    slot.inKernel = false;
    slot.result = events[i].res;
    slot.completedNs = now;
  }
  return true;
}

QueuedRead AioReader::Complete() {
  QueuedRead read;
  if (queued_ == 0) {
    read.Error = ERROR_INVALID_PARAMETER;
    return read;
  }
  Slot& slot = slots_[oldest_];
  // Reap may bring in younger reads first; their results wait in their slots until they are the
  // oldest.
  while (slot.inKernel) {
    if (!Reap()) {
      read.Error = ReadErrorOf(errno, disk_);
      return read;  // the slot stays queued: the context still owns its buffer
    }
  }
  oldest_ = (oldest_ + 1) % slots_.size();
  --queued_;
  read = FinishedRead(slot.refused, slot.result, slot.bytes, disk_);
  read.DeviceMicroseconds = clock_.ChargeMicroseconds(slot.submittedNs, slot.completedNs);
  return read;
}

}  // namespace platform::linux_backend
