/*
 * Supplies libext2fs with a table of callbacks that serve block reads from a descriptor the caller
 * has already opened. Open parses the descriptor number and allocates a Channel, which the library
 * then passes back through the io_channel inside it. Reads find the descriptor through
 * private_data, and the last Close frees the Channel.
 */
#include "platform/linux/read_only_io_manager.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace platform::linux_backend {

namespace {

struct Channel {
  struct_io_channel io{};
  int fd = -1;
  char name[16] = {};
};

Channel* Of(io_channel channel) { return static_cast<Channel*>(channel->private_data); }

errcode_t Open(const char* name, int flags, io_channel* channel) {
  if (name == nullptr || channel == nullptr) return EXT2_ET_BAD_DEVICE_NAME;
  if ((flags & IO_FLAG_RW) != 0) return EROFS;
  const std::string_view text(name);
  int fd = -1;
  // The whole name must be a number: "7" selects descriptor 7, while "7a", "-1" and an empty name
  // are refused. At most 15 characters are accepted, which leaves a terminating zero in the
  // 16-byte name array.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (ec != std::errc() || end != text.data() + text.size() || fd < 0 || text.size() >= sizeof(Channel::name))
    return EXT2_ET_BAD_DEVICE_NAME;
  auto c = std::make_unique<Channel>();
  c->fd = fd;
  std::memcpy(c->name, text.data(), text.size());
  c->io.magic = EXT2_ET_MAGIC_IO_CHANNEL;
  c->io.manager = ReadOnlyIoManager();
  // The name points into the Channel itself, so both have the same lifetime.
  c->io.name = c->name;
  c->io.block_size = 1024;
  c->io.refcount = 1;
  // This pointer leads from the library's handle back to the allocation that Close must free.
  c->io.private_data = c.get();
  *channel = &c.release()->io;
  return 0;
}

errcode_t Close(io_channel channel) {
  // Open starts the count at 1; while other references remain, the Channel must stay alive.
  if (--channel->refcount > 0) return 0;
  std::unique_ptr<Channel> owned(Of(channel));  // the descriptor stays the caller's
  return 0;
}

errcode_t SetBlockSize(io_channel channel, int size) {
  if (size <= 0) return EXT2_ET_INVALID_ARGUMENT;
  channel->block_size = size;
  return 0;
}

// `count` blocks, or -count bytes when negative (the library's convention).
errcode_t Read64(io_channel channel, unsigned long long block, int count, void* data) {
  // Widened before negation, because the lowest int has no positive counterpart. With 1024-byte
  // blocks, block 3 and count 2 read 2048 bytes at offset 3072; count -100 reads 100 bytes from
  // the same offset.
  const auto size = count < 0 ? static_cast<unsigned long long>(-static_cast<long long>(count))
                              : static_cast<unsigned long long>(count) * static_cast<unsigned>(channel->block_size);
  const unsigned long long limit = std::numeric_limits<off_t>::max();
  // Dividing the limit tests for overflow without computing a product that might wrap.
  if (block > limit / static_cast<unsigned>(channel->block_size)) return EXT2_ET_LLSEEK_FAILED;
  auto offset = static_cast<off_t>(block * static_cast<unsigned>(channel->block_size));
  auto* out = static_cast<char*>(data);
  for (unsigned long long done = 0; done < size;) {
    const ssize_t got = ::pread(Of(channel)->fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // End of data before the full size is an error, though the caller's buffer may already be
    // partly filled.
    if (got == 0) return EXT2_ET_SHORT_READ;
    done += static_cast<unsigned long long>(got);
  }
  return 0;
}

errcode_t Read(io_channel channel, unsigned long block, int count, void* data) { return Read64(channel, block, count, data); }
errcode_t Write(io_channel, unsigned long, int, const void*) { return EROFS; }
errcode_t Write64(io_channel, unsigned long long, int, const void*) { return EROFS; }
errcode_t WriteByte(io_channel, unsigned long, int, const void*) { return EROFS; }
errcode_t Flush(io_channel) { return 0; }

struct_io_manager kManager = [] {
  struct_io_manager m{};
  m.magic = EXT2_ET_MAGIC_IO_MANAGER;
  m.name = "drvprobe read-only I/O manager";
  m.open = Open;
  m.close = Close;
  m.set_blksize = SetBlockSize;
  m.read_blk = Read;
  m.write_blk = Write;
  m.flush = Flush;
  m.write_byte = WriteByte;
  m.read_blk64 = Read64;
  m.write_blk64 = Write64;
  return m;
}();

}  // namespace

io_manager ReadOnlyIoManager() { return &kManager; }

}  // namespace platform::linux_backend
