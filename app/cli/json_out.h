#pragma once
// JSON of the inventory records for drvprobe-cli, with the field names and order of the
// records themselves (nested records as objects).
#include <nlohmann/json.hpp>

#include "device/system_drives.h"

namespace cli {

using Json = nlohmann::ordered_json;

[[nodiscard]] Json ToJson(const device::_Geometry& geometry);
[[nodiscard]] Json ToJson(const device::_MediaGeometry& media);
[[nodiscard]] Json ToJson(const device::_Infomation& info);
[[nodiscard]] Json ToJson(const device::_DRIVES_INFO& record);
// RemovableLetters, FixedLetters, FloppyLetters and Drives.
[[nodiscard]] Json ToJson(const device::T_SystemDrives& drives);

// Pretty text of a document; bytes that are not UTF-8 are replaced, never fatal.
[[nodiscard]] std::string JsonText(const Json& document);

}  // namespace cli
