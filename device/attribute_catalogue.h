#pragma once
// The S.M.A.R.T. attribute catalogue: a display name for each known attribute id. An id
// without a row is "UNKNOWN ID", and the S.M.A.R.T. view leaves such attributes out, so the
// table also decides which attributes the user sees.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace device {

struct AttributeCatalogueRow {
  std::string_view Key;   // "0x" and the id as two upper-case hexadecimal digits
  std::string_view Name;
};

extern const std::array<AttributeCatalogueRow, 46> kAttributeCatalogue;

constexpr std::string_view kUnknownAttributeName = "UNKNOWN ID";

// The name of the first row whose key equals idText exactly (case-sensitive), else "UNKNOWN ID".
[[nodiscard]] std::string_view LookUpAttributeName(std::string_view idText);

// The key text of an attribute id: "0x" followed by two upper-case hexadecimal digits.
[[nodiscard]] std::string AttributeKey(std::uint8_t id);

}  // namespace device
