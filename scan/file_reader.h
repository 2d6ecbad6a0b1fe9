#pragma once
// Queued reads over File::ReadFile, for backends without a reader of their own (and for the
// precise scan, which reads one chunk at a time): each read is carried out when it is
// waited for and timed with the machine's tick, so the device time is whole milliseconds.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>

#include "platform/machine.h"

namespace scan {

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<std::uint8_t[], FreeDeleter>;
// A buffer fit for unbuffered device reads (4096-byte aligned); null when memory runs out.
[[nodiscard]] AlignedBytes AllocateAligned(std::size_t size);

class FileReader final : public platform::QueuedReader {
 public:
  // `file` must outlive the reader. Valid() tells whether its buffer could be made.
  FileReader(platform::Machine& machine, platform::File& file, std::uint32_t depth, std::uint32_t maxBytes);
  [[nodiscard]] bool Valid() const { return buffer_ != nullptr; }

  [[nodiscard]] bool Submit(std::int64_t offset, std::uint32_t bytes) override;
  [[nodiscard]] platform::QueuedRead Complete() override;
  [[nodiscard]] std::uint32_t Depth() const override { return depth_; }

 private:
  struct Pending {
    std::int64_t offset;
    std::uint32_t bytes;
  };
  platform::Machine& machine_;
  platform::File& file_;
  std::uint32_t depth_;
  std::uint32_t maxBytes_;
  AlignedBytes buffer_;
  std::deque<Pending> queue_;
};

}  // namespace scan
