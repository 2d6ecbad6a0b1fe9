/*
 * Packs and unpacks the little-endian packets of the reader and the owner. Answers begin with a
 * flag byte and a four-byte error code; the flag chooses between the success layout and the
 * failure layout. The parsers start from an answer whose Kind is Garbage and return it at the
 * first mismatch, so Ok or Failed is set only after the checks have passed. A page answer does not
 * name its first cluster, so the owner must pair it with the request it sent.
 */
#include "platform/linux/fs_reader_protocol.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/little_endian.h"

namespace platform::linux_backend {

namespace {

// ok, error, total clusters, cluster size, cluster 0's offset
constexpr std::size_t kHelloFixed = 1 + 4 + 8 + 4 + 8;

// Callers name T explicitly, which fixes a field's width in the packet whatever the type of the
// argument.
template <typename T>
void PutLe(std::vector<std::uint8_t>& b, T v) {
  const std::size_t at = b.size();
  b.resize(at + sizeof(T));
  WriteLe<T>(b.data(), at, v);
}

// Text longer than `max` is cut, not refused. Both limits in use are far below 65536, so the
// length fits its 16-bit prefix.
void PutText(std::vector<std::uint8_t>& b, const std::string& text, std::size_t max) {
  const std::size_t n = std::min(text.size(), max);
  PutLe<std::uint16_t>(b, static_cast<std::uint16_t>(n));
  b.insert(b.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// A length-prefixed text that ends the packet; control characters become spaces so that a
// reader's words stay one line.
bool TextAt(std::span<const std::uint8_t> b, std::size_t at, std::size_t max, std::string& text) {
  // The position is compared first, so that the subtraction cannot wrap around.
  if (at > b.size() || b.size() - at < 2) return false;
  const std::size_t n = ReadLe<std::uint16_t>(b.data(), at);
  // The length must account for exactly the rest of the packet; trailing bytes make it malformed.
  if (n > max || b.size() - at - 2 != n) return false;
  text.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 2), b.end());
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return true;
}

// A failure packet: flag 0, a non-zero error, the reason.
template <typename Answer>
Answer ParseFailure(std::span<const std::uint8_t> b) {
  Answer a;
  // The text starts at 5, after the flag and the error code. An empty packet, which both parsers
  // send here, stops at the size test before b[0] is read.
  if (b.size() < 5 || b[0] != 0 || !TextAt(b, 5, kReaderMaxWhy, a.Why)) return a;
  const auto error = ReadLe<std::uint32_t>(b.data(), 1);
  a.Kind = ReaderAnswer::Failed;
  a.Error = error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
  return a;
}

// Whether a geometry can be true of a volume of `volumeBytes`.
bool Plausible(const VolumeGeometry& g, std::uint64_t volumeBytes) {
  const std::uint32_t c = g.BytesPerCluster;
  if (c < 512 || c > (1u << 26) || (c & (c - 1)) != 0) return false;
  if (g.TotalClusters == 0 || g.ClusterZeroOffset > volumeBytes) return false;
  // Dividing avoids the overflow that multiplying a huge cluster count could cause. A volume of
  // 1048576 bytes with cluster 0 at 4096 and 4096-byte clusters has room for 255 of them; a count
  // of 256 is refused.
  return g.TotalClusters <= (volumeBytes - g.ClusterZeroOffset) / c;
}

}  // namespace

// The order of the fields must match the fixed offsets in ParseReaderHello: error at 1, cluster
// count at 5, cluster size at 13, cluster 0's offset at 17, name length at 25.
std::vector<std::uint8_t> EncodeReaderHello(const VolumeGeometry& g) {
  std::vector<std::uint8_t> b;
  b.push_back(1);
  PutLe<std::uint32_t>(b, ERROR_SUCCESS);
  PutLe<std::uint64_t>(b, g.TotalClusters);
  PutLe<std::uint32_t>(b, g.BytesPerCluster);
  PutLe<std::uint64_t>(b, g.ClusterZeroOffset);
  PutText(b, g.FileSystem, kReaderMaxFsName);
  b.push_back(g.Ntfs ? 1 : 0);
  if (g.Ntfs) {
    // The structure goes out as its raw memory, so both programs must be built with the same
    // NtfsVolumeData layout.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&*g.Ntfs);
    b.insert(b.end(), p, p + sizeof(NtfsVolumeData));
  }
  return b;
}

std::vector<std::uint8_t> EncodeReaderPage(std::span<const std::uint8_t> bits) {
  std::vector<std::uint8_t> b;
  b.reserve(5 + bits.size());
  b.push_back(1);
  PutLe<std::uint32_t>(b, ERROR_SUCCESS);
  b.insert(b.end(), bits.begin(), bits.end());
  return b;
}

std::vector<std::uint8_t> EncodeReaderFailure(std::uint32_t error, const std::string& why) {
  std::vector<std::uint8_t> b;
  b.push_back(0);
  PutLe<std::uint32_t>(b, error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
  PutText(b, why, kReaderMaxWhy);
  return b;
}

std::vector<std::uint8_t> EncodeReaderRequest(std::uint64_t first, std::uint32_t bytes) {
  std::vector<std::uint8_t> b;
  PutLe<std::uint64_t>(b, first);
  PutLe<std::uint32_t>(b, bytes);
  return b;
}

// `first` and `bytes` are written before their values are checked, so after false they may hold
// refused values and must not be used.
bool DecodeReaderRequest(std::span<const std::uint8_t> packet, std::uint64_t& first, std::uint32_t& bytes) {
  if (packet.size() != kReaderRequestBytes) return false;
  first = ReadLe<std::uint64_t>(packet.data(), 0);
  bytes = ReadLe<std::uint32_t>(packet.data(), 8);
  return bytes <= kReaderPageBytes && first % 8 == 0;
}

ReaderHello ParseReaderHello(std::span<const std::uint8_t> b, std::uint64_t volumeBytes) {
  if (b.empty() || b[0] != 1) return ParseFailure<ReaderHello>(b);
  ReaderHello h;
  // The two extra bytes cover the name's length, so the fixed reads below stay inside the packet.
  if (b.size() < kHelloFixed + 2 || ReadLe<std::uint32_t>(b.data(), 1) != ERROR_SUCCESS) return h;
  VolumeGeometry g;
  g.TotalClusters = ReadLe<std::uint64_t>(b.data(), 5);
  g.BytesPerCluster = ReadLe<std::uint32_t>(b.data(), 13);
  g.ClusterZeroOffset = ReadLe<std::uint64_t>(b.data(), 17);
  const std::size_t nameLength = ReadLe<std::uint16_t>(b.data(), kHelloFixed);
  // A four-character name puts the flag at 25 + 2 + 4 = 31, and without NTFS data the packet must
  // then be exactly 32 bytes long.
  const std::size_t flagAt = kHelloFixed + 2 + nameLength;
  if (nameLength > kReaderMaxFsName || flagAt >= b.size()) return h;
  g.FileSystem.assign(b.begin() + static_cast<std::ptrdiff_t>(kHelloFixed + 2),
                      b.begin() + static_cast<std::ptrdiff_t>(flagAt));
  // Blanks, control characters and bytes above ASCII are refused whether char is signed or not. An
  // empty name passes.
  if (!std::all_of(g.FileSystem.begin(), g.FileSystem.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
    return h;
  const std::uint8_t hasNtfs = b[flagAt];
  if (hasNtfs > 1 || b.size() != flagAt + 1 + (hasNtfs ? sizeof(NtfsVolumeData) : 0)) return h;
  if (hasNtfs) g.Ntfs = LoadStruct<NtfsVolumeData>(b, flagAt + 1);
  if (!Plausible(g, volumeBytes)) return h;
  h.Kind = ReaderAnswer::Ok;
  h.Geometry = std::move(g);
  return h;
}

ReaderPage ParseReaderPage(std::span<const std::uint8_t> b, std::span<std::uint8_t> bits) {
  if (b.empty() || b[0] != 1) return ParseFailure<ReaderPage>(b);
  ReaderPage p;
  // The size must match the request exactly; a shorter or longer page is Garbage and leaves `bits`
  // untouched.
  if (b.size() != 5 + bits.size() || ReadLe<std::uint32_t>(b.data(), 1) != ERROR_SUCCESS) return p;
  if (!bits.empty()) std::memcpy(bits.data(), b.data() + 5, bits.size());
  p.Kind = ReaderAnswer::Ok;
  return p;
}

}  // namespace platform::linux_backend
