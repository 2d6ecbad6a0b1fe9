#pragma once
// Which allocation bitmap a volume has, and where it is parsed. A file system's metadata
// comes from a medium and is hostile input: a program running as root never parses it in
// its own process. There the parsing runs in drvprobe-fsreader, a program of its own
// (a fresh address space, not a fork of a threaded process) started for the volume with
// only the volume's descriptor and one end of a socket pair. It gives up root, limits its
// memory and CPU time and allows itself only the system calls it needs before it reads
// the volume (fs_reader_sandbox.h), then answers requests for pages of bits. The owner
// waits a bounded time for every answer and checks it as it would check a medium's bytes
// (fs_reader_protocol.h).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/allocation_bitmap.h"

namespace platform::linux_backend {

enum class MetadataIsolation {
  Auto,       // drvprobe-fsreader when running as root, this process otherwise
  InProcess,  // this process, whatever its rights
  Child,      // drvprobe-fsreader, which drops whatever rights it was given
};

// The bitmap of the file system on `volumeFd` (a read-only descriptor that reads need not
// align for; it is not closed). nullptr with the last error: ERROR_INVALID_FUNCTION when no
// reader knows the file system (btrfs, squashfs, iso9660, ...; `why` empty), the reader's
// error (ERROR_FILE_CORRUPT, ERROR_CRC, ...) with `why` when it is damaged or unreadable.
[[nodiscard]] std::unique_ptr<AllocationBitmap> OpenVolumeBitmap(int volumeFd, std::uint64_t volumeBytes,
                                                                 MetadataIsolation isolation, std::string& why);

// Largest page of bits one request to the reader carries (64 KiB of bits, 524288 clusters).
constexpr std::uint32_t kBitmapPageBytes = 65536;

// How long the owner waits for each of the reader's answers: a failing disk may take long,
// but not forever.
constexpr int kReaderAnswerTimeoutMs = 120000;

// drvprobe-fsreader next to this program's own executable, else in the installed libexec
// directory (never found through PATH); empty when it is in neither place.
[[nodiscard]] std::string FsReaderProgram();

// The bitmap as the reader `program` answers it. nullptr with ERROR_IO_DEVICE and `why` when
// the reader ends, does not answer within `timeoutMs` or answers something malformed;
// with the reader's own error and reason when it cannot read the volume.
[[nodiscard]] std::unique_ptr<AllocationBitmap> OpenVolumeBitmapInReader(const std::string& program, int volumeFd,
                                                                         std::uint64_t volumeBytes, int timeoutMs,
                                                                         std::string& why);

}  // namespace platform::linux_backend
