#pragma once
// The packets between a volume's owner and drvprobe-fsreader, the program that parses the
// volume's file-system metadata without rights. One SOCK_SEQPACKET packet each way per
// step: the reader says hello (the geometry, or why it cannot read the volume), then
// answers one request for a page of bits at a time. The owner treats every answer as it
// treats a medium's bytes: a packet of the wrong shape or a geometry the volume cannot
// hold is Garbage, and the reader is not asked again.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/allocation_bitmap.h"

namespace platform::linux_backend {

constexpr std::uint32_t kReaderPageBytes = 65536;  // largest page of bits per request
constexpr std::size_t kReaderMaxWhy = 240;
constexpr std::size_t kReaderMaxFsName = 32;
constexpr std::size_t kReaderRequestBytes = 12;  // u64 first cluster, u32 byte count
constexpr std::size_t kReaderMaxHelloBytes = 64 + kReaderMaxWhy + sizeof(NtfsVolumeData);
constexpr std::size_t kReaderMaxAnswerBytes = 5 + kReaderPageBytes;

// The reader's side.
[[nodiscard]] std::vector<std::uint8_t> EncodeReaderHello(const VolumeGeometry& geometry);
[[nodiscard]] std::vector<std::uint8_t> EncodeReaderPage(std::span<const std::uint8_t> bits);
[[nodiscard]] std::vector<std::uint8_t> EncodeReaderFailure(std::uint32_t error, const std::string& why);
// False for a request of the wrong size, a page too large or a start not on a byte of bits.
[[nodiscard]] bool DecodeReaderRequest(std::span<const std::uint8_t> packet, std::uint64_t& first,
                                       std::uint32_t& bytes);

// The owner's side.
[[nodiscard]] std::vector<std::uint8_t> EncodeReaderRequest(std::uint64_t first, std::uint32_t bytes);

enum class ReaderAnswer {
  Ok,       // as asked
  Failed,   // the reader could not do it: Error and Why say why
  Garbage,  // not an answer: the reader is broken or hostile
};

struct ReaderHello {
  ReaderAnswer Kind = ReaderAnswer::Garbage;
  VolumeGeometry Geometry;  // Ok: checked against the volume's size
  std::uint32_t Error = 0;  // Failed: never ERROR_SUCCESS
  std::string Why;          // Failed: one line
};
[[nodiscard]] ReaderHello ParseReaderHello(std::span<const std::uint8_t> packet, std::uint64_t volumeBytes);

// An answer to a request for `bits.size()` bytes of bits; Ok fills `bits`.
struct ReaderPage {
  ReaderAnswer Kind = ReaderAnswer::Garbage;
  std::uint32_t Error = 0;
  std::string Why;
};
[[nodiscard]] ReaderPage ParseReaderPage(std::span<const std::uint8_t> packet, std::span<std::uint8_t> bits);

}  // namespace platform::linux_backend
