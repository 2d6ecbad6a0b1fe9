/*
 * Serves one volume's bitmap over a socket, strictly one answer for each request. Opening the
 * bitmap decides the first packet, geometry or failure; after that the loop receives, decodes,
 * reads and sends. A page that cannot be read is reported and the loop goes on, while a malformed
 * request or a failed send ends it.
 */
#include "platform/linux/fs_reader_service.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/fs_reader_protocol.h"
#include "platform/linux/volume_bitmap_source.h"

namespace platform::linux_backend {

namespace {

// MSG_NOSIGNAL turns a vanished owner into an error return instead of a SIGPIPE that would end the
// process.
bool Send(int socket, const std::vector<std::uint8_t>& bytes) {
  for (;;) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(bytes.size());
  }
}

// One request; 0 when the owner has gone, -1 on an error, else its size (a packet larger
// than a request shows as one byte more).
ssize_t Receive(int socket, std::vector<std::uint8_t>& packet) {
  // Each call restores the full size, because the previous one shrank the vector to what had
  // arrived.
  packet.resize(kReaderRequestBytes + 1);
  for (;;) {
    const ssize_t n = ::recv(socket, packet.data(), packet.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n >= 0) packet.resize(static_cast<std::size_t>(n));
    return n;
  }
}

}  // namespace

void SendReaderFailure(int socket, std::uint32_t error, const char* why) {
  (void)Send(socket, EncodeReaderFailure(error, why));
}

int ServeVolumeBitmap(int volumeFd, int socket, std::uint64_t volumeBytes) {
  std::string why;
  const auto bitmap = OpenVolumeBitmap(volumeFd, volumeBytes, MetadataIsolation::InProcess, why);
  // Status 0 here means that the reason was delivered, not that the volume could be read.
  if (!bitmap) return Send(socket, EncodeReaderFailure(GetLastError(), why)) ? 0 : 1;
  if (!Send(socket, EncodeReaderHello(bitmap->Geometry()))) return 1;
  std::vector<std::uint8_t> request;
  std::vector<std::uint8_t> page;
  for (;;) {
    const ssize_t n = Receive(socket, request);
    if (n == 0) return 0;  // the owner closed the volume handle
    std::uint64_t first = 0;
    std::uint32_t bytes = 0;
    if (n < 0 || !DecodeReaderRequest(request, first, bytes)) return 1;
    // The decoder has capped `bytes` at kReaderPageBytes, so a request cannot force a larger
    // allocation.
    page.assign(bytes, 0);
    why.clear();
    const bool read = bitmap->Read(first, page, why);
    if (!Send(socket, read ? EncodeReaderPage(page) : EncodeReaderFailure(GetLastError(), why))) return 1;
  }
}

}  // namespace platform::linux_backend
