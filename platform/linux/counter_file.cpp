/*
 * Serves two control codes from what the constructor took out of the DeviceTarget: the device
 * number is computed once there, while the performance counters are read afresh for each request.
 * Both paths check the caller's buffer size before storing, and bytesReturned stays 0 when a
 * request fails.
 */
#include "platform/linux/counter_file.h"

#include "platform/errors.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

CounterFile::CounterFile(const DeviceTarget& target)
    : disk_(target.Disk), number_(StorageDeviceNumberOf(target)), counters_(target.StatDir, target.DeviceNumber) {}

bool CounterFile::SetFilePointer(std::int64_t) {
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

bool CounterFile::ReadFile(std::span<std::uint8_t>, std::uint32_t& bytesRead) {
  bytesRead = 0;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

bool CounterFile::DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t>, std::span<std::uint8_t> out,
                                  std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER) {
    if (out.size() < sizeof(StorageDeviceNumber)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    StoreStruct(out, number_);
    bytesReturned = sizeof(StorageDeviceNumber);
    return true;
  }
  if (code != IOCTL_DISK_PERFORMANCE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (out.size() < sizeof(DiskPerformance)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  const auto performance = counters_.Read();
  if (!performance) {
    // A failed read does not say why, so the disk's identity decides: a disk that has gone reports
    // not connected, one still present reports the request as unsupported.
    SetLastError(DiskIsGone(disk_) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_FUNCTION);
    return false;
  }
  StoreStruct(out, *performance);
  bytesReturned = sizeof(DiskPerformance);
  return true;
}

}  // namespace platform::linux_backend
