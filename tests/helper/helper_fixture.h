#pragma once
// What the helper's end-to-end tests need: the built helper, and a small partitioned disk
// image attached as a loop device (undone in the destructor, also when a test fails).
#include <memory>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace helper_test {

[[nodiscard]] std::string HelperBinary();

// Why the end-to-end tests cannot run here, or nullopt when they can.
[[nodiscard]] std::optional<std::string> EndToEndUnavailable();

using testsupport::Shell;

// 16 MiB of patterned data with an MBR and one ext4 partition from 1 MiB on.
class PartitionedLoopDisk {
 public:
  explicit PartitionedLoopDisk(std::size_t megabytes = 16);
  ~PartitionedLoopDisk();
  PartitionedLoopDisk(const PartitionedLoopDisk&) = delete;
  PartitionedLoopDisk& operator=(const PartitionedLoopDisk&) = delete;

  [[nodiscard]] const std::string& Node() const;  // "/dev/loop3"
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::LoopDevice> loop_;
  std::string error_;
};

}  // namespace helper_test
