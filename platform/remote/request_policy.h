#pragma once
// What the helper forwards on a device handle: read-only control codes only, a SCSI
// pass-through only when it carries an INQUIRY, and ATA commands only when the ATA
// command policy allows them. Everything else is refused with ERROR_ACCESS_DENIED.
#include <cstdint>
#include <span>

namespace platform::remote {

// ERROR_SUCCESS when the request may be forwarded, else the error to answer with.
[[nodiscard]] std::uint32_t CheckControlRequest(std::uint32_t code, std::span<const std::uint8_t> in);

}  // namespace platform::remote
