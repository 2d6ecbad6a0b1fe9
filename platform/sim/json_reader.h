#pragma once
// Typed reading of a JSON description that knows where it is: every problem is reported
// with its place (a JSON path such as disks[1].geometry.heads), and objects reject keys
// they do not know, so a misspelt key is an error instead of a silently ignored line.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::sim {

// A problem at a place of the description; the loader adds the file name.
struct DescriptionProblem : std::runtime_error {
  DescriptionProblem(std::string place, const std::string& problem)
      : std::runtime_error(problem), place(std::move(place)) {}
  std::string place;
};

class JsonNode {
 public:
  // Refers to a value that outlives the node.
  JsonNode(const nlohmann::json& value, std::string place) : value_(&value), place_(std::move(place)) {}
  // Holds its own value (a key read as a number, a rewritten text).
  static JsonNode Owning(nlohmann::json value, std::string place) {
    auto owned = std::make_shared<const nlohmann::json>(std::move(value));
    JsonNode node(*owned, std::move(place));
    node.owned_ = std::move(owned);
    return node;
  }

  [[nodiscard]] const nlohmann::json& Value() const { return *value_; }
  [[nodiscard]] const std::string& Place() const { return place_; }
  [[noreturn]] void Fail(const std::string& problem) const { throw DescriptionProblem(place_, problem); }

  // Objects: the node must be an object whose keys are all among `known`.
  void ExpectObject(std::initializer_list<std::string_view> known) const;
  [[nodiscard]] bool Has(std::string_view key) const;
  [[nodiscard]] JsonNode Member(std::string_view key) const;  // must exist
  [[nodiscard]] std::optional<JsonNode> Optional(std::string_view key) const;

  // Arrays.
  [[nodiscard]] std::vector<JsonNode> Elements() const;

  // Scalars. Integers may be written as JSON numbers or as strings ("0x1A2B", "42").
  [[nodiscard]] std::uint64_t Unsigned(std::uint64_t max = UINT64_MAX) const;
  [[nodiscard]] std::int64_t Signed(std::int64_t min, std::int64_t max) const;
  [[nodiscard]] bool Bool() const;
  [[nodiscard]] std::string String(std::size_t maxLength = 4096) const;
  // Bytes written as a hexadecimal string (blanks allowed) or {"base64": "..."}.
  [[nodiscard]] std::vector<std::uint8_t> Bytes(std::size_t maxSize) const;

  // Members with defaults.
  [[nodiscard]] std::uint64_t UnsignedOr(std::string_view key, std::uint64_t fallback,
                                         std::uint64_t max = UINT64_MAX) const;
  [[nodiscard]] std::int64_t SignedOr(std::string_view key, std::int64_t fallback, std::int64_t min,
                                      std::int64_t max) const;
  [[nodiscard]] bool BoolOr(std::string_view key, bool fallback) const;
  [[nodiscard]] std::string StringOr(std::string_view key, const std::string& fallback,
                                     std::size_t maxLength = 4096) const;

 private:
  const nlohmann::json* value_;
  std::shared_ptr<const nlohmann::json> owned_;
  std::string place_;
};

// A short, printable, one-line rendering of a JSON value or text for messages.
[[nodiscard]] std::string Printable(std::string_view text, std::size_t maxLength = 60);

}  // namespace platform::sim
