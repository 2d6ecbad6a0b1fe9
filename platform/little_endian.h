#pragma once
// Little-endian field access for the byte layouts exchanged with drives and the machine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace platform {

template <typename T>
[[nodiscard]] inline T ReadLe(const void* base, std::size_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(base) + offset;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<T>(v);
}

template <typename T>
inline void WriteLe(void* base, std::size_t offset, T value) {
  auto* p = static_cast<std::uint8_t*>(base) + offset;
  auto v = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A little-endian integer stored as bytes, so packed layouts need no compiler packing.
template <typename T>
struct Le {
  std::uint8_t bytes[sizeof(T)]{};
  [[nodiscard]] T get() const { return ReadLe<T>(bytes, 0); }
  void set(T v) { WriteLe<T>(bytes, 0, v); }
  Le& operator=(T v) { set(v); return *this; }
  operator T() const { return get(); }  // NOLINT: reading a field should look like a field
};

using le16 = Le<std::uint16_t>;
using le32 = Le<std::uint32_t>;
using le64 = Le<std::uint64_t>;
using lei64 = Le<std::int64_t>;

// Copies a layout struct to or from a byte buffer (only the bytes both have).
template <typename T>
void StoreStruct(std::span<std::uint8_t> out, const T& v, std::size_t offset = 0) {
  if (offset >= out.size()) return;
  std::memcpy(out.data() + offset, &v, std::min(sizeof(T), out.size() - offset));
}
template <typename T>
[[nodiscard]] T LoadStruct(std::span<const std::uint8_t> in, std::size_t offset = 0) {
  T v{};
  if (offset < in.size()) std::memcpy(&v, in.data() + offset, std::min(sizeof(T), in.size() - offset));
  return v;
}

}  // namespace platform
