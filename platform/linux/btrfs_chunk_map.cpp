/*
 * Turns the raw superblock and chunk tree nodes of a btrfs volume into a sorted list of chunks
 * with their device offsets. The superblock is verified first; it gives the root, level and node
 * size of the tree, plus the system chunks, without which no tree node could be located. One Walk
 * reads the system-chunk array, and a second one, loaded with its result, walks the tree and fills
 * the map. Both build their chunks through AddChunk and so obey the same limits. A failed check
 * leaves the map without chunks and with a reason in it.
 */
#include "platform/linux/btrfs_chunk_map.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/little_endian.h"

namespace platform::linux_backend {

namespace {

constexpr std::uint64_t kMagic = 0x4D5F53665248425FULL;  // "_BHRfS_M"
constexpr std::uint16_t kCsumCrc32c = 0;
constexpr std::uint8_t kChunkItemKey = 228;
constexpr std::uint8_t kMaxLevel = 7;  // a tree has at most eight levels, 0 to 7
// Bits 3 to 10 of a chunk's type. The lower bits say what the chunk stores and do not affect where
// its bytes lie.
constexpr std::uint64_t kProfileMask = 0x7F8;  // RAID0 RAID1 DUP RAID10 RAID5 RAID6 RAID1C3 RAID1C4
constexpr std::uint64_t kDupFlag = 0x20;
constexpr std::size_t kSysChunkArrayMax = 2048;
constexpr std::uint64_t kMaxAddress = INT64_MAX;  // addresses and offsets travel as signed 64-bit numbers

// These structs mirror the on-disk records byte for byte, so there must be no padding: 8 + 1 + 8
// gives the 17 bytes asserted below.
struct Key {  // btrfs_disk_key
  le64 ObjectId;
  std::uint8_t Type;
  le64 Offset;
};
static_assert(sizeof(Key) == 17);

struct DevItem {  // btrfs_dev_item
  le64 DevId;
  le64 TotalBytes;
  le64 BytesUsed;
  le32 IoAlign;
  le32 IoWidth;
  le32 SectorSize;
  le64 Type;
  le64 Generation;
  le64 StartOffset;
  le32 DevGroup;
  std::uint8_t SeekSpeed;
  std::uint8_t Bandwidth;
  std::uint8_t Uuid[16];
  std::uint8_t Fsid[16];
};
static_assert(sizeof(DevItem) == 98);

struct Superblock {  // btrfs_super_block, up to and including the system-chunk array
  std::uint8_t Csum[32];
  std::uint8_t Fsid[16];
  le64 Bytenr;
  le64 Flags;
  le64 Magic;
  le64 Generation;
  le64 Root;
  le64 ChunkRoot;
  le64 LogRoot;
  le64 UnusedLogRootTransid;
  le64 TotalBytes;
  le64 BytesUsed;
  le64 RootDirObjectId;
  le64 NumDevices;
  le32 SectorSize;
  le32 NodeSize;
  le32 UnusedLeafSize;
  le32 StripeSize;
  le32 SysChunkArraySize;
  le64 ChunkRootGeneration;
  le64 CompatFlags;
  le64 CompatRoFlags;
  le64 IncompatFlags;
  le16 CsumType;
  std::uint8_t RootLevel;
  std::uint8_t ChunkRootLevel;
  std::uint8_t LogRootLevel;
  DevItem Dev;
  std::uint8_t Label[256];
  std::uint8_t Unused[256];  // generations, metadata uuid, global roots, reserved
  std::uint8_t SysChunkArray[kSysChunkArrayMax];
};
// A field left out or given the wrong width would shift everything after it; these two offsets
// catch that at compile time.
static_assert(offsetof(Superblock, Dev) == 0xC9);
static_assert(offsetof(Superblock, SysChunkArray) == 0x32B);
static_assert(sizeof(Superblock) <= kBtrfsSuperblockBytes);

struct Chunk {  // btrfs_chunk before its stripes
  le64 Length;
  le64 Owner;
  le64 StripeLen;
  le64 Type;
  le32 IoAlign;
  le32 IoWidth;
  le32 SectorSize;
  le16 NumStripes;
  le16 SubStripes;
};
static_assert(sizeof(Chunk) == 48);

struct Stripe {  // btrfs_stripe
  le64 DevId;
  le64 Offset;
  std::uint8_t DevUuid[16];
};
static_assert(sizeof(Stripe) == 32);

struct NodeHeader {  // btrfs_header
  std::uint8_t Csum[32];
  std::uint8_t Fsid[16];
  le64 Bytenr;
  le64 Flags;
  std::uint8_t ChunkTreeUuid[16];
  le64 Generation;
  le64 Owner;
  le32 NumItems;
  std::uint8_t Level;
};
static_assert(sizeof(NodeHeader) == 101);

struct LeafItem {  // btrfs_item
  Key ItemKey;
  le32 Offset;  // from the end of the header
  le32 Size;
};
static_assert(sizeof(LeafItem) == 25);

struct KeyPointer {  // btrfs_key_ptr
  Key NodeKey;
  le64 BlockPtr;
  le64 Generation;
};
static_assert(sizeof(KeyPointer) == 33);

// Entry i is the checksum state left after shifting the byte i through eight single-bit steps,
// which lets Crc32c take a whole byte per lookup.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;  // Castagnoli, reflected
    t[i] = c;
  }
  return t;
}
constexpr auto kCrcTable = MakeCrcTable();

