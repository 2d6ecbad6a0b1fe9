#pragma once
// The read-only descriptor handed to the caller for a device or volume the helper opened.
#include <string>

#include "platform/machine.h"
#include "platform/remote/helper_server.h"

namespace helper {

// A fresh read-only O_DIRECT descriptor of what `opened` (the Linux backend's handle of
// the checked `path`) refers to; invalid with the last error set when none can be made.
[[nodiscard]] platform::remote::PassedDescriptor OpenDeviceDescriptor(const std::string& path, platform::File& opened);

}  // namespace helper
