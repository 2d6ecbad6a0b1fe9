#pragma once
// A buffer aligned for O_DIRECT transfers. It only grows, so a File that reads chunks
// of one size allocates once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace platform::linux_backend {

class AlignedBuffer {
 public:
  static constexpr std::size_t kAlignment = 4096;

  // Makes room for at least `size` bytes; false when memory is exhausted.
  [[nodiscard]] bool Reserve(std::size_t size) {
    if (size <= capacity_) return true;
    const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    void* p = std::aligned_alloc(kAlignment, rounded);
    if (p == nullptr) return false;
    data_.reset(static_cast<std::uint8_t*>(p));
    capacity_ = rounded;
    return true;
  }
  [[nodiscard]] std::span<std::uint8_t> Span(std::size_t size) { return {data_.get(), size}; }
  [[nodiscard]] std::size_t Capacity() const { return capacity_; }
  // Gives the memory up without freeing it, for a buffer the kernel may still write into.
  void Abandon() {
    (void)data_.release();
    capacity_ = 0;
  }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t capacity_ = 0;
};

}  // namespace platform::linux_backend