// `v & (v - 1)` clears the lowest set bit, so it is 0 for a power of two. It is 0 for v = 0 as
// well, which a `low` above 0 keeps out.
bool PowerOfTwoIn(std::uint32_t v, std::uint32_t low, std::uint32_t high) {
  return v >= low && v <= high && (v & (v - 1)) == 0;
}

// The checksum btrfs keeps in the first bytes of a block: crc32c of everything after the
// 32-byte checksum field.
bool ChecksumMatches(std::span<const std::uint8_t> block) {
  if (block.size() <= 32) return false;
  return Crc32c(block.subspan(32)) == ReadLe<std::uint32_t>(block.data(), 0);
}

// The system-chunk array and the chunk tree, gathered into `map`.
class Walk {
 public:
  // Keeps references to both arguments, so they must outlive the walk. DevId, TotalBytes and
  // NodeSize are read from `sb` while it runs and must be set before.
  Walk(const BtrfsSuperblock& sb, BtrfsChunkMap& map) : sb_(sb), map_(map) {}

  // Returns false so that a check can fail and return in one statement. Clearing the chunks means
  // that a failed map never shows a partial result.
  bool Fail(BtrfsMapFailure failure, std::string why) {
    map_.Chunks.clear();
    map_.Failure = failure;
    map_.Why = std::move(why);
    return false;
  }

  // One chunk item (`bytes` holds the chunk and its stripes) at logical `logical`.
  bool AddChunk(std::uint64_t logical, std::span<const std::uint8_t> bytes, std::vector<BtrfsChunk>& into) {
    if (bytes.size() < sizeof(Chunk)) return Fail(BtrfsMapFailure::Corrupt, "chunk item too short");
    const auto c = LoadStruct<Chunk>(bytes);
    const std::uint64_t length = c.Length.get();
    const std::size_t stripes = c.NumStripes.get();
    // The length is bounded first, so `kMaxAddress - length` cannot wrap. Afterwards logical +
    // length fits a signed 64-bit number, which later additions rely on.
    if (length == 0 || length > kMaxAddress || logical > kMaxAddress - length)
      return Fail(BtrfsMapFailure::Corrupt, "chunk length out of range");
    // Dividing the space left avoids trusting the count in a product. An item of 112 bytes has
    // (112 - 48) / 32 = 2 stripes at most.
    if (stripes == 0 || stripes > (bytes.size() - sizeof(Chunk)) / sizeof(Stripe))
      return Fail(BtrfsMapFailure::Corrupt, "chunk stripe count out of range");
    BtrfsChunk chunk;
    chunk.Logical = logical;
    chunk.Length = length;
    const std::uint64_t profile = c.Type.get() & kProfileMask;
    // A type of 0x24 masks to 0x20 and is Dup; a type of 0x1 masks to 0 and is Single.
    chunk.Profile = profile == 0 ? BtrfsProfile::Single : profile == kDupFlag ? BtrfsProfile::Dup : BtrfsProfile::Other;
    const std::size_t copies = chunk.Profile == BtrfsProfile::Single ? 1 : chunk.Profile == BtrfsProfile::Dup ? 2 : 0;
    // For Other, `copies` is 0: the stripe count is not compared, the loop below does not run, and
    // the chunk is kept without offsets.
    if (copies != 0 && stripes != copies) return Fail(BtrfsMapFailure::Corrupt, "chunk stripe count does not fit its profile");
    for (std::size_t i = 0; i < copies; ++i) {
      const auto s = LoadStruct<Stripe>(bytes, sizeof(Chunk) + i * sizeof(Stripe));
      const std::uint64_t offset = s.Offset.get();
      if (s.DevId.get() != sb_.DevId) return Fail(BtrfsMapFailure::Corrupt, "chunk on a device the volume does not have");
      // Written as a subtraction because offset + length could overflow; the first test keeps the
      // subtraction from wrapping.
      if (offset > sb_.TotalBytes || length > sb_.TotalBytes - offset)
        return Fail(BtrfsMapFailure::Corrupt, "chunk beyond the device's end");
      chunk.Copies.push_back(offset);
    }
    into.push_back(std::move(chunk));
    return true;
  }

