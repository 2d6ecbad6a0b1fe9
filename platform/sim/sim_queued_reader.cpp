/*
 * Simulates a read queue without any background work: Submit only stores the request, and Complete
 * carries out the oldest one. Each piece is planned under the state's mutex, which moves the
 * virtual clock, and then read outside it. One buffer serves all requests, since its contents are
 * never handed out.
 */
#include "platform/sim/sim_queued_reader.h"

#include <algorithm>

namespace platform::sim {

namespace {
constexpr std::uint32_t kPieceBytes = 65536;
}

SimQueuedReader::SimQueuedReader(std::shared_ptr<SimState> state, std::size_t disk, std::uint32_t depth,
                                 std::uint32_t maxBytes)
    : state_(std::move(state)), disk_(disk), depth_(depth), buffer_(maxBytes) {}

bool SimQueuedReader::Submit(std::int64_t offset, std::uint32_t bytes) {
  if (queue_.size() >= depth_ || bytes == 0 || bytes > buffer_.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  queue_.push_back({offset, bytes});
  return true;
}

QueuedRead SimQueuedReader::Complete() {
  QueuedRead read;
  if (queue_.empty()) {
    read.Error = ERROR_INVALID_PARAMETER;
    return read;
  }
  const Pending pending = queue_.front();
  queue_.pop_front();
  std::uint64_t startMs = 0, endMs = 0;
  std::uint32_t done = 0;
  // A request of 163840 bytes becomes pieces of 65536, 65536 and 32768, each charged its own
  // latency and counted as a read. A failing piece fails the whole request.
  while (done < pending.bytes) {
    const std::uint32_t piece = std::min(kPieceBytes, pending.bytes - done);
    const std::int64_t offset = pending.offset + done;
    ReadPlan plan;
    {
      std::lock_guard lock(state_->mutex);
      if (done == 0) startMs = state_->clockMs;
      plan = state_->PlanDiskRead(disk_, offset, piece);
      endMs = state_->clockMs;
    }
    std::uint32_t got = 0;
    if (!ExecuteRead(plan, offset, std::span<std::uint8_t>(buffer_.data() + done, piece), got, ZeroFill::No)) {
      read.Error = GetLastError();
      break;
    }
    done += got;
    if (got < piece) break;  // the disk ends here
  }
  read.DeviceMicroseconds = (endMs - startMs) * 1000;
  if (read.Error == 0) {
    read.Ok = true;
    read.Bytes = done;
  }
  return read;
}

}  // namespace platform::sim
