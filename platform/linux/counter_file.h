#pragma once
// A disk or volume opened without data access (CreateFile with access 0): the device node is
// not opened, so it needs no rights. It answers what is known without touching the device:
// the performance counters from the world-readable block statistics in sysfs, and the
// storage device number (how safe removal finds a drive's device). Reads and every other
// request are refused with ERROR_ACCESS_DENIED, as a handle without read access is.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/linux/device_file.h"
#include "platform/linux/disk_counters.h"
#include "platform/machine.h"

namespace platform::linux_backend {

class CounterFile final : public File {
 public:
  explicit CounterFile(const DeviceTarget& target);

  [[nodiscard]] bool SetFilePointer(std::int64_t offset) override;
  [[nodiscard]] bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) override;
  [[nodiscard]] bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     std::uint32_t& bytesReturned) override;

 private:
  DiskIdentity disk_;
  StorageDeviceNumber number_;
  DiskCounterReader counters_;
};

}  // namespace platform::linux_backend
