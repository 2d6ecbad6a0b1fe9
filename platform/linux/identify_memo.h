#pragma once
// The IDENTIFY answers a drive has given to this process. A drive's IDENTIFY block does not
// change while it stays attached, and a failing drive should be asked once, not once per
// field a window shows: every later IDENTIFY of the same attached device is answered from
// here. A device is the same while its sysfs entry, device number and disk sequence number
// (a fresh one each time a medium or device appears) stay the same.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "platform/layouts.h"

namespace platform::linux_backend {

struct IdentifyAnswer {
  std::array<std::uint8_t, 512> Block{};
  std::optional<IdeRegs> Registers;  // as the transport returned them
};

class IdentifyMemo {
 public:
  // The process's memo (the programs and the helper each have one).
  static IdentifyMemo& Instance();

  // A key naming the attached device, or nullopt where the kernel gives no disk sequence
  // number (nothing is then remembered).
  [[nodiscard]] static std::optional<std::string> KeyOf(const std::string& sysBlockDir, dev_t dev);

  [[nodiscard]] std::optional<IdentifyAnswer> Find(const std::string& key, std::uint8_t command) const;
  void Keep(const std::string& key, std::uint8_t command, const IdentifyAnswer& answer);

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::uint8_t>, IdentifyAnswer> answers_;
};

}  // namespace platform::linux_backend
