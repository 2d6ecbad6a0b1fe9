// The btrfs chunk map from bytes: a synthesised volume (superblock with its system-chunk
// array, chunk tree nodes at the places the system chunk gives them) in good and damaged
// shapes, and its answer as the volume's address map; images made by mkfs.btrfs read here
// and in the child that gives up root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "platform/errors.h"
#include "platform/layouts.h"
#include "platform/linux/btrfs_address_map.h"
#include "platform/linux/btrfs_chunk_map.h"
#include "platform/linux/btrfs_map_child.h"
#include "platform/linux/unique_fd.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

using namespace platform;
using namespace platform::linux_backend;

namespace platform::linux_backend {
// Checks the chunk map parser against volumes put together in memory. A test alters a Volume's
// fields or sets its Damage function; Parse then builds and seals the blocks, applies the damage,
// and hands the parser the superblock and a reader that looks nodes up by device offset. Expected
// derives the right map from the same chunk list, so accepted shapes need no hand-written results.
// Refused shapes must give their failure and no chunks. This printer sits in BtrfsChunk's
// namespace because googletest finds it by argument-dependent lookup when a comparison fails.
void PrintTo(const BtrfsChunk& c, std::ostream* os) {
  *os << "{" << c.Logical << "+" << c.Length << " profile " << int(c.Profile) << " copies";
  for (auto o : c.Copies) *os << " " << o;
  *os << "}";
}
}  // namespace platform::linux_backend

namespace {

constexpr std::uint32_t kNode = 4096;
constexpr std::uint64_t kDevice = 1ULL << 30;  // the device's length in the superblock
// The system chunk's logical address, 21 MiB, differs from both places on the device, 1 MiB and 9
// MiB, so a parser that reads a node at its logical address finds nothing.
constexpr std::uint64_t kSysLogical = 22020096, kSysCopy0 = 1ULL << 20, kSysCopy1 = 9ULL << 20;
constexpr std::uint64_t kSysLength = 8ULL << 20;
constexpr std::uint64_t kRoot = kSysLogical + 16384;  // the chunk tree's root node
constexpr std::uint64_t kData = 0x80000000;  // beyond the device's length, as after a balance
// A chunk's type is a kind bit joined with at most one profile bit: DUP metadata is 4 | 32 = 36,
// and no profile bit means single.
constexpr std::uint64_t kTypeData = 1, kTypeSystem = 2, kTypeMeta = 4, kRaid1 = 16, kDup = 32, kRaid10 = 64;

struct ChunkSpec {
  std::uint64_t Logical, Length, Type;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Stripes;  // devid, offset
};

// One stripe makes 48 + 32 = 80 bytes, two make 112. Each stripe entry begins with the device id
// and the offset; bytes not written here stay zero.
std::vector<std::uint8_t> ChunkBytes(const ChunkSpec& c) {
  std::vector<std::uint8_t> b(48 + 32 * c.Stripes.size());
  WriteLe<std::uint64_t>(b.data(), 0, c.Length);
  WriteLe<std::uint64_t>(b.data(), 8, 2);        // owner: the extent tree
  WriteLe<std::uint64_t>(b.data(), 16, 65536);   // stripe length
  WriteLe<std::uint64_t>(b.data(), 24, c.Type);
  WriteLe<std::uint16_t>(b.data(), 44, static_cast<std::uint16_t>(c.Stripes.size()));
  for (std::size_t i = 0; i < c.Stripes.size(); ++i) {
    WriteLe<std::uint64_t>(b.data(), 48 + 32 * i, c.Stripes[i].first);
    WriteLe<std::uint64_t>(b.data(), 56 + 32 * i, c.Stripes[i].second);
  }
  return b;
}

// A key takes 17 bytes with no padding, which puts the offset at byte 9. An item header adds two
// 4-byte fields for 25 bytes; a pointer in an internal node takes 33.
void PutKey(std::uint8_t* at, std::uint64_t object, std::uint8_t type, std::uint64_t offset) {
  WriteLe<std::uint64_t>(at, 0, object);
  at[8] = type;
  WriteLe<std::uint64_t>(at, 9, offset);
}

// The checksum covers everything from byte 32 on and is stored in the first four bytes, outside
// its own range, so a block can be sealed again after a change. It has to be the last write to a
// block that should pass.
void Seal(std::vector<std::uint8_t>& block) {
  WriteLe<std::uint32_t>(block.data(), 0, Crc32c(std::span<const std::uint8_t>(block).subspan(32)));
}

// A one-device volume; the tests change the parts before Build() seals them.
struct Volume {
  std::uint64_t NumDevices = 1;
  std::uint16_t CsumType = 0;
  std::uint8_t RootLevel = 0;
  // Leaf[0] has to be the system chunk, because Build copies it into the superblock's array. The
  // entries are in logical order, and the metadata chunk starts right where the data chunk ends.
  std::vector<ChunkSpec> Leaf = {
      {kSysLogical, kSysLength, kTypeSystem | kDup, {{1, kSysCopy0}, {1, kSysCopy1}}},
      {kData, 64ULL << 20, kTypeData, {{1, 100ULL << 20}}},
      {kData + (64ULL << 20), 32ULL << 20, kTypeMeta | kDup, {{1, 200ULL << 20}, {1, 300ULL << 20}}},
  };
  // Bytes to change after sealing: the node, or the superblock, at an offset.
  std::function<void(std::vector<std::uint8_t>& superblock, std::map<std::uint64_t, std::vector<std::uint8_t>>& nodes)>
      Damage;

