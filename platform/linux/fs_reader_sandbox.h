#pragma once
// The walls drvprobe-fsreader puts up around itself before it reads a byte of metadata:
// resource limits (address space, CPU time, no files, no core), no rights (user and group
// 65534 and no supplementary groups when it started as root; no new privileges ever; not
// dumpable, set after the user change that would reset it), then a seccomp allow-list of
// the few system calls parsing and answering need. Any other call kills the process
// (SIGSYS), so a parser bug cannot open a file, a socket, or another program.
#include <string>

namespace platform::linux_backend {

// Bounds of the reader. The address space is what the largest bitmap a reader keeps
// (ext's, one bit per block of a 16 TiB volume of 4 KiB blocks: 512 MiB) needs with room
// for the libraries; CPU time bounds a parser that loops on a crafted volume.
constexpr unsigned long long kReaderAddressSpaceBytes = 1536ull << 20;
constexpr unsigned long long kReaderCpuSeconds = 300;

// A build with the address or thread sanitizer: its runtime reserves terabytes of shadow
// memory up front (no address-space limit is possible) and makes a few system calls of its
// own inside the walls (a pipe, writes to it), which the allow-list then adds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kReaderUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kReaderUnderSanitizer = true;
#else
constexpr bool kReaderUnderSanitizer = false;
#endif
#else
constexpr bool kReaderUnderSanitizer = false;
#endif

// False with `why` when a wall could not be put up; the reader must then not go on.
[[nodiscard]] bool EnterReaderSandbox(std::string& why);

}  // namespace platform::linux_backend
