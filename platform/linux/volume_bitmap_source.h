#pragma once
// Which allocation bitmap a volume has, and where it is parsed. A file system's metadata
// comes from a medium and is hostile input: a program running as root never parses it in
// its own process. There the reader runs in a child forked for the volume that keeps
// only the volume's descriptor and one end of a socket pair, has given up root (user and
// group 65534, no supplementary groups, no new privileges) and answers requests for pages
// of bits. The parent checks every answer's sizes as it would check a medium's bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/allocation_bitmap.h"

namespace platform::linux_backend {

enum class MetadataIsolation {
  Auto,       // a child when running as root, this process otherwise
  InProcess,  // this process, whatever its rights
  Child,      // a child that has dropped whatever rights it had
};

// The bitmap of the file system on `volumeFd` (a read-only descriptor that reads need not
// align for; it is not closed). nullptr with the last error: ERROR_INVALID_FUNCTION when no
// reader knows the file system (btrfs, squashfs, iso9660, ...; `why` empty), the reader's
// error (ERROR_FILE_CORRUPT, ERROR_CRC, ...) with `why` when it is damaged or unreadable.
[[nodiscard]] std::unique_ptr<AllocationBitmap> OpenVolumeBitmap(int volumeFd, std::uint64_t volumeBytes,
                                                                 MetadataIsolation isolation, std::string& why);

// Largest page of bits one request to the child carries (64 KiB of bits, 524288 clusters).
constexpr std::uint32_t kBitmapPageBytes = 65536;

}  // namespace platform::linux_backend
