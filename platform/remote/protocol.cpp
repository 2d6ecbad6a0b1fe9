/*
 * Turns messages into bytes and back, and moves them over a stream socket. A sender builds a
 * payload with PayloadWriter and hands it to SendMessage, which puts a header in front;
 * ReceiveMessage checks that header before it reads the payload, which PayloadReader then takes
 * apart in the same field order. The stream has no message boundaries of its own, so both sides
 * depend on the header's length and on reading exactly that many bytes. Limits are applied on both
 * sides: the writer cuts texts and name lists, and the reader rejects longer ones.
 */
#include "platform/remote/protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/little_endian.h"

namespace platform::remote {

// The header argument is filled only when all checks pass. The length is checked here because
// ReceiveMessage allocates that many bytes; the type is passed on unchecked.
HeaderStatus ParseHeader(std::span<const std::uint8_t, kHeaderSize> bytes, Header& header) {
  if (ReadLe<std::uint32_t>(bytes.data(), 0) != kMagic) return HeaderStatus::BadMagic;
  if (ReadLe<std::uint16_t>(bytes.data(), 4) != kVersion) return HeaderStatus::BadVersion;
  const auto length = ReadLe<std::uint32_t>(bytes.data(), 8);
  if (length > kMaxPayload) return HeaderStatus::TooLong;
  if (ReadLe<std::uint32_t>(bytes.data(), 12) != 0) return HeaderStatus::BadReserved;
  header.Type = ReadLe<std::uint16_t>(bytes.data(), 6);
  header.Length = length;
  return HeaderStatus::Ok;
}

// Bytes 12 to 15 keep the zeros of the initial fill, which ParseHeader insists on. A length of 300
// is stored at offset 8 as 2C 01 00 00.
std::vector<std::uint8_t> MakeHeader(std::uint16_t type, std::uint32_t length) {
  std::vector<std::uint8_t> bytes(kHeaderSize, 0);
  WriteLe<std::uint32_t>(bytes.data(), 0, kMagic);
  WriteLe<std::uint16_t>(bytes.data(), 4, kVersion);
  WriteLe<std::uint16_t>(bytes.data(), 6, type);
  WriteLe<std::uint32_t>(bytes.data(), 8, length);
  return bytes;
}

PayloadWriter& PayloadWriter::U8(std::uint8_t v) {
  bytes_.push_back(v);
  return *this;
}
PayloadWriter& PayloadWriter::U16(std::uint16_t v) {
  const auto at = bytes_.size();
  bytes_.resize(at + 2);
  WriteLe<std::uint16_t>(bytes_.data(), at, v);
  return *this;
}
PayloadWriter& PayloadWriter::U32(std::uint32_t v) {
  const auto at = bytes_.size();
  bytes_.resize(at + 4);
  WriteLe<std::uint32_t>(bytes_.data(), at, v);
  return *this;
}
PayloadWriter& PayloadWriter::U64(std::uint64_t v) {
  const auto at = bytes_.size();
  bytes_.resize(at + 8);
  WriteLe<std::uint64_t>(bytes_.data(), at, v);
  return *this;
}
PayloadWriter& PayloadWriter::Text(const std::string& text) {
  // Stops at the first NUL or at kMaxText, because PayloadReader::Text rejects both a NUL and a
  // longer text. 5000 characters without a NUL become 4096, and "ab", NUL, "cd" becomes "ab".
  std::string cut = text.substr(0, std::min<std::size_t>(text.find('\0'), kMaxText));
  U32(static_cast<std::uint32_t>(cut.size()));
  bytes_.insert(bytes_.end(), cut.begin(), cut.end());
  return *this;
}
// Blobs are not cut; if one makes the payload larger than kMaxPayload, SendMessage refuses the
// message.
PayloadWriter& PayloadWriter::Blob(std::span<const std::uint8_t> bytes) {
  U32(static_cast<std::uint32_t>(bytes.size()));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

bool PayloadReader::Take(std::size_t n, const std::uint8_t*& p) {
  // Compares with the bytes left instead of adding n to the offset, so a huge n cannot overflow.
  // With 10 bytes and offset 7, a U32 fails because 3 < 4, and a U8 after it fails too, although a
  // byte is there.
  if (!ok_ || bytes_.size() - offset_ < n) {
    ok_ = false;
    return false;
  }
  p = bytes_.data() + offset_;
  offset_ += n;
  return true;
}
bool PayloadReader::U8(std::uint8_t& v) {
  const std::uint8_t* p = nullptr;
  if (!Take(1, p)) return false;
  v = *p;
  return true;
}
bool PayloadReader::U32(std::uint32_t& v) {
  const std::uint8_t* p = nullptr;
  if (!Take(4, p)) return false;
  v = ReadLe<std::uint32_t>(p, 0);
  return true;
}
bool PayloadReader::U64(std::uint64_t& v) {
  const std::uint8_t* p = nullptr;
  if (!Take(8, p)) return false;
  v = ReadLe<std::uint64_t>(p, 0);
  return true;
}
bool PayloadReader::I32(std::int32_t& v) {
  std::uint32_t u = 0;
  if (!U32(u)) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}
bool PayloadReader::Text(std::string& text) {
  std::uint32_t n = 0;
  const std::uint8_t* p = nullptr;
  if (!U32(n)) return false;
  // The reader has to be failed by hand below, since a text that is too long or holds a NUL does
  // not make Take fail. The output text is left untouched.
  if (n > kMaxText || !Take(n, p) || std::memchr(p, 0, n) != nullptr) {
    ok_ = false;
    return false;
  }
  text.assign(reinterpret_cast<const char*>(p), n);
  return true;
}
bool PayloadReader::Blob(std::vector<std::uint8_t>& bytes, std::uint32_t maxSize) {
  std::uint32_t n = 0;
  const std::uint8_t* p = nullptr;
  if (!U32(n)) return false;
  if (n > maxSize || !Take(n, p)) {
    ok_ = false;
    return false;
  }
  bytes.assign(p, p + n);
  return true;
}

bool SendMessage(int socket, std::uint16_t type, std::span<const std::uint8_t> payload, int descriptor) {
  // Refused before any byte is written, so the stream is still at a message boundary.
  if (payload.size() > kMaxPayload) return false;
  auto header = MakeHeader(type, static_cast<std::uint32_t>(payload.size()));
  iovec parts[2] = {{header.data(), header.size()},
                    {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = parts;
  // An empty payload leaves out the second part, so only the header is sent.
  msg.msg_iovlen = payload.empty() ? 1 : 2;
  if (descriptor >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
  }
  std::size_t total = header.size() + payload.size();
  std::size_t sent = 0;
  while (sent < total) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
    if (sent == total) break;
    // The descriptor went with the first bytes; send the rest without it.
    msg.msg_control = nullptr;
    msg.msg_controllen = 0;
    std::size_t skip = static_cast<std::size_t>(n);
    // Drops the parts that went out whole, then moves into the next one. With a 16-byte header, a
    // 100-byte payload and 20 bytes sent, the header goes and the payload part starts 4 bytes in
    // with 96 left. Bytes remain to be sent here, so a part is left after the loop.
    while (msg.msg_iovlen > 0 && skip >= msg.msg_iov[0].iov_len) {
      skip -= msg.msg_iov[0].iov_len;
      ++msg.msg_iov;
      --msg.msg_iovlen;
    }
    msg.msg_iov[0].iov_base = static_cast<std::uint8_t*>(msg.msg_iov[0].iov_base) + skip;
    msg.msg_iov[0].iov_len -= skip;
  }
  return true;
}

namespace {

// Closes every descriptor of a control message, keeping the first one in `kept` if asked.
void TakeDescriptors(msghdr& msg, UniqueFd* kept) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The length includes the control header, so that is taken off first: 8 bytes of data are two
    // 4-byte descriptors.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      // Received descriptors are already open in this process, so those not kept must be closed or
      // they would leak.
      if (kept != nullptr && !kept->Valid()) {
        *kept = UniqueFd(fd);
      } else {
        ::close(fd);
      }
    }
  }
}

// Reads exactly `size` bytes; 0 = all read, 1 = closed before the first byte,
// 2 = closed after some bytes, 3 = error.
int ReadExactly(int socket, std::uint8_t* data, std::size_t size, UniqueFd* descriptor, bool acceptDescriptor) {
  std::size_t got = 0;
  while (got < size) {
    // Asks for no more than is missing, so the start of the next message stays in the socket.
    iovec part{data + got, size - got};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // The flag makes received descriptors close-on-exec from the moment they exist, so a program
    // started by another thread cannot inherit them.
    const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 3;
    }
    TakeDescriptors(msg, acceptDescriptor ? descriptor : nullptr);
    if (n == 0) return got == 0 ? 1 : 2;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

ReceiveStatus ReceiveMessage(int socket, Message& message, bool acceptDescriptor) {
  message = Message{};
  std::uint8_t head[kHeaderSize];
  switch (ReadExactly(socket, head, kHeaderSize, &message.Descriptor, acceptDescriptor)) {
    case 0: break;
    case 1: return ReceiveStatus::Closed;
    case 2: return ReceiveStatus::Truncated;
    default: return ReceiveStatus::IoError;
  }
  Header header;
  // The payload of a rejected header is not read, so the caller cannot go on with this stream.
  if (ParseHeader(std::span<const std::uint8_t, kHeaderSize>(head, kHeaderSize), header) != HeaderStatus::Ok) {
    message.Descriptor.Reset();
    return ReceiveStatus::BadHeader;
  }
  message.Type = header.Type;
  message.Payload.resize(header.Length);
  if (header.Length > 0) {
    switch (ReadExactly(socket, message.Payload.data(), header.Length, &message.Descriptor, acceptDescriptor)) {
      case 0: break;
      // Closing before the first payload byte is still inside a message, because the header has
      // already arrived.
      case 1:
      case 2: message.Descriptor.Reset(); return ReceiveStatus::Truncated;
      default: message.Descriptor.Reset(); return ReceiveStatus::IoError;
    }
  }
  return ReceiveStatus::Ok;
}

// Accepts exactly three characters and folds the letter to upper case: "c:\" gives 'C', while "C:"
// and "C:\x" give nullopt.
std::optional<char> LetterOfRoot(const std::string& root) {
  if (root.size() != 3 || root[1] != ':' || root[2] != '\\') return std::nullopt;
  char c = root[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

// Lower case is refused here, unlike in LetterOfRoot, which folds it before a letter is sent.
bool IsDriveLetter(std::uint8_t letter) { return letter >= 'A' && letter <= 'Z'; }

namespace {

void WriteNames(PayloadWriter& w, const std::vector<std::string>& names) {
  // The count written is the cut one, so it matches the names that follow.
  const auto n = std::min<std::size_t>(names.size(), kMaxEjectNames);
  w.U32(static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) w.Text(names[i]);
}

bool ReadNames(PayloadReader& r, std::vector<std::string>& names) {
  std::uint32_t n = 0;
  // Checked before the resize, so an absurd count allocates nothing. This does not fail the reader
  // itself, so the return value has to be checked.
  if (!r.U32(n) || n > kMaxEjectNames) return false;
  names.resize(n);
  for (auto& name : names)
    if (!r.Text(name)) return false;
  return true;
}

}  // namespace

// The field order must stay the same as in ReadEjectResult, as nothing in the payload labels the
// fields.
void WriteEjectResult(PayloadWriter& w, const EjectResult& result) {
  w.U32(result.Result).U32(result.VetoType).Text(result.VetoName);
  WriteNames(w, result.Holders);
  WriteNames(w, result.Unmounted);
  w.Text(result.PoweredOff);
  WriteNames(w, result.StillMounted);
}

bool ReadEjectResult(PayloadReader& r, EjectResult& result) {
  std::uint32_t code = 0;
  // Filled separately and moved out at the end, so a failed read leaves the caller's result as it
  // was. Trailing bytes are not checked here; that takes a call to Finish.
  EjectResult got;
  if (!r.U32(code) || !r.U32(got.VetoType) || !r.Text(got.VetoName) || !ReadNames(r, got.Holders) ||
      !ReadNames(r, got.Unmounted) || !r.Text(got.PoweredOff) || !ReadNames(r, got.StillMounted))
    return false;
  got.Result = static_cast<ConfigRet>(code);
  result = std::move(got);
  return true;
}

}  // namespace platform::remote
