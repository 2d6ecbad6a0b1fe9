#pragma once
// Queued reads of a simulated disk: each read is carried out when it is waited for, as its
// 64 KiB pieces (every piece a read of the disk with its declared latency, bad sectors and
// counters, so a whole-block read takes as long on the virtual clock as the same bytes read
// chunk by chunk). The reader's buffers take the image's bytes; sectors beyond the image
// are left unwritten, as nobody looks at them.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/sim_state.h"

namespace platform::sim {

class SimQueuedReader final : public QueuedReader {
 public:
  SimQueuedReader(std::shared_ptr<SimState> state, std::size_t disk, std::uint32_t depth, std::uint32_t maxBytes);

  [[nodiscard]] bool Submit(std::int64_t offset, std::uint32_t bytes) override;
  [[nodiscard]] QueuedRead Complete() override;
  [[nodiscard]] std::uint32_t Depth() const override { return depth_; }

 private:
  struct Pending {
    std::int64_t offset;
    std::uint32_t bytes;
  };
  std::shared_ptr<SimState> state_;
  std::size_t disk_;
  std::uint32_t depth_;
  std::vector<std::uint8_t> buffer_;
  std::deque<Pending> queue_;
};

}  // namespace platform::sim
