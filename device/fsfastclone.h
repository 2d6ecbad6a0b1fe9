#pragma once
// The start-up check: the volume map needs the file-system control facility of the
// machine. When it is missing the user is told once; the program goes on either way.
#include <functional>
#include <string>

#include "platform/machine.h"

namespace device {

class TFsFastClone {
 public:
  // The facility name the machine is asked about.
  static constexpr const char* kFacility = "NtFsControlFile";
  static constexpr const char* kMissingMessage = "Module-Error [LOAD - FsFC Eng]";

  // Checks at once; inform receives the message when the facility is missing.
  TFsFastClone(platform::Machine& machine, const std::function<void(const std::string&)>& inform);

  [[nodiscard]] bool Present() const { return present_; }

 private:
  bool present_ = false;
};

}  // namespace device
