/*
 * Reads typed values out of a parsed JSON tree while carrying the path of the current value, so a
 * failure thrown as DescriptionProblem names the exact spot. A caller descends with Member,
 * Optional or Elements, which hand out nodes with a longer path, and then converts a leaf with a
 * reader that checks type and range first. The readers ending in Or join both steps and use their
 * fallback when the key is absent. Unknown keys are noticed by ExpectObject alone, so it has to be
 * called for each object whose spelling matters.
 */
#include "platform/sim/json_reader.h"

#include <charconv>

namespace platform::sim {

namespace {

const char* KindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_float: return "a fractional number";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "a number";
    default: return "an unusable value";
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// An empty place adds no dot: Join("", "disks") gives "disks", and Join("disks[0]", "path") gives
// "disks[0].path".
std::string Join(std::string_view place, std::string_view key) {
  return place.empty() ? std::string(key) : std::string(place) + "." + std::string(key);
}

}  // namespace

std::string Printable(std::string_view text, std::size_t maxLength) {
  std::string out;
  for (char c : text) {
    // Tested before each character, so a text of exactly maxLength bytes comes out whole and only
    // a longer one is cut and gets the dots.
    if (out.size() >= maxLength) {
      out += "...";
      break;
    }
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20, turning
    // UTF-8 text into question marks.
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  return out;
}

void JsonNode::ExpectObject(std::initializer_list<std::string_view> known) const {
  if (!value_->is_object()) Fail(std::string("expected an object, found ") + KindName(*value_));
  for (const auto& item : value_->items()) {
    bool ok = item.key() == "comment";  // every object may carry a comment
    for (auto k : known) ok = ok || item.key() == k;
    // Thrown directly and not through Fail, so that the place names the offending key instead of
    // the object around it.
    if (!ok) throw DescriptionProblem(Join(place_, Printable(item.key())), "unknown key");
  }
}

// False for a node that is not an object, so Optional then finds nothing instead of failing. A key
// whose value is null counts as present and goes to the reader, which rejects it.
bool JsonNode::Has(std::string_view key) const { return value_->is_object() && value_->contains(key); }

JsonNode JsonNode::Member(std::string_view key) const {
  if (!Has(key)) Fail("missing key \"" + std::string(key) + "\"");
  // The child points into this node's JSON without sharing owned_, so a node made by Owning must
  // outlive its members.
  return JsonNode(value_->find(key).value(), Join(place_, key));
}

std::optional<JsonNode> JsonNode::Optional(std::string_view key) const {
  if (!Has(key)) return std::nullopt;
  return JsonNode(value_->find(key).value(), Join(place_, key));
}

std::vector<JsonNode> JsonNode::Elements() const {
  if (!value_->is_array()) Fail(std::string("expected an array, found ") + KindName(*value_));
  std::vector<JsonNode> out;
  out.reserve(value_->size());
  for (std::size_t i = 0; i < value_->size(); ++i) out.emplace_back((*value_)[i], place_ + "[" + std::to_string(i) + "]");
  return out;
}

std::uint64_t JsonNode::Unsigned(std::uint64_t max) const {
  std::uint64_t v = 0;
  if (value_->is_number_unsigned()) {
    v = value_->get<std::uint64_t>();
  } else if (value_->is_number_integer()) {
    // is_number_integer is true for both integer kinds. The parser stores non-negative integers as
    // unsigned, so parsed text gets here only with a minus sign.
    Fail("must not be negative");
  } else if (value_->is_string()) {
    const auto& s = value_->get_ref<const std::string&>();
    std::string_view text = s;
    int base = 10;
    // At least one digit must follow the prefix: "0x1A2B" reads as 6699, while a bare "0x" stays
    // decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      text.remove_prefix(2);
      base = 16;
    }
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v, base);
    // from_chars stops at the first character that is no digit, so ptr != end catches "42kB";
    // overflow shows in ec.
    if (text.empty() || ec != std::errc() || ptr != end) Fail("\"" + Printable(s) + "\" is not a whole number");
  } else {
    Fail(std::string("expected a whole number, found ") + KindName(*value_));
  }
  if (v > max) Fail(std::to_string(v) + " is above the largest allowed value " + std::to_string(max));
  return v;
}

