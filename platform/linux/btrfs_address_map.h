#pragma once
// The volume request IOCTL_VOLUME_GET_ADDRESS_MAP on Linux: a btrfs volume's chunk map read
// from its descriptor (superblock, then the chunk tree node by node, each read once) and
// answered page by page. Any other volume has no address map (ERROR_INVALID_FUNCTION).
#include <cstdint>
#include <span>

#include "platform/linux/btrfs_chunk_map.h"

namespace platform::linux_backend {

// Reads and parses the map of the btrfs volume on `fd` (read-only, any alignment).
[[nodiscard]] BtrfsChunkMap ReadBtrfsChunkMap(int fd);

// The answer from the input's first address on; sets the last error on failure:
// ERROR_INVALID_FUNCTION (not btrfs), ERROR_NOT_SUPPORTED (several devices),
// ERROR_FILE_CORRUPT (a damaged or unverifiable map), ERROR_MORE_DATA (more rows follow).
[[nodiscard]] bool AnswerAddressMap(const BtrfsChunkMap& map, std::span<const std::uint8_t> in,
                                    std::span<std::uint8_t> out, std::uint32_t& returned);

}  // namespace platform::linux_backend
