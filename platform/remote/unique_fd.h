#pragma once
// The remote backend uses the Linux backend's owned descriptor.
#include "platform/linux/unique_fd.h"

namespace platform::remote {
using UniqueFd = linux_backend::UniqueFd;
}
