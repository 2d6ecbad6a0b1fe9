#pragma once
// Small text rules of the inventory. Drives answer in bytes (INQUIRY and IDENTIFY fields,
// interface path pieces); the records hold UTF-8, so every byte a device supplies passes
// through DeviceText before it lands in a record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace device {

// ASCII upper-case; other bytes unchanged.
[[nodiscard]] std::string UpperAscii(std::string_view text);
// Removes the blanks (' ') at both ends.
[[nodiscard]] std::string TrimBlanks(std::string_view text);
// Removes the characters with codes up to 0x20 at both ends.
[[nodiscard]] std::string TrimControls(std::string_view text);
// The bytes of a fixed-width device field up to its first zero byte.
[[nodiscard]] std::string FieldText(const std::uint8_t* bytes, std::size_t length);
// Printable ASCII stays; every other byte becomes '?', so a record never holds control
// characters or bytes that are not UTF-8.
[[nodiscard]] std::string DeviceText(std::string_view text);

}  // namespace device