  // The array is a run of key, chunk and stripes with no count in front, so the stripe count of
  // one entry tells where the next begins. An entry with one stripe takes 17 + 48 + 32 = 97 bytes,
  // one with two takes 129. An empty array passes here and leaves no system chunks, so the tree
  // walk then fails at its root.
  bool SystemArray(std::span<const std::uint8_t> array) {
    while (!array.empty()) {
      if (array.size() < sizeof(Key) + sizeof(Chunk)) return Fail(BtrfsMapFailure::Corrupt, "system chunk array cut short");
      const auto key = LoadStruct<Key>(array);
      if (key.Type != kChunkItemKey) return Fail(BtrfsMapFailure::Corrupt, "system chunk array holds another item");
      const auto c = LoadStruct<Chunk>(array, sizeof(Key));
      const std::size_t stripes = c.NumStripes.get();
      const std::size_t itemBytes = sizeof(Chunk) + stripes * sizeof(Stripe);
      // The size test at the top of the loop guarantees that the key fits, so this subtraction
      // cannot wrap.
      if (itemBytes > array.size() - sizeof(Key)) return Fail(BtrfsMapFailure::Corrupt, "system chunk array cut short");
      if (!AddChunk(key.Offset.get(), array.subspan(sizeof(Key), itemBytes), sysChunks_)) return false;
      array = array.subspan(sizeof(Key) + itemBytes);
    }
    return Sorted(sysChunks_);
  }

