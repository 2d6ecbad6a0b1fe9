#include "app/helper/device_descriptors.h"

#include "platform/errors.h"

namespace helper {

platform::remote::PassedDescriptor OpenDeviceDescriptor(const std::string&, platform::File&) {
  platform::SetLastError(platform::ERROR_NOT_SUPPORTED);
  return {};
}

}  // namespace helper
