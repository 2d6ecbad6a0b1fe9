#pragma once
// Sector reads on a descriptor the helper opened (read-only, O_DIRECT): pread at a byte
// offset into an aligned buffer, with failures classified as the engines expect.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/remote/unique_fd.h"

namespace platform::remote {

// The disk a descriptor reads from, as the helper named it.
struct DiskRef {
  std::string SysBlockDir;  // "/sys/block/sda"; empty when unknown
  std::uint64_t Dev = 0;
  bool Loop = false;
};
[[nodiscard]] bool IsSysBlockDir(const std::string& dir);

// The error code of the storage requests for an errno of a device read.
[[nodiscard]] std::uint32_t ReadErrorOf(int error, const DiskRef& disk);

class DescriptorReader {
 public:
  DescriptorReader(UniqueFd fd, DiskRef disk) : fd_(std::move(fd)), disk_(std::move(disk)) {}
  ~DescriptorReader() = default;
  DescriptorReader(const DescriptorReader&) = delete;
  DescriptorReader& operator=(const DescriptorReader&) = delete;

  // Reads buffer.size() bytes at `offset`; fewer only at the end of the device. False
  // with the last error set when the read fails (a partial read followed by a failure
  // fails as a whole: the caller re-reads the pieces it needs).
  [[nodiscard]] bool Read(std::int64_t offset, std::span<std::uint8_t> buffer, std::uint32_t& bytesRead);
  [[nodiscard]] int Fd() const { return fd_.Get(); }

 private:
  [[nodiscard]] std::uint8_t* Bounce(std::size_t size);
  UniqueFd fd_;
  DiskRef disk_;
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Free> bounce_;  // aligned, for callers' unaligned buffers
  std::size_t bounceSize_ = 0;
};

}  // namespace platform::remote
