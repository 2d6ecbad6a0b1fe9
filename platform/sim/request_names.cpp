/*
 * Translates between the names a machine description uses and the numbers that requests and errors
 * carry, by searching small fixed tables from the front. Control codes can be looked up both ways,
 * errors by name only, and services are plain names without a number. An unknown name gives an
 * empty optional or false, whereas an unknown code still gets a text, so the name of a request can
 * always be compared with a failure rule.
 */
#include "platform/sim/request_names.h"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/errors.h"
#include "platform/layouts.h"

namespace platform::sim {

namespace {

// The length is written out and must grow with the list. Too small a number does not compile; too
// large a one leaves entries with an empty name and code 0, which a search for 0 would find.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 17> kControlCodes{{
    {"IOCTL_DISK_GET_DRIVE_GEOMETRY", IOCTL_DISK_GET_DRIVE_GEOMETRY},
    {"IOCTL_DISK_GET_PARTITION_INFO", IOCTL_DISK_GET_PARTITION_INFO},
    {"IOCTL_DISK_GET_DRIVE_LAYOUT", IOCTL_DISK_GET_DRIVE_LAYOUT},
    {"IOCTL_DISK_PERFORMANCE", IOCTL_DISK_PERFORMANCE},
    {"IOCTL_STORAGE_GET_MEDIA_TYPES", IOCTL_STORAGE_GET_MEDIA_TYPES},
    {"IOCTL_STORAGE_GET_DEVICE_NUMBER", IOCTL_STORAGE_GET_DEVICE_NUMBER},
    {"IOCTL_SCSI_PASS_THROUGH", IOCTL_SCSI_PASS_THROUGH},
    {"IOCTL_IDE_PASS_THROUGH", IOCTL_IDE_PASS_THROUGH},
    {"SMART_GET_VERSION", SMART_GET_VERSION},
    {"SMART_SEND_DRIVE_COMMAND", SMART_SEND_DRIVE_COMMAND},
    {"SMART_RCV_DRIVE_DATA", SMART_RCV_DRIVE_DATA},
    {"FSCTL_IS_VOLUME_MOUNTED", FSCTL_IS_VOLUME_MOUNTED},
    {"FSCTL_GET_NTFS_VOLUME_DATA", FSCTL_GET_NTFS_VOLUME_DATA},
    {"FSCTL_GET_VOLUME_BITMAP", FSCTL_GET_VOLUME_BITMAP},
    {"FSCTL_GET_RETRIEVAL_POINTERS", FSCTL_GET_RETRIEVAL_POINTERS},
    {"FSCTL_MOVE_FILE", FSCTL_MOVE_FILE},
    {"IOCTL_VOLUME_GET_ADDRESS_MAP", IOCTL_VOLUME_GET_ADDRESS_MAP},
}};

// Callers pass these as literal text, such as "ReadFile" when a read looks for a failure rule, so
// the spelling must agree exactly.
constexpr std::array<std::string_view, 7> kServices{
    "CreateFile", "ReadFile", "GetVolumeInformation", "GetDiskFreeSpaceEx",
    "ListDirectory", "EnumerateDeviceInterfaces", "SetFilePointer",
};

// ERROR_SUCCESS is a valid name with the value 0, so test whether the result of ErrorByName is
// present, not whether it is non-zero.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 22> kErrors{{
    {"ERROR_SUCCESS", ERROR_SUCCESS},
    {"ERROR_INVALID_FUNCTION", ERROR_INVALID_FUNCTION},
    {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
    {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND},
    {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE},
    {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
    {"ERROR_NOT_READY", ERROR_NOT_READY},
    {"ERROR_CRC", ERROR_CRC},
    {"ERROR_SECTOR_NOT_FOUND", ERROR_SECTOR_NOT_FOUND},
    {"ERROR_READ_FAULT", ERROR_READ_FAULT},
    {"ERROR_GEN_FAILURE", ERROR_GEN_FAILURE},
    {"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
    {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
    {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER},
    {"ERROR_NO_MORE_FILES", ERROR_NO_MORE_FILES},
    {"ERROR_MORE_DATA", ERROR_MORE_DATA},
    {"ERROR_IO_DEVICE", ERROR_IO_DEVICE},
    {"ERROR_DEVICE_NOT_CONNECTED", ERROR_DEVICE_NOT_CONNECTED},
    {"ERROR_DEVICE_REMOVED", ERROR_DEVICE_REMOVED},
    {"ERROR_HANDLE_EOF", kErrorHandleEof},
    {"ERROR_UNRECOGNIZED_VOLUME", ERROR_UNRECOGNIZED_VOLUME},
}};

}  // namespace

std::string ControlCodeName(std::uint32_t code) {
  for (const auto& [name, value] : kControlCodes)
    if (value == code) return std::string(name);
  // The longest text is "0xFFFFFFFF", which takes 11 of the 16 bytes with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", code);
  return text;
}

// Matches exactly, including case. The "0x..." form that ControlCodeName produces for unnamed
// codes is not read back here.
std::optional<std::uint32_t> ControlCodeByName(std::string_view name) {
  for (const auto& [n, value] : kControlCodes)
    if (n == name) return value;
  return std::nullopt;
}

bool IsServiceName(std::string_view name) {
  for (auto s : kServices)
    if (s == name) return true;
  return false;
}

std::optional<std::uint32_t> ErrorByName(std::string_view name) {
  for (const auto& [n, value] : kErrors)
    if (n == name) return value;
  return std::nullopt;
}

}  // namespace platform::sim
