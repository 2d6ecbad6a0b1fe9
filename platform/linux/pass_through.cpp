#include "platform/linux/pass_through.h"

#include "platform/errors.h"

namespace platform::linux_backend {

bool AnswerPassThrough(const PassThroughDevice&, std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t>,
                       std::uint32_t& returned) {
  returned = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}

}  // namespace platform::linux_backend