  std::vector<std::uint8_t> Superblock;
  std::map<std::uint64_t, std::vector<std::uint8_t>> Nodes;  // by device offset

  // Item headers grow up from byte 101 while their data grows down from the node's end, and data
  // offsets count from byte 101. With the default chunks, dataEnd starts at 4096 - 101 = 3995; the
  // device item takes 98 bytes (3897), the system chunk 112 (3785), the data chunk 80 (3705) and
  // the metadata chunk 112 (3593). The item count is one more than the chunks because of the
  // device item, which also shifts each chunk's header by one place.
  static std::vector<std::uint8_t> LeafNode(std::uint64_t logical, const std::vector<ChunkSpec>& chunks) {
    std::vector<std::uint8_t> n(kNode);
    WriteLe<std::uint64_t>(n.data(), 0x30, logical);
    WriteLe<std::uint64_t>(n.data(), 0x58, 3);  // owner: the chunk tree
    WriteLe<std::uint32_t>(n.data(), 0x60, static_cast<std::uint32_t>(chunks.size() + 1));
    n[0x64] = 0;
    std::size_t dataEnd = kNode - 101;
    // A device item first, as a real chunk tree has: not a chunk, skipped.
    PutKey(n.data() + 101, 1, 216, 1);
    dataEnd -= 98;
    WriteLe<std::uint32_t>(n.data(), 101 + 17, static_cast<std::uint32_t>(dataEnd));
    WriteLe<std::uint32_t>(n.data(), 101 + 21, 98);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto bytes = ChunkBytes(chunks[i]);
      dataEnd -= bytes.size();
      std::uint8_t* item = n.data() + 101 + 25 * (i + 1);
      PutKey(item, 256, 228, chunks[i].Logical);
      WriteLe<std::uint32_t>(item, 17, static_cast<std::uint32_t>(dataEnd));
      WriteLe<std::uint32_t>(item, 21, static_cast<std::uint32_t>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), n.begin() + static_cast<std::ptrdiff_t>(101 + dataEnd));
    }
    Seal(n);
    return n;
  }

  void Build() {
    Superblock.assign(4096, 0);
    std::uint8_t* s = Superblock.data();
    WriteLe<std::uint64_t>(s, 0x30, 65536);
    WriteLe<std::uint64_t>(s, 0x40, 0x4D5F53665248425FULL);
    WriteLe<std::uint64_t>(s, 0x58, kRoot);
    WriteLe<std::uint64_t>(s, 0x70, kDevice);
    WriteLe<std::uint64_t>(s, 0x88, NumDevices);
    WriteLe<std::uint32_t>(s, 0x90, 4096);
    WriteLe<std::uint32_t>(s, 0x94, kNode);
    WriteLe<std::uint16_t>(s, 0xC4, CsumType);
    s[0xC7] = RootLevel;
    WriteLe<std::uint64_t>(s, 0xC9, 1);        // this device's id
    WriteLe<std::uint64_t>(s, 0xC9 + 8, kDevice);
    // The array holds a key followed by its chunk, here 17 + 112 = 129 bytes. The parser needs it
    // first: the chunk tree's root is given as a logical address, and only this array can place it
    // on the device.
    const auto sys = ChunkBytes(Leaf[0]);
    PutKey(s + 0x32B, 256, 228, kSysLogical);
    std::copy(sys.begin(), sys.end(), Superblock.begin() + 0x32B + 17);
    WriteLe<std::uint32_t>(s, 0xA0, static_cast<std::uint32_t>(17 + sys.size()));
    Seal(Superblock);
    Nodes.clear();
    if (RootLevel == 0) {
      // The root lies 16384 bytes into the system chunk, so it is stored at 1 MiB + 16384 =
      // 1064960. Nodes are put in the first copy only; a read at the second copy finds nothing.
      Nodes[kSysCopy0 + (kRoot - kSysLogical)] = LeafNode(kRoot, Leaf);
    } else {
      // An internal root over two leaves, splitting the chunks between them.
      std::vector<std::uint8_t> n(kNode);
      WriteLe<std::uint64_t>(n.data(), 0x30, kRoot);
      WriteLe<std::uint32_t>(n.data(), 0x60, 2);
      n[0x64] = 1;
      const std::uint64_t leaves[2] = {kRoot + kNode, kRoot + 2 * kNode};
      for (int i = 0; i < 2; ++i) {
        PutKey(n.data() + 101 + 33 * i, 256, 228, 0);
        WriteLe<std::uint64_t>(n.data(), 101 + 33 * i + 17, leaves[i]);
      }
      Seal(n);
      Nodes[kSysCopy0 + (kRoot - kSysLogical)] = n;
      // The system chunk goes into the first leaf and the others into the second, so a parser that
      // stops after one leaf misses the data and metadata chunks.
      const std::vector<ChunkSpec> first(Leaf.begin(), Leaf.begin() + 1), rest(Leaf.begin() + 1, Leaf.end());
      Nodes[kSysCopy0 + (leaves[0] - kSysLogical)] = LeafNode(leaves[0], first);
      Nodes[kSysCopy0 + (leaves[1] - kSysLogical)] = LeafNode(leaves[1], rest);
    }
    // Runs on blocks that are already sealed, so a damage function either leaves a wrong checksum
    // behind or seals again to get its change past that check.
    if (Damage) Damage(Superblock, Nodes);
  }

  BtrfsChunkMap Parse() {
    Build();
    // Takes the device's place: an offset without a node, or a length other than the node's,
    // yields no bytes.
    return ParseBtrfsChunkMap(Superblock, [this](std::uint64_t offset, std::uint32_t bytes) {
      const auto it = Nodes.find(offset);
      return it == Nodes.end() || it->second.size() != bytes ? std::vector<std::uint8_t>{} : it->second;
    });
  }
};

