#pragma once
// The loop of drvprobe-fsreader: recognise the file system on `volumeFd`, say hello, then
// answer requests for pages of bits on `socket` until the owner closes it. Runs inside the
// reader's walls (fs_reader_sandbox.h); the answers' shapes are in fs_reader_protocol.h.
#include <cstdint>

namespace platform::linux_backend {

// The process's exit status: 0 when the owner hung up, 1 on a malformed request or a
// broken socket.
[[nodiscard]] int ServeVolumeBitmap(int volumeFd, int socket, std::uint64_t volumeBytes);

// Sends one failure packet (a reader that cannot start says why).
void SendReaderFailure(int socket, std::uint32_t error, const char* why);

}  // namespace platform::linux_backend
