#pragma once
// The wire protocol between the programs (running as the user) and drvprobe-helper
// (running as root), over a stream socket pair.
//
// Every message is a 16-byte header followed by its payload:
//   magic u32 | version u16 | type u16 | payload length u32 | reserved u32 (zero)
// all little-endian. Payloads are sequences of little-endian integers, strings
// (u32 length + bytes, no NUL) and blobs (u32 length + bytes). Every request gets
// exactly one answer, in order. A reply to an Open request carries the opened device's
// descriptor as SCM_RIGHTS ancillary data; no other message carries descriptors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/remote/unique_fd.h"

namespace platform::remote {

constexpr std::uint32_t kMagic = 0x48505244;  // "DRPH" on the wire
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::uint32_t kMaxPayload = 1u << 20;  // 1 MiB; longer messages are refused
constexpr std::uint32_t kMaxText = 4096;         // paths, labels, directory names
constexpr std::uint32_t kMaxInterfaces = 256;    // entries of one enumeration answer
constexpr std::uint32_t kMaxEjectNames = 64;     // holders or mount points of one removal answer

enum class MessageType : std::uint16_t {
  Hello = 1,              // -> { }                        <- { u32 helper pid }
  Enumerate = 2,          // -> { u8 class }               <- { u8 ok, u32 error, u32 n, n × { str path, u32 devinst } }
  LogicalDrives = 3,      // -> { }                        <- { u32 mask }
  DriveType = 4,          // -> { u8 letter }              <- { u32 type }
  VolumeInformation = 5,  // -> { u8 letter }              <- { u8 ok, u32 error, str name, u32 serial, u32 maxlen, u32 flags, str fs }
  DiskFreeSpace = 6,      // -> { u8 letter }              <- { u8 ok, u32 error, u64 avail, u64 total, u64 free }
  WindowsDirectory = 7,   // -> { }                        <- { str }
  SystemDirectory = 8,    // -> { }                        <- { str }
  DriveIconIndex = 9,     // -> { u8 letter }              <- { i32 index }
  Open = 10,              // -> { str path }               <- { u8 ok, u32 error, u32 handle, u8 has descriptor,
                          //      u32 descriptor error, str disk sysfs dir, u64 disk dev, u8 loop,
                          //      str counters sysfs dir, u32 device number } + descriptor
  Control = 11,           // -> { u32 handle, u32 code, blob in, blob out }  <- { u8 ok, u32 error, u32 returned, blob out }
  Close = 12,             // -> { u32 handle }             <- { }
  GetParent = 13,         // -> { u32 devinst }            <- { u32 result, u32 parent }
  DevNodeStatus = 14,     // -> { u32 devinst }            <- { u32 result, u32 status, u32 problem }
  MountPoint = 15,        // -> { u8 letter }              <- { u8 ok, u32 error, str directory }
  Eject = 16,             // -> { u32 devinst }            <- { EjectResult (see WriteEjectResult) }
  Refused = 0x7FFF,       // <- { u32 error }: the request was malformed or unknown
};
constexpr std::uint16_t kReplyFlag = 0x8000;  // an answer has the request's type | kReplyFlag

[[nodiscard]] constexpr std::uint16_t ReplyTypeOf(MessageType request) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(request) | kReplyFlag);
}

struct Header {
  std::uint16_t Type = 0;
  std::uint32_t Length = 0;
};

enum class HeaderStatus { Ok, BadMagic, BadVersion, TooLong, BadReserved };

// Validates the fixed part of a message.
[[nodiscard]] HeaderStatus ParseHeader(std::span<const std::uint8_t, kHeaderSize> bytes, Header& header);
[[nodiscard]] std::vector<std::uint8_t> MakeHeader(std::uint16_t type, std::uint32_t length);

// Builds a payload.
class PayloadWriter {
 public:
  PayloadWriter& U8(std::uint8_t v);
  PayloadWriter& U16(std::uint16_t v);
  PayloadWriter& U32(std::uint32_t v);
  PayloadWriter& U64(std::uint64_t v);
  PayloadWriter& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  PayloadWriter& Text(const std::string& text);  // cut to kMaxText
  PayloadWriter& Blob(std::span<const std::uint8_t> bytes);
  [[nodiscard]] const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads a payload field by field. A field that runs past the end, a text that is too
// long or holds a NUL, fails the reader for good; Finish() also requires that every
// byte was consumed, so a message with trailing bytes is malformed as well.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] bool U8(std::uint8_t& v);
  [[nodiscard]] bool U32(std::uint32_t& v);
  [[nodiscard]] bool U64(std::uint64_t& v);
  [[nodiscard]] bool I32(std::int32_t& v);
  [[nodiscard]] bool Text(std::string& text);
  [[nodiscard]] bool Blob(std::vector<std::uint8_t>& bytes, std::uint32_t maxSize = kMaxPayload);
  [[nodiscard]] bool Finish() const { return ok_ && offset_ == bytes_.size(); }
  [[nodiscard]] bool Ok() const { return ok_; }

 private:
  [[nodiscard]] bool Take(std::size_t n, const std::uint8_t*& p);
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

struct Message {
  std::uint16_t Type = 0;
  std::vector<std::uint8_t> Payload;
  UniqueFd Descriptor;  // only on Open answers
};

enum class ReceiveStatus {
  Ok,
  Closed,     // the peer closed the socket between messages
  Truncated,  // the peer closed the socket inside a message
  BadHeader,  // wrong magic, version, reserved field or an oversized length
  IoError,
};

// Sends one message, with `descriptor` as SCM_RIGHTS when it is not -1.
[[nodiscard]] bool SendMessage(int socket, std::uint16_t type, std::span<const std::uint8_t> payload,
                               int descriptor = -1);
// Receives one message. Descriptors are kept only when `acceptDescriptor`; any other
// descriptor that arrives is closed at once.
[[nodiscard]] ReceiveStatus ReceiveMessage(int socket, Message& message, bool acceptDescriptor);

// A removal answer: u32 result, u32 veto type, str veto name, u32 n, n × str holder,
// u32 m, m × str unmounted mount point, str powered-off device. Lists longer than
// kMaxEjectNames are cut when written and refused when read.
void WriteEjectResult(PayloadWriter& w, const EjectResult& result);
[[nodiscard]] bool ReadEjectResult(PayloadReader& r, EjectResult& result);

// Drive letters travel as one byte 'A'..'Z'; roots and volume paths are made from it.
[[nodiscard]] std::optional<char> LetterOfRoot(const std::string& root);  // "X:\" or "x:\"
[[nodiscard]] bool IsDriveLetter(std::uint8_t letter);

}  // namespace platform::remote
