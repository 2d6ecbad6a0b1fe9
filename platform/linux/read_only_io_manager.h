#pragma once
// A libext2fs I/O manager that only reads, by pread on a descriptor the caller keeps open.
// The library's own Unix managers call fsync on the descriptor when they open it, and
// fsync on a block device sends the drive a FLUSH CACHE even when nothing was written: a
// read-only look at a volume must not send the drive any command but reads. Writes are
// refused (EROFS); flushing does nothing.
#include <ext2fs/ext2fs.h>

namespace platform::linux_backend {

// The manager; its open takes the descriptor's number as the name (as unixfd_io_manager
// does). Closing the channel leaves the descriptor open.
[[nodiscard]] io_manager ReadOnlyIoManager();

}  // namespace platform::linux_backend
