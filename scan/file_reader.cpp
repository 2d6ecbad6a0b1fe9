/*
 * Submit only queues a request; Complete takes the oldest one, seeks, reads and times it. Reads
 * therefore never overlap, whatever the depth. They share one buffer, so each read overwrites the
 * data of the one before.
 */
#include "scan/file_reader.h"

#include <span>

namespace scan {

namespace {
constexpr std::size_t kBufferAlignment = 4096;  // covers every logical sector size
}

// Rounds up: 5000 becomes 8192, while 65536 stays as it is.
AlignedBytes AllocateAligned(std::size_t size) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  return AlignedBytes(static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded)));
}

FileReader::FileReader(platform::Machine& machine, platform::File& file, std::uint32_t depth, std::uint32_t maxBytes)
    : machine_(machine), file_(file), depth_(depth), maxBytes_(maxBytes), buffer_(AllocateAligned(maxBytes)) {}

bool FileReader::Submit(std::int64_t offset, std::uint32_t bytes) {
  if (!buffer_ || queue_.size() >= depth_ || bytes == 0 || bytes > maxBytes_) {
    platform::SetLastError(buffer_ ? platform::ERROR_INVALID_PARAMETER : platform::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  queue_.push_back({offset, bytes});
  return true;
}

platform::QueuedRead FileReader::Complete() {
  platform::QueuedRead read;
  if (queue_.empty()) {
    read.Error = platform::ERROR_INVALID_PARAMETER;
    return read;
  }
  // Removed before the seek, so a failed request is not tried again by the next Complete.
  const Pending pending = queue_.front();
  queue_.pop_front();
  // The seek is not timed: the tick is taken between it and the read.
  if (!file_.SetFilePointer(pending.offset)) {
    read.Error = platform::GetLastError();
    return read;
  }
  const std::uint32_t t0 = machine_.GetTickCount();
  std::uint32_t got = 0;
  const bool ok = file_.ReadFile(std::span<std::uint8_t>(buffer_.get(), pending.bytes), got);
  if (!ok) read.Error = platform::GetLastError();
  // Unsigned 32-bit subtraction survives the tick's wrap: from 4294967290 to 10 is 16 ms, or 16000
  // microseconds.
  read.DeviceMicroseconds = std::uint64_t{machine_.GetTickCount() - t0} * 1000;
  read.Ok = ok;
  // A short read stays Ok with its smaller count; ResultOf turns that into a failure.
  read.Bytes = ok ? got : 0;
  return read;
}

}  // namespace scan