  // Ascending and not overlapping.
  bool Sorted(std::vector<BtrfsChunk>& chunks) {
    // Once sorted, comparing neighbours is enough to find an overlap. Two chunks at the same
    // address differ by 0, which is less than the length of at least 1, so duplicates are refused
    // too.
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.Logical < b.Logical; });
    for (std::size_t i = 1; i < chunks.size(); ++i)
      if (chunks[i].Logical - chunks[i - 1].Logical < chunks[i - 1].Length)
        return Fail(BtrfsMapFailure::Corrupt, "chunks overlap");
    return true;
  }

  // Translates a node's logical address to a device offset using the first copy. If a chunk at
  // 4194304 has its copy at 5242880, the node at 4210688 lies 16384 bytes in and is read at
  // 5259264. The whole node must fit in the chunk, and a system chunk of profile Other cannot
  // place one.
  std::optional<std::uint64_t> NodeOffset(std::uint64_t logical) const {
    for (const auto& c : sysChunks_) {
      if (logical < c.Logical || logical - c.Logical >= c.Length) continue;
      if (c.Copies.empty() || c.Length - (logical - c.Logical) < sb_.NodeSize) return std::nullopt;
      return c.Copies[0] + (logical - c.Logical);
    }
    return std::nullopt;
  }

  // Walks depth first with a stack of its own instead of recursion. The order in which leaves are
  // met does not matter, because the chunks are sorted at the end.
  bool Tree(const BtrfsNodeReader& readNode) {
    struct Pending {
      std::uint64_t Logical;
      std::uint8_t Level;
    };
    std::vector<Pending> pending{{sb_.ChunkRoot, sb_.ChunkRootLevel}};
    std::size_t visited = 0;
    std::vector<BtrfsChunk> chunks;
    // The parser admits node sizes from 4096 up, so this cannot wrap. A node of 16384 bytes leaves
    // 16283, enough for 651 leaf items or 493 key pointers.
    const std::size_t room = sb_.NodeSize - sizeof(NodeHeader);
    while (!pending.empty()) {
      const Pending at = pending.back();
      pending.pop_back();
      // Counted before the read, so pointers that lead to the same nodes again and again still
      // cost a bounded number of reads.
      if (++visited > kMaxChunkTreeNodes) return Fail(BtrfsMapFailure::Corrupt, "chunk tree has too many nodes");
      const auto offset = NodeOffset(at.Logical);
      if (!offset) return Fail(BtrfsMapFailure::Corrupt, "chunk tree node outside the system chunks");
      const std::vector<std::uint8_t> node = readNode(*offset, sb_.NodeSize);
      if (node.size() != sb_.NodeSize) return Fail(BtrfsMapFailure::Corrupt, "chunk tree node could not be read");
      if (!ChecksumMatches(node)) return Fail(BtrfsMapFailure::Corrupt, "chunk tree node checksum mismatch");
      const auto h = LoadStruct<NodeHeader>(node);
      // The checksum shows only that a block is intact. Its own address and level show that it is
      // the block the parent meant; without the level test a damaged pointer could lead back up
      // the tree.
      if (h.Bytenr.get() != at.Logical || h.Level != at.Level)
        return Fail(BtrfsMapFailure::Corrupt, "chunk tree node is not the one pointed to");
      const std::size_t items = h.NumItems.get();
      const auto body = std::span<const std::uint8_t>(node).subspan(sizeof(NodeHeader));
      if (at.Level == 0) {
        if (items > room / sizeof(LeafItem)) return Fail(BtrfsMapFailure::Corrupt, "chunk tree leaf item count out of range");
        for (std::size_t i = 0; i < items; ++i) {
          const auto item = LoadStruct<LeafItem>(body, i * sizeof(LeafItem));
          // The chunk tree also holds device items, which say nothing about address placement.
          if (item.ItemKey.Type != kChunkItemKey) continue;
          const std::size_t from = item.Offset.get(), size = item.Size.get();
          // Item offsets count from the end of the header, as `body` does, so both are compared
          // with `room`.
          if (from > room || size > room - from) return Fail(BtrfsMapFailure::Corrupt, "chunk tree item outside its leaf");
          if (!AddChunk(item.ItemKey.Offset.get(), body.subspan(from, size), chunks)) return false;
          if (chunks.size() > kMaxBtrfsChunks) return Fail(BtrfsMapFailure::Corrupt, "chunk tree has too many chunks");
        }
      } else {
        if (items > room / sizeof(KeyPointer)) return Fail(BtrfsMapFailure::Corrupt, "chunk tree node item count out of range");
        for (std::size_t i = 0; i < items; ++i) {
          const auto ptr = LoadStruct<KeyPointer>(body, i * sizeof(KeyPointer));
          // This branch runs only for levels above 0, so the subtraction cannot wrap, and the
          // child must claim exactly this level when it is read.
          pending.push_back({ptr.BlockPtr.get(), static_cast<std::uint8_t>(at.Level - 1)});
        }
      }
    }
    if (!Sorted(chunks)) return false;
    // The map receives its chunks only after the whole tree has passed.
    map_.Chunks = std::move(chunks);
    return true;
  }

  // Moves the chunks out, so the walk cannot locate nodes afterwards unless SetSystemChunks is
  // called.
  [[nodiscard]] std::vector<BtrfsChunk> TakeSystemChunks() { return std::move(sysChunks_); }
  void SetSystemChunks(std::vector<BtrfsChunk> chunks) { sysChunks_ = std::move(chunks); }

 private:
  const BtrfsSuperblock& sb_;
  BtrfsChunkMap& map_;
  std::vector<BtrfsChunk> sysChunks_;
};

}  // namespace

