#pragma once
// Names of the requests and error codes as a machine description writes them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sim {

// "IOCTL_DISK_GET_DRIVE_GEOMETRY" for its code; "0x1234" for a code without a name.
[[nodiscard]] std::string ControlCodeName(std::uint32_t code);
[[nodiscard]] std::optional<std::uint32_t> ControlCodeByName(std::string_view name);

// The services that are not control codes and can be declared to fail.
[[nodiscard]] bool IsServiceName(std::string_view name);

[[nodiscard]] std::optional<std::uint32_t> ErrorByName(std::string_view name);

// Error numbers this backend uses that the engines do not compare against.
constexpr std::uint32_t kErrorHandleEof = 38;

}  // namespace platform::sim
