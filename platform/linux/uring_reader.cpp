#include "platform/linux/uring_reader.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"

namespace platform::linux_backend {

std::unique_ptr<UringReader> UringReader::Open(int fd, DiskIdentity disk, std::uint32_t depth, std::uint32_t maxBytes,
                                               bool requireRegistered) {
  auto slots = MakeSlots<Slot>(depth, maxBytes);
  if (!slots) return nullptr;
  std::unique_ptr<UringReader> reader(new UringReader(fd, std::move(disk), std::move(*slots)));
  // Completions are posted when this thread next waits, which it does for every read: the
  // kernel need not interrupt it to post them.
  int err = io_uring_queue_init(depth, &reader->ring_, IORING_SETUP_COOP_TASKRUN);
  if (err == -EINVAL) err = io_uring_queue_init(depth, &reader->ring_, 0);  // a kernel before 5.19
  if (err < 0) {
    SetLastError(err == -ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  reader->ringReady_ = true;
  std::vector<iovec> buffers;
  for (auto& slot : reader->slots_) {
    const auto span = slot.buffer.Span(slot.buffer.Capacity());
    buffers.push_back({span.data(), span.size()});
  }
  reader->registered_ =
      io_uring_register_buffers(&reader->ring_, buffers.data(), static_cast<unsigned>(buffers.size())) == 0;
  if (!reader->registered_ && requireRegistered) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return reader;
}

UringReader::UringReader(int fd, DiskIdentity disk, std::vector<Slot> slots)
    : fd_(fd), disk_(std::move(disk)), slots_(std::move(slots)), end_(fd) {}

// No read may land in a buffer after it is freed: the reads in the kernel are waited for
// before the ring and the buffers go. Prepared reads were never handed over.
UringReader::~UringReader() {
  if (!ringReady_) return;
  WaitForReadsInKernel();
  io_uring_queue_exit(&ring_);
}

void UringReader::WaitForReadsInKernel() {
  for (;;) {
    bool inKernel = false;
    for (const auto& slot : slots_) inKernel = inKernel || slot.state == SlotState::InKernel;
    if (!inKernel) return;
    io_uring_cqe* cqe = nullptr;
    const int err = io_uring_wait_cqe(&ring_, &cqe);
    if (err == -EINTR) continue;
    if (err < 0) {
      // The ring cannot tell when the kernel is done with the buffers: keep them, unfreed,
      // rather than let a late read write into memory that is used again.
      for (auto& slot : slots_)
        if (slot.state == SlotState::InKernel) slot.buffer.Abandon();
      return;
    }
    Reap(MonotonicNs());
  }
}

bool UringReader::Submit(std::int64_t offset, std::uint32_t bytes) {
  if (!AcceptRead(queued_, slots_.size(), offset, bytes, slots_[0].buffer.Capacity())) return false;
  const std::size_t index = (oldest_ + queued_) % slots_.size();
  Slot& slot = slots_[index];
  slot.bytes = bytes;
  slot.result = 0;
  slot.refused = 0;
  if (end_.Beyond(offset, bytes)) {
    slot.refused = ERROR_SECTOR_NOT_FOUND;  // as a disk answers a read past its end
    slot.state = SlotState::Done;
    slot.submittedNs = slot.completedNs = MonotonicNs();
    ++queued_;
    return true;
  }
  // One read per call to the kernel: reads handed over together are merged by the block
  // layer into one request, and their times could no longer be told apart.
  if (prepared_) {
    if (const int err = HandOver(/*wait=*/false); err != 0) {
      SetLastError(ReadErrorOf(err, disk_));
      return false;
    }
  }
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  if (sqe == nullptr) {  // cannot happen with at most `depth` reads queued
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  void* into = slot.buffer.Span(bytes).data();
  if (registered_)
    io_uring_prep_read_fixed(sqe, fd_, into, bytes, static_cast<__u64>(offset), static_cast<int>(index));
  else
    io_uring_prep_read(sqe, fd_, into, bytes, static_cast<__u64>(offset));
  io_uring_sqe_set_data64(sqe, index);
  slot.state = SlotState::Prepared;
  prepared_ = index;
  ++queued_;
  return true;
}

int UringReader::HandOver(bool wait) {
  if (prepared_) slots_[*prepared_].submittedNs = MonotonicNs();  // its device time starts now
  for (;;) {
    const int handed = wait ? io_uring_submit_and_wait(&ring_, 1) : io_uring_submit(&ring_);
    if (handed == -EINTR) continue;
    if (handed < 0) return -handed;
    if (prepared_ && handed > 0) {
      slots_[*prepared_].state = SlotState::InKernel;
      prepared_.reset();
    }
    if (prepared_) return EAGAIN;  // the kernel took nothing
    if (wait) Reap(MonotonicNs());
    return 0;
  }
}

void UringReader::Reap(std::uint64_t now) {
  unsigned head = 0;
  unsigned seen = 0;
  io_uring_cqe* cqe = nullptr;
  io_uring_for_each_cqe(&ring_, head, cqe) {
    ++seen;
    const std::uint64_t index = io_uring_cqe_get_data64(cqe);
    if (index >= slots_.size() || slots_[index].state != SlotState::InKernel) continue;
    Slot& slot = slots_[index];
    slot.state = SlotState::Done;
    slot.result = cqe->res;
    slot.completedNs = now;
  }
  io_uring_cq_advance(&ring_, seen);
}

QueuedRead UringReader::Complete() {
  QueuedRead read;
  if (queued_ == 0) {
    read.Error = ERROR_INVALID_PARAMETER;
    return read;
  }
  Slot& slot = slots_[oldest_];
  while (slot.state != SlotState::Done) {
    if (const int err = HandOver(/*wait=*/true); err != 0) {
      read.Error = ReadErrorOf(err, disk_);
      return read;  // the read stays queued: the ring may still own its buffer
    }
  }
  slot.state = SlotState::Idle;
  oldest_ = (oldest_ + 1) % slots_.size();
  --queued_;
  read = FinishedRead(slot.refused, slot.result, slot.bytes, disk_);
  read.DeviceMicroseconds = clock_.ChargeMicroseconds(slot.submittedNs, slot.completedNs);
  return read;
}

}  // namespace platform::linux_backend
