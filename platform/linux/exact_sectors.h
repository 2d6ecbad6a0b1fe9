#pragma once
// Exact, unbuffered reads of a few sectors of a disk: one O_DIRECT request per call, for
// exactly the logical blocks that cover the bytes asked for. No page cache, no read-ahead,
// no retry: on a failing disk every extra read is another chance of a command timeout and
// a link reset, so a caller that gets a read error stops there.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/aligned_buffer.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

// Where a partition table is read from: a disk, or in tests a prepared image in memory.
class SectorSource {
 public:
  virtual ~SectorSource() = default;
  [[nodiscard]] virtual std::uint32_t LogicalBlockSize() const = 0;
  [[nodiscard]] virtual std::int64_t DeviceBytes() const = 0;
  // `length` bytes at byte `offset`; nullopt when the read fails.
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> Read(std::int64_t offset, std::size_t length) = 0;
};

class ExactSectorReader final : public SectorSource {
 public:
  // Opens `devNode` (or a disk image file) read-only with O_DIRECT; Valid() is false (errno
  // set) when it cannot.
  explicit ExactSectorReader(const std::string& devNode);

  [[nodiscard]] bool Valid() const { return fd_.Valid(); }
  [[nodiscard]] std::uint32_t LogicalBlockSize() const override { return blockSize_; }
  [[nodiscard]] std::int64_t DeviceBytes() const override { return bytes_; }
  // How many read requests went to the device so far.
  [[nodiscard]] int RequestCount() const { return requests_; }

  // `length` bytes at byte `offset`, both within the device; nullopt (errno set) when the
  // read fails or falls outside the device.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> Read(std::int64_t offset, std::size_t length) override;

 private:
  UniqueFd fd_;
  std::uint32_t blockSize_ = 512;
  std::int64_t bytes_ = 0;
  AlignedBuffer buffer_;
  int requests_ = 0;
};

}  // namespace platform::linux_backend