std::int64_t JsonNode::Signed(std::int64_t min, std::int64_t max) const {
  std::int64_t v = 0;
  if (value_->is_number_integer() && !value_->is_number_unsigned()) {
    // Only negative values are read here; the rest go through Unsigned, which also brings
    // hexadecimal strings and its error messages.
    v = value_->get<std::int64_t>();
  } else if (value_->is_string() && !value_->get_ref<const std::string&>().empty() &&
             value_->get_ref<const std::string&>()[0] == '-') {
    const auto& s = value_->get_ref<const std::string&>();
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) Fail("\"" + Printable(s) + "\" is not a whole number");
  } else {
    const auto u = Unsigned();
    // Must come before the cast, which would turn 18446744073709551615 into -1 and could let it
    // pass the range test.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) Fail("the number is too large");
    v = static_cast<std::int64_t>(u);
  }
  if (v < min || v > max)
    Fail(std::to_string(v) + " is outside the allowed range " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

bool JsonNode::Bool() const {
  if (!value_->is_boolean()) Fail(std::string("expected true or false, found ") + KindName(*value_));
  return value_->get<bool>();
}

std::string JsonNode::String(std::size_t maxLength) const {
  if (!value_->is_string()) Fail(std::string("expected a string, found ") + KindName(*value_));
  const auto& s = value_->get_ref<const std::string&>();
  // The limit counts bytes, so a non-ASCII letter in UTF-8 uses up two or more.
  if (s.size() > maxLength) Fail("the text is longer than " + std::to_string(maxLength) + " characters");
  return s;
}

std::vector<std::uint8_t> JsonNode::Bytes(std::size_t maxSize) const {
  std::vector<std::uint8_t> out;
  if (value_->is_object()) {
    ExpectObject({"base64"});
    // A coarse cap on the text that leaves room for blanks: 512 bytes need 684 base64 characters
    // and 1040 are let through. The exact limit is tested on the decoded bytes at the end.
    const auto text = Member("base64").String(maxSize * 2 + 16);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
      if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
      const int d = Base64Digit(c);
      if (d < 0) Member("base64").Fail("not base64: the character \"" + Printable(std::string(1, c)) + "\"");
      // Six bits join per character and a byte leaves once eight are there. "TQ==" gives 19, then
      // 19 * 64 + 16 = 1232 with 12 bits; 1232 >> 4 is 77, and the four bits left over are
      // dropped.
      acc = (acc << 6) | static_cast<std::uint32_t>(d);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<std::uint8_t>(acc >> bits));
        acc &= (1u << bits) - 1;
      }
    }
  } else {
    const auto text = String(maxSize * 3 + 16);
    // -1 means that no first digit is waiting; 0 could not say so, being a digit itself.
    int high = -1;
    for (char c : text) {
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ':' || c == '-') continue;
      const int d = HexDigit(c);
      if (d < 0) Fail("not hexadecimal: the character \"" + Printable(std::string(1, c)) + "\"");
      if (high < 0) {
        high = d;
      } else {
        out.push_back(static_cast<std::uint8_t>(high * 16 + d));
        high = -1;
      }
    }
    if (high >= 0) Fail("odd number of hexadecimal digits");
  }
  if (out.size() > maxSize) Fail("more than " + std::to_string(maxSize) + " bytes");
  return out;
}

// The fallback is returned as given and is not held against max; the same goes for the other
// readers with defaults.
std::uint64_t JsonNode::UnsignedOr(std::string_view key, std::uint64_t fallback, std::uint64_t max) const {
  auto m = Optional(key);
  return m ? m->Unsigned(max) : fallback;
}

std::int64_t JsonNode::SignedOr(std::string_view key, std::int64_t fallback, std::int64_t min,
                                std::int64_t max) const {
  auto m = Optional(key);
  return m ? m->Signed(min, max) : fallback;
}

bool JsonNode::BoolOr(std::string_view key, bool fallback) const {
  auto m = Optional(key);
  return m ? m->Bool() : fallback;
}

std::string JsonNode::StringOr(std::string_view key, const std::string& fallback, std::size_t maxLength) const {
  auto m = Optional(key);
  return m ? m->String(maxLength) : fallback;
}

}  // namespace platform::sim