// Inverting on entry and exit makes calls chainable: passing the result for one piece as `crc`
// with the next piece gives the checksum of both joined.
std::uint32_t Crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  crc = ~crc;
  for (std::uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Needs `Chunks` sorted. The search finds the first chunk starting after `logical`, so only the
// one before it can hold the address. With chunks at 100 and 300, each 50 long, 120 finds the
// first, while 200 steps back to the same chunk but lies 100 past its start and gives nullptr.
const BtrfsChunk* BtrfsChunkMap::Find(std::uint64_t logical) const {
  auto it = std::upper_bound(Chunks.begin(), Chunks.end(), logical,
                             [](std::uint64_t v, const BtrfsChunk& c) { return v < c.Logical; });
  if (it == Chunks.begin()) return nullptr;
  --it;
  return logical - it->Logical < it->Length ? &*it : nullptr;
}

std::optional<BtrfsSuperblock> ParseBtrfsSuperblock(std::span<const std::uint8_t> bytes, BtrfsMapFailure& failure,
                                                    std::string& why) {
  auto refuse = [&](BtrfsMapFailure f, const char* text) -> std::optional<BtrfsSuperblock> {
    failure = f;
    why = text;
    return std::nullopt;
  };
  if (bytes.size() != kBtrfsSuperblockBytes) return refuse(BtrfsMapFailure::NotBtrfs, "superblock could not be read");
  const auto s = LoadStruct<Superblock>(bytes);
  // The magic is tested before the checksum, so another file system is reported as NotBtrfs and
  // not as a damaged btrfs.
  if (s.Magic.get() != kMagic) return refuse(BtrfsMapFailure::NotBtrfs, "no btrfs superblock");
  // ChecksumMatches can compute only crc32c, so another kind must be turned away before it is
  // called.
  if (s.CsumType.get() != kCsumCrc32c) return refuse(BtrfsMapFailure::Unverifiable, "superblock checksum is not crc32c");
  if (!ChecksumMatches(bytes)) return refuse(BtrfsMapFailure::Corrupt, "superblock checksum mismatch");
  if (s.Bytenr.get() != kBtrfsSuperblockOffset) return refuse(BtrfsMapFailure::Corrupt, "superblock is not the primary one");
  if (s.NumDevices.get() != 1) return refuse(BtrfsMapFailure::SeveralDevices, "volume spans several devices");
  BtrfsSuperblock sb;
  sb.ChunkRoot = s.ChunkRoot.get();
  sb.ChunkRootLevel = s.ChunkRootLevel;
  sb.NodeSize = s.NodeSize.get();
  sb.NumDevices = s.NumDevices.get();
  sb.DevId = s.Dev.DevId.get();
  sb.TotalBytes = s.Dev.TotalBytes.get();
  if (!PowerOfTwoIn(s.SectorSize.get(), 4096, 65536) || !PowerOfTwoIn(sb.NodeSize, 4096, 65536) ||
      sb.NodeSize < s.SectorSize.get())
    return refuse(BtrfsMapFailure::Corrupt, "block sizes out of range");
  if (sb.ChunkRootLevel > kMaxLevel) return refuse(BtrfsMapFailure::Corrupt, "chunk tree too deep");
  const std::size_t arrayBytes = s.SysChunkArraySize.get();
  if (arrayBytes > kSysChunkArrayMax) return refuse(BtrfsMapFailure::Corrupt, "system chunk array too long");
  // Walk reports failures through a map; this one serves only to carry the failure and reason out.
  BtrfsChunkMap scratch;
  Walk walk(sb, scratch);
  if (!walk.SystemArray(std::span<const std::uint8_t>(s.SysChunkArray, arrayBytes))) {
    failure = scratch.Failure;
    why = scratch.Why;
    return std::nullopt;
  }
  sb.SystemChunks = walk.TakeSystemChunks();
  failure = BtrfsMapFailure::None;
  why.clear();
  return sb;
}

BtrfsChunkMap ParseBtrfsChunkMap(std::span<const std::uint8_t> superblock, const BtrfsNodeReader& readNode) {
  BtrfsChunkMap map;
  const auto sb = ParseBtrfsSuperblock(superblock, map.Failure, map.Why);
  if (!sb) return map;
  Walk walk(*sb, map);
  // Tree finds its nodes through these chunks, so they must be in place before it runs. Its result
  // can be dropped because a failure is already recorded in `map`.
  walk.SetSystemChunks(sb->SystemChunks);
  (void)walk.Tree(readNode);
  return map;
}

}  // namespace platform::linux_backend
