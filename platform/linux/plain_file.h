#pragma once
// A file or directory on a volume, opened read-only through its letter path.
#include "platform/linux/unique_fd.h"
#include "platform/machine.h"

namespace platform::linux_backend {

class PlainFile final : public File {
 public:
  explicit PlainFile(UniqueFd fd) : fd_(std::move(fd)) {}
  [[nodiscard]] bool SetFilePointer(std::int64_t offset) override;
  [[nodiscard]] bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) override;
  [[nodiscard]] bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     std::uint32_t& bytesReturned) override;

 private:
  UniqueFd fd_;
  std::int64_t position_ = 0;
};

}  // namespace platform::linux_backend
