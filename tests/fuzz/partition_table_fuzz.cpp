// Fuzz target: the partition table reader on a disk whose first and last sectors are the
// input (MBR, extended boot records, GPT headers and entries as a hostile disk may hold
// them). The disk is 64 MiB; sectors the input does not cover read as zeros, and reads
// beyond the end are refused as the device would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/linux/partition_table.h"

namespace {

class FuzzDisk final : public platform::linux_backend::SectorSource {
 public:
  explicit FuzzDisk(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint32_t LogicalBlockSize() const override { return 512; }
  std::int64_t DeviceBytes() const override { return kBytes; }
  std::optional<std::vector<std::uint8_t>> Read(std::int64_t offset, std::size_t length) override {
    if (offset < 0 || offset + static_cast<std::int64_t>(length) > kBytes || ++reads_ > 256) return std::nullopt;
    std::vector<std::uint8_t> out(length, 0);
    // The input's first half is the disk's start, its second half the disk's end.
    const std::size_t half = data_.size() / 2;
    for (std::size_t i = 0; i < length; ++i) {
      const std::int64_t at = offset + static_cast<std::int64_t>(i);
      if (at < static_cast<std::int64_t>(half)) out[i] = data_[static_cast<std::size_t>(at)];
      const std::int64_t fromEnd = kBytes - at;
      if (fromEnd <= static_cast<std::int64_t>(data_.size() - half))
        out[i] = data_[data_.size() - static_cast<std::size_t>(fromEnd)];
    }
    return out;
  }

 private:
  static constexpr std::int64_t kBytes = 64ll << 20;
  std::span<const std::uint8_t> data_;
  int reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzDisk disk({data, size});
  const auto result = platform::linux_backend::ReadPartitionTable(disk);
  for (const auto& e : result.Layout.Entries) {
    volatile std::int64_t end = e.StartingOffset + e.PartitionLength;
    (void)end;
  }
  return 0;
}
