#pragma once
// The btrfs chunk map read without root. The superblock and the chunk tree come from a
// medium: a program running as root never parses them in its own process. There the map
// is read in a child forked for the request, which keeps only the volume's descriptor and
// the write end of a pipe, gives up root (user and group 65534, no supplementary groups, no
// new privileges), and writes the map it parsed; the parent checks that map as it would
// check a medium's bytes (sizes bounded, chunks ascending, copies fitting their profile).
#include "platform/linux/btrfs_chunk_map.h"
#include "platform/linux/volume_bitmap_source.h"

namespace platform::linux_backend {

// The map of the btrfs volume on `fd`, read here or in a child as `isolation` says (Auto:
// a child when running as root). A child that fails, stops answering or answers nonsense
// makes a Corrupt map with the reason.
[[nodiscard]] BtrfsChunkMap ReadBtrfsChunkMapIsolated(int fd, MetadataIsolation isolation);

}  // namespace platform::linux_backend
