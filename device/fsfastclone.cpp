/*
 * Asks the machine for the facility once, at construction, and keeps the answer.
 */
#include "device/fsfastclone.h"

namespace device {

TFsFastClone::TFsFastClone(platform::Machine& machine, const std::function<void(const std::string&)>& inform)
    : present_(machine.HasFacility(kFacility)) {
  if (!present_ && inform) inform(kMissingMessage);
}

}  // namespace device
