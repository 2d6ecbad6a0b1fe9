#pragma once
// Where a btrfs volume's addresses lie on its device. btrfs places every byte through its
// own address space: an extent's address (what FIEMAP reports as "physical") is a logical
// address that the chunk tree maps to one or more device offsets. The map is read from the
// superblock's system-chunk array (which places the chunk tree itself) and the chunk tree's
// items. Everything here is a function of bytes: the superblock and the nodes a reader
// hands over, each treated as hostile (every length and offset checked, the walk bounded).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::linux_backend {

constexpr std::uint64_t kBtrfsSuperblockOffset = 65536;
constexpr std::size_t kBtrfsSuperblockBytes = 4096;

// How a chunk keeps its bytes on the devices.
enum class BtrfsProfile : std::uint8_t {
  Single,  // one copy
  Dup,     // two copies on the same device
  Other,   // striped or mirrored over devices (RAID0/1/10/5/6, RAID1C3/4): not mapped here
};

struct BtrfsChunk {
  std::uint64_t Logical = 0;  // first logical address
  std::uint64_t Length = 0;
  BtrfsProfile Profile = BtrfsProfile::Single;
  // Device byte offsets of the copies (one for single, two for DUP, none for Other).
  std::vector<std::uint64_t> Copies;
  bool operator==(const BtrfsChunk&) const = default;
};

// What the superblock says about the volume (only what the map needs).
struct BtrfsSuperblock {
  std::uint64_t ChunkRoot = 0;  // logical address of the chunk tree's root node
  std::uint8_t ChunkRootLevel = 0;
  std::uint32_t NodeSize = 0;
  std::uint64_t NumDevices = 0;
  std::uint64_t DevId = 0;      // this device's id
  std::uint64_t TotalBytes = 0;
  std::vector<BtrfsChunk> SystemChunks;  // from the system-chunk array
};

enum class BtrfsMapFailure {
  None,
  NotBtrfs,       // no btrfs magic at the superblock's place
  Corrupt,        // a checksum, length, offset or count that cannot be right
  Unverifiable,   // a superblock checksum of a kind not checked here
  SeveralDevices, // the volume spans more than one device
};

struct BtrfsChunkMap {
  std::vector<BtrfsChunk> Chunks;  // ascending by Logical, not overlapping
  BtrfsMapFailure Failure = BtrfsMapFailure::None;
  std::string Why;  // one line (English, for logs) when Failure is not None
  [[nodiscard]] bool Ok() const { return Failure == BtrfsMapFailure::None; }
  // The chunk holding `logical`, nullptr when none does.
  [[nodiscard]] const BtrfsChunk* Find(std::uint64_t logical) const;
};

[[nodiscard]] std::uint32_t Crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// The superblock (kBtrfsSuperblockBytes bytes read at kBtrfsSuperblockOffset); `failure`
// and `why` say what is wrong when nothing is returned.
[[nodiscard]] std::optional<BtrfsSuperblock> ParseBtrfsSuperblock(std::span<const std::uint8_t> bytes,
                                                                  BtrfsMapFailure& failure, std::string& why);

// Reads `bytes` bytes (the node size) at a device offset; empty when the read failed.
using BtrfsNodeReader = std::function<std::vector<std::uint8_t>(std::uint64_t deviceOffset, std::uint32_t bytes)>;

// The whole map: the superblock, then the chunk tree walked from its root through
// `readNode` (each node located through the system chunks; at most kMaxChunkTreeNodes nodes,
// levels strictly descending). A volume on several devices is refused whole; a chunk of a
// profile other than single or DUP is kept with Profile Other so that only the files in it
// are refused.
[[nodiscard]] BtrfsChunkMap ParseBtrfsChunkMap(std::span<const std::uint8_t> superblock, const BtrfsNodeReader& readNode);

constexpr std::size_t kMaxChunkTreeNodes = 4096;
// Far more chunks than a real volume has (256 TiB in 1 GiB chunks); a map with more is refused.
constexpr std::size_t kMaxBtrfsChunks = 1 << 18;

}  // namespace platform::linux_backend
