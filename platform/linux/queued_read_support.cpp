/*
 * Checks reads before they are queued, times them as they complete and turns their results into
 * QueuedRead values. DeviceEnd and DeviceClock carry state from one call to the next: the last
 * known size and the latest completion time. Completions must therefore reach the clock in order.
 */
#include "platform/linux/queued_read_support.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

std::uint64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

bool AcceptRead(std::size_t queued, std::size_t depth, std::int64_t offset, std::uint32_t bytes,
                std::size_t bufferBytes) {
  if (queued < depth && offset >= 0 && offset % 512 == 0 && bytes != 0 && bytes % 512 == 0 && bytes <= bufferBytes)
    return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

std::uint32_t DiskRequestSlots(const std::string& sysBlockDir) {
  // The first attribute holding a number from 1 to 65536 wins; an absent or out-of-range one falls
  // through to the next.
  for (const char* name : {"/device/queue_depth", "/mq/0/nr_tags"}) {
    const auto text = ReadAttribute(sysBlockDir + name);
    if (!text) continue;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text->c_str(), &end, 10);
    if (end != text->c_str() && value >= 1 && value <= 65536) return static_cast<std::uint32_t>(value);
  }
  return 1;
}

DeviceEnd::DeviceEnd(int fd) : fd_(fd) {
  if (::ioctl(fd_, BLKGETSIZE64, &bytes_) != 0) bytes_ = 0;
}

// The offset must not be negative, since it is cast to unsigned. The size is asked again just for
// a read that crosses the known end; if that ioctl fails, the old size stands.
bool DeviceEnd::Beyond(std::int64_t offset, std::uint64_t bytes) {
  const auto end = static_cast<std::uint64_t>(offset) + bytes;
  if (end <= bytes_) return false;
  std::uint64_t now = 0;
  if (::ioctl(fd_, BLKGETSIZE64, &now) == 0) bytes_ = now;
  return end > bytes_;
}

// With reads submitted at 1,000,000 and 1,500,000 ns and completed at 3,000,000 and 3,500,000 ns,
// the first is charged 2000 microseconds and the second 500, counted from the first one's
// completion.
std::uint64_t DeviceClock::ChargeMicroseconds(std::uint64_t submittedNs, std::uint64_t completedNs) {
  const std::uint64_t started = std::max(submittedNs, lastCompletionNs_);
  lastCompletionNs_ = std::max(lastCompletionNs_, completedNs);
  return completedNs > started ? (completedNs - started) / 1000 : 0;
}

QueuedRead FinishedRead(std::uint32_t refused, std::int64_t result, std::uint32_t askedBytes, const DiskIdentity& disk) {
  QueuedRead read;
  if (refused != 0) {
    read.Error = refused;
  } else if (result < 0) {
    read.Error = ReadErrorOf(static_cast<int>(-result), disk);
  } else {
    read.Ok = true;
    read.Bytes = static_cast<std::uint32_t>(std::min<std::int64_t>(result, askedBytes));
  }
  return read;
}

}  // namespace platform::linux_backend