std::vector<BtrfsChunk> Expected(const Volume& v) {
  std::vector<BtrfsChunk> out;
  for (const auto& c : v.Leaf) {
    BtrfsChunk e{c.Logical, c.Length, BtrfsProfile::Single, {}};
    // The mask drops the three kind bits and keeps bits 3 to 10. DUP metadata, 36, leaves 32;
    // RAID1 data, 17, leaves 16, which becomes Other and lists no copies.
    const std::uint64_t profile = c.Type & 0x7F8;
    e.Profile = profile == 0 ? BtrfsProfile::Single : profile == kDup ? BtrfsProfile::Dup : BtrfsProfile::Other;
    if (e.Profile != BtrfsProfile::Other)
      for (const auto& s : c.Stripes) e.Copies.push_back(s.second);
    out.push_back(e);
  }
  // The vectors are compared element by element, so the expected chunks must be in the map's
  // ascending logical order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Logical < b.Logical; });
  return out;
}

TEST(BtrfsChunkMap, Crc32cIsCastagnoli) {
  const std::string text = "123456789";
  // This is the well-known check value of CRC-32C for these nine digits; the CRC-32 used by zlib
  // gives a different one.
  EXPECT_EQ(Crc32c({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 0xE3069283u);
}

TEST(BtrfsChunkMap, ReadableShapes) {
  struct Case {
    const char* what;
    std::function<void(Volume&)> shape;
  };
  const Case cases[] = {
      {"single data and DUP metadata in one leaf", [](Volume&) {}},
      {"a two-level tree", [](Volume& v) { v.RootLevel = 1; }},
      {"a RAID1 chunk is kept, without copies",
       [](Volume& v) { v.Leaf.push_back({kData + (1ULL << 30), 1ULL << 20, kTypeData | kRaid1, {{1, 0}, {2, 0}}}); }},
      {"a RAID10 chunk likewise",
       [](Volume& v) {
         v.Leaf.push_back({kData + (2ULL << 30), 1ULL << 20, kTypeData | kRaid10, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    c.shape(v);
    const BtrfsChunkMap map = v.Parse();
    ASSERT_TRUE(map.Ok()) << map.Why;
    EXPECT_EQ(map.Chunks, Expected(v));
    // Find returns the chunk holding an address, not a translated address: 4096 bytes in, the copy
    // is still the chunk's start at 100 MiB. kData - 1 falls in the gap after the system chunk,
    // which ends at 29 MiB.
    ASSERT_NE(map.Find(kData + 4096), nullptr);
    EXPECT_EQ(map.Find(kData + 4096)->Copies, std::vector<std::uint64_t>{100ULL << 20});
    EXPECT_EQ(map.Find(kData - 1), nullptr);
  }
}

TEST(BtrfsChunkMap, RefusedShapes) {
  using Nodes = std::map<std::uint64_t, std::vector<std::uint8_t>>;
  const std::uint64_t rootAt = kSysCopy0 + (kRoot - kSysLogical);
  struct Case {
    const char* what;
    std::function<void(Volume&)> shape;
    BtrfsMapFailure failure;
  };
  // Cases that damage bytes without sealing test the checksum; those that seal again test the
  // check behind it. The magic case is not sealed again and still expects NotBtrfs, so the magic
  // must be looked at before the checksum.
  const Case cases[] = {
      {"no magic", [](Volume& v) { v.Damage = [](auto& sb, Nodes&) { sb[0x40] ^= 1; }; }, BtrfsMapFailure::NotBtrfs},
      {"superblock checksum", [](Volume& v) { v.Damage = [](auto& sb, Nodes&) { sb[0x100] ^= 1; }; },
       BtrfsMapFailure::Corrupt},
      {"a checksum kind not checked here", [](Volume& v) { v.CsumType = 1; }, BtrfsMapFailure::Unverifiable},
      {"two devices", [](Volume& v) { v.NumDevices = 2; }, BtrfsMapFailure::SeveralDevices},
      {"node checksum", [&](Volume& v) { v.Damage = [&](auto&, Nodes& n) { n[rootAt][200] ^= 1; }; },
       BtrfsMapFailure::Corrupt},
      {"a node that is not the one pointed to",
       [&](Volume& v) {
         v.Damage = [&](auto&, Nodes& n) {
           WriteLe<std::uint64_t>(n[rootAt].data(), 0x30, kRoot + 4096);
           Seal(n[rootAt]);
         };
       },
       BtrfsMapFailure::Corrupt},
      {"an item count beyond the node",
       [&](Volume& v) {
         v.Damage = [&](auto&, Nodes& n) {
           // 1000 headers of 25 bytes would need 25000 bytes in a node of 4096.
           WriteLe<std::uint32_t>(n[rootAt].data(), 0x60, 1000);
           Seal(n[rootAt]);
         };
       },
       BtrfsMapFailure::Corrupt},
      {"an item's data beyond the node",
       [&](Volume& v) {
         v.Damage = [&](auto&, Nodes& n) {
           // This is the data offset of the system chunk's item, set to 3985. Its 112 bytes would
           // end at 4097, past the 3995 available after the node header.
           WriteLe<std::uint32_t>(n[rootAt].data(), 101 + 25 + 17, kNode - 101 - 10);
           Seal(n[rootAt]);
         };
       },
       BtrfsMapFailure::Corrupt},
      {"a stripe count beyond the item",
       [&](Volume& v) {
         v.Damage = [&](auto&, Nodes& n) {
           std::uint8_t* node = n[rootAt].data();
           // With the default chunks this reads 3705. Fifty stripes would need 48 + 50 * 32 = 1648
           // bytes, but the item has 80.
           const std::uint32_t data = ReadLe<std::uint32_t>(node, 101 + 25 * 2 + 17);  // the single data chunk
           WriteLe<std::uint16_t>(node, 101 + data + 44, 50);
           Seal(n[rootAt]);
         };
       },
       BtrfsMapFailure::Corrupt},
      {"a stripe count that does not fit the profile",
       [](Volume& v) { v.Leaf[1].Type = kTypeData | kDup; }, BtrfsMapFailure::Corrupt},
      {"a chunk beyond the device's end",
       [](Volume& v) { v.Leaf[1].Stripes[0].second = kDevice - 4096; }, BtrfsMapFailure::Corrupt},
      {"a chunk on another device", [](Volume& v) { v.Leaf[1].Stripes[0].first = 2; }, BtrfsMapFailure::Corrupt},
      {"overlapping chunks", [](Volume& v) { v.Leaf[2].Logical = kData + 4096; }, BtrfsMapFailure::Corrupt},
      {"a chunk of zero length", [](Volume& v) { v.Leaf[1].Length = 0; }, BtrfsMapFailure::Corrupt},
      {"a root outside the system chunks",
       [](Volume& v) {
         v.Damage = [](auto& sb, Nodes&) {
           // kData lies in a chunk that only the chunk tree describes, and that tree cannot be
           // used to find its own root.
           WriteLe<std::uint64_t>(sb.data(), 0x58, kData);
           Seal(sb);
         };
       },
       BtrfsMapFailure::Corrupt},
      {"a system-chunk array longer than its room",
       [](Volume& v) {
         v.Damage = [](auto& sb, Nodes&) {
           // Starting at 0x32B, which is 811, 4000 bytes would run past the end of the 4096-byte
           // superblock.
           WriteLe<std::uint32_t>(sb.data(), 0xA0, 4000);
           Seal(sb);
         };
       },
       BtrfsMapFailure::Corrupt},
      {"a node size that is not a power of two",
       [](Volume& v) {
         v.Damage = [](auto& sb, Nodes&) {
           WriteLe<std::uint32_t>(sb.data(), 0x94, 5000);
           Seal(sb);
         };
       },
       BtrfsMapFailure::Corrupt},
      {"a leaf claimed as an internal node",
       [](Volume& v) {
         v.Damage = [](auto& sb, Nodes&) {
           // The superblock now says level 1 while the root node still says 0, and the two have to
           // agree.
           sb[0xC7] = 1;
           Seal(sb);
         };
       },
       BtrfsMapFailure::Corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    c.shape(v);
    const BtrfsChunkMap map = v.Parse();
    EXPECT_EQ(map.Failure, c.failure) << map.Why;
    // A failure must not hand back the chunks parsed before the fault was met.
    EXPECT_TRUE(map.Chunks.empty());
  }
}

// The address map answer: rows paged by ERROR_MORE_DATA, each failure its error.
TEST(BtrfsChunkMap, AnswersTheAddressMap) {
  Volume v;
  const BtrfsChunkMap map = v.Parse();
  ASSERT_TRUE(map.Ok());
  // The input is the logical address to start from. The output has room for a 16-byte header and
  // two 40-byte rows, one short of the volume's three chunks, so the first call fills it
  // completely and still returns false with ERROR_MORE_DATA.
  std::vector<std::uint8_t> in(8), out(16 + 2 * 40);
  std::uint32_t returned = 0;
  EXPECT_FALSE(AnswerAddressMap(map, in, out, returned));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  ASSERT_EQ(returned, out.size());
  EXPECT_EQ(ReadLe<std::uint32_t>(out.data(), 0), 2u);
  EXPECT_EQ(ReadLe<std::int64_t>(out.data(), 16), std::int64_t(kSysLogical));
  EXPECT_EQ(ReadLe<std::uint32_t>(out.data(), 16 + 16), std::uint32_t(ADDRESS_LAYOUT_DUPLICATED));
  EXPECT_EQ(ReadLe<std::int64_t>(out.data(), 16 + 32), std::int64_t(kSysCopy1));
  // From here on only the metadata chunk is left. Its two copies share one row, so the answer is
  // 16 + 40 = 56 bytes and the call succeeds.
  WriteLe<std::int64_t>(in.data(), 0, std::int64_t(kData + (64ULL << 20)));  // the last chunk's start
  ASSERT_TRUE(AnswerAddressMap(map, in, out, returned));
  EXPECT_EQ(returned, 16u + 40u);
  EXPECT_EQ(ReadLe<std::int64_t>(out.data(), 8), std::int64_t(kData + (64ULL << 20)));

  const std::pair<BtrfsMapFailure, std::uint32_t> failures[] = {
      {BtrfsMapFailure::NotBtrfs, ERROR_INVALID_FUNCTION},
      {BtrfsMapFailure::SeveralDevices, ERROR_NOT_SUPPORTED},
      {BtrfsMapFailure::Corrupt, ERROR_FILE_CORRUPT},
  };
  for (const auto& [failure, error] : failures) {
    BtrfsChunkMap failed;
    failed.Failure = failure;
    EXPECT_FALSE(AnswerAddressMap(failed, in, out, returned));
    EXPECT_EQ(GetLastError(), error);
  }
}

// Real volumes as mkfs.btrfs lays them out (no mount needed): the default one-device volume
// (single data, DUP metadata and system) maps the same in the process and in the child;
// a two-device volume is refused from either device.
TEST(BtrfsChunkMap, ImagesMadeByMkfs) {
  if (testsupport::Shell("command -v mkfs.btrfs").Status != 0) DRVPROBE_SETUP_FAILED("mkfs.btrfs is not installed");
  testsupport::TempDir dir;
  const std::string one = dir.Path() + "/one.img", a = dir.Path() + "/a.img", b = dir.Path() + "/b.img";
  ASSERT_EQ(testsupport::Shell("truncate -s 256M " + one + " " + a + " " + b + " && mkfs.btrfs -q -f " + one +
                               " && mkfs.btrfs -q -f -d raid1 -m raid1 " + a + " " + b)
                .Status,
            0);
  UniqueFd fd(::open(one.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  const BtrfsChunkMap here = ReadBtrfsChunkMap(fd.Get());
  ASSERT_TRUE(here.Ok()) << here.Why;
  std::set<BtrfsProfile> profiles;
  for (const auto& c : here.Chunks) {
    profiles.insert(c.Profile);
    // Copies are device offsets, so each must end within the 256 MiB image, whereas logical
    // addresses may lie beyond it.
    for (const auto at : c.Copies) EXPECT_LE(at + c.Length, 256ULL << 20);
  }
  EXPECT_EQ(profiles, (std::set<BtrfsProfile>{BtrfsProfile::Single, BtrfsProfile::Dup}));
  // The child starts as root and gives it up, so this comparison is made only when the test itself
  // runs as root.
  if (::geteuid() == 0) {
    const BtrfsChunkMap there = ReadBtrfsChunkMapIsolated(fd.Get(), MetadataIsolation::Child);
    EXPECT_TRUE(there.Ok()) << there.Why;
    EXPECT_EQ(there.Chunks, here.Chunks);
  }
  for (const auto& image : {a, b}) {
    UniqueFd member(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(member.Valid());
    EXPECT_EQ(ReadBtrfsChunkMap(member.Get()).Failure, BtrfsMapFailure::SeveralDevices);
  }
  // The test program's own binary serves as a readable file that holds no btrfs volume; the
  // refusal has to come through the isolated reader unchanged.
  UniqueFd plain(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(ReadBtrfsChunkMapIsolated(plain.Get(), MetadataIsolation::Auto).Failure, BtrfsMapFailure::NotBtrfs);
}

}  // namespace
