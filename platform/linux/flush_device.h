#pragma once
// Writes out what the kernel still holds for a block device and drops its buffers, so that
// nothing is lost when the device goes away.
#include <string>

namespace platform::linux_backend {

// 0, or the errno of the step that failed. A drive without a medium has nothing to flush.
[[nodiscard]] int FlushBlockDevice(const std::string& devNode);

}  // namespace platform::linux_backend
