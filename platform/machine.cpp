#include "platform/machine.h"

#include <time.h>

#include <cerrno>

namespace platform {

std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }
std::optional<std::uint32_t> File::QueueDepth() {
  DiskPerformance performance{};
  if (!QueryLayout(*this, IOCTL_DISK_PERFORMANCE, performance)) return std::nullopt;
  return performance.QueueDepth.get();
}

std::unique_ptr<QueuedReader> File::OpenQueuedReader(std::uint32_t, std::uint32_t) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return nullptr;
}

bool Machine::GetDiskFreeSpace(const std::string&, DiskClusterInfo&) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}

void Machine::PauseMicroseconds(std::uint32_t microseconds) {
  timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

std::vector<std::string> Machine::DefragmenterCommand(const std::string&) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return {};
}

std::string VolumePathOf(char letter) { return std::string("\\\\.\\") + letter + ":"; }

}  // namespace platform
