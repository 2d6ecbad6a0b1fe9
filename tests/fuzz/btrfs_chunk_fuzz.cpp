// Fuzz target: a btrfs superblock and chunk tree nodes as a hostile medium may hold them.
// The input's first 4096 bytes are the superblock, the rest the nodes the walk reads (a
// node at device offset o is the input's node o / node size, modulo their number). Magic
// and checksums are set by the harness so that every input reaches the structures. Whatever
// the bytes, the walk reads a bounded number of nodes, and a map it accepts has ascending,
// non-overlapping chunks whose copies fit their profile and lie on the device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/linux/btrfs_chunk_map.h"
#include "platform/little_endian.h"

using namespace platform::linux_backend;

namespace {

void Seal(std::vector<std::uint8_t>& block) {
  platform::WriteLe<std::uint32_t>(block.data(), 0, Crc32c(std::span<const std::uint8_t>(block).subspan(32)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kBtrfsSuperblockBytes) return 0;
  std::vector<std::uint8_t> superblock(data, data + kBtrfsSuperblockBytes);
  platform::WriteLe<std::uint64_t>(superblock.data(), 0x30, kBtrfsSuperblockOffset);
  platform::WriteLe<std::uint64_t>(superblock.data(), 0x40, 0x4D5F53665248425FULL);
  platform::WriteLe<std::uint16_t>(superblock.data(), 0xC4, 0);
  Seal(superblock);
  const std::uint64_t deviceBytes = platform::ReadLe<std::uint64_t>(superblock.data(), 0xC9 + 8);
  const std::span<const std::uint8_t> rest(data + kBtrfsSuperblockBytes, size - kBtrfsSuperblockBytes);
  std::size_t reads = 0;
  const BtrfsChunkMap map = ParseBtrfsChunkMap(superblock, [&](std::uint64_t offset, std::uint32_t nodeSize) {
    ++reads;
    std::vector<std::uint8_t> node(nodeSize);
    const std::size_t nodes = nodeSize == 0 ? 0 : rest.size() / nodeSize;
    if (nodes == 0 || nodeSize <= 32) return std::vector<std::uint8_t>{};
    const std::size_t index = static_cast<std::size_t>((offset / nodeSize) % nodes);
    std::copy_n(rest.begin() + static_cast<std::ptrdiff_t>(index * nodeSize), nodeSize, node.begin());
    Seal(node);
    return node;
  });
  if (reads > kMaxChunkTreeNodes) std::abort();
  if (!map.Ok()) {
    if (!map.Chunks.empty()) std::abort();
    return 0;
  }
  for (std::size_t i = 0; i < map.Chunks.size(); ++i) {
    const BtrfsChunk& c = map.Chunks[i];
    if (c.Length == 0 || c.Logical > INT64_MAX - c.Length) std::abort();
    if (i > 0 && c.Logical - map.Chunks[i - 1].Logical < map.Chunks[i - 1].Length) std::abort();
    const std::size_t copies = c.Profile == BtrfsProfile::Single ? 1 : c.Profile == BtrfsProfile::Dup ? 2 : 0;
    if (c.Copies.size() != copies) std::abort();
    for (const std::uint64_t at : c.Copies)
      if (at > deviceBytes || c.Length > deviceBytes - at) std::abort();
  }
  return 0;
}
