// Cluster numbers that are addresses of the file system's own (btrfs): retrieval pointers
// turned into device sectors through the volume's address map, and maps that cannot be
// right refused whole.
#include <gtest/gtest.h>

#include <vector>

#include "platform/layouts.h"
#include "search/file_scan_map.h"
#include "search/volume_address_map.h"
#include "platform/machine.h"
#include "platform/sim/sim_machine.h"
#include "search/file_scan.h"

namespace search {

// GoogleTest finds this by argument-dependent lookup, so it stands in namespace search itself;
// inside the unnamed namespace below, that lookup would pass it over and failures would print raw
// bytes.
void PrintTo(const SectorRange& r, std::ostream* os) { *os << "[" << r.First << "+" << r.Count << "]"; }

namespace {

constexpr std::int64_t kMiB = 1 << 20;

// A volume of 64 MiB at sector 2048 with 4 KiB clusters whose map has: a plain run at
// address 1 GiB (beyond the volume, as after a balance) on the volume's 8 MiB, a duplicated
// run right after it with copies at 16 and 32 MiB, a spread run after that.
VolumePlacement Placed() {
  VolumePlacement v;
  v.PartitionSector = 2048;
  // 64 MiB gives 131072 sectors and so 16384 clusters. The first run's address, 1 GiB, is cluster
  // 262144, far past that count, so a lookup that took cluster numbers for volume offsets could
  // not pass by luck.
  v.PartitionSectors = 64 * kMiB / 512;
  v.SectorsPerCluster = 8;
  v.TotalClusters = v.PartitionSectors / 8;
  v.Addresses.Present = true;
  // Each run is address, length, spread flag and copies, all in bytes. The copies are offsets from
  // the start of the volume, so the partition's first sector still has to be added. A spread run
  // names no copies.
  v.Addresses.Runs = {{1024 * kMiB, kMiB, false, {8 * kMiB}},
                      {1025 * kMiB, kMiB, false, {16 * kMiB, 32 * kMiB}},
                      {1026 * kMiB, kMiB, true, {}}};
  return v;
}

// Builds a retrieval pointers answer with a single extent: the extent count at byte 0, the
// starting cluster at 8 (left zero), the cluster after the extent at 16 and the volume cluster at
// 24. Because the extent starts at file cluster 0, next is also its length in clusters.
std::vector<std::uint8_t> Answer(std::int64_t next, std::int64_t lcn) {
  std::vector<std::uint8_t> a(32);
  platform::WriteLe<std::uint32_t>(a.data(), 0, 1);
  platform::WriteLe<std::int64_t>(a.data(), 16, next);
  platform::WriteLe<std::int64_t>(a.data(), 24, lcn);
  return a;
}

// Feeds one extent at a time through the mapper and compares the reason and the sector ranges. One
// run is 1 MiB, or 256 clusters, so base + 256 opens the duplicated run and base + 512 the spread
// one.
TEST(VolumeAddresses, ExtentsBecomeTheSectorsOfEveryCopy) {
  const std::int64_t base = 1024 * kMiB / 4096;  // the cluster number of the first run
  const std::int64_t dev = 2048;                  // the partition's first sector
  struct Case {
    const char* what;
    std::int64_t clusters, lcn;
    NotCheckedReason problem;
    std::vector<SectorRange> ranges;
  };
  // For the extent over two runs, base + 255 is the last cluster of the plain run: its 8 sectors
  // end at 9 MiB, giving 2048 + 18432 - 8 = 20472. The next cluster lies in the duplicated run and
  // gives 34816 and 67584. At base + 767 the spread run is met before the map ends, so
  // SpreadLayout is the reason. INT64_MAX / 8 still fits when counted in sectors, but not when
  // multiplied by 4096 into bytes.
  const Case cases[] = {
      {"a plain run", 2, base + 1, NotCheckedReason::None, {{dev + 8 * kMiB / 512 + 8, 16}}},
      {"a duplicated run: both copies", 1, base + 256, NotCheckedReason::None,
       {{dev + 16 * kMiB / 512, 8}, {dev + 32 * kMiB / 512, 8}}},
      {"an extent over two runs, split where the map splits", 2, base + 255, NotCheckedReason::None,
       {{dev + 9 * kMiB / 512 - 8, 8}, {dev + 16 * kMiB / 512, 8}, {dev + 32 * kMiB / 512, 8}}},
      {"an extent in a spread run", 1, base + 512, NotCheckedReason::SpreadLayout, {}},
      {"an extent no run holds", 1, base - 1, NotCheckedReason::OutsideVolume, {}},
      {"an extent running off the map's end", 2, base + 767, NotCheckedReason::SpreadLayout, {}},
      {"an address that would overflow in bytes", 1, INT64_MAX / 8, NotCheckedReason::OutsideVolume, {}},
  };
  const VolumePlacement v = Placed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new mapper for each case, so a problem met in one cannot carry over into the next.
    ExtentMapper mapper(v);
    EXPECT_EQ(mapper.Add(0, Answer(c.clusters, c.lcn)), c.problem == NotCheckedReason::None);
    const FileMap map = mapper.Take();
    EXPECT_EQ(map.Problem, c.problem);
    // The comparison is ordered: pieces follow the file, and within a piece the copies follow the
    // order of the run. A refused extent must leave no ranges at all.
    EXPECT_EQ(map.Ranges, c.ranges);
  }
}

// Present stays true from Placed() while the runs are gone and an error is set. The mapper must
// then refuse the extent instead of counting clusters from the start of the volume, and must pass
// the error on unchanged beside the reason.
TEST(VolumeAddresses, AMapThatCouldNotBeHadLeavesEveryFileNotChecked) {
  const std::pair<std::uint32_t, NotCheckedReason> cases[] = {
      {platform::ERROR_NOT_SUPPORTED, NotCheckedReason::SeveralDevices},
      {platform::ERROR_FILE_CORRUPT, NotCheckedReason::MapFailed},
      {platform::ERROR_ACCESS_DENIED, NotCheckedReason::MapFailed},
  };
  for (const auto& [error, reason] : cases) {
    VolumePlacement v = Placed();
    v.Addresses.Runs.clear();
    v.Addresses.Error = error;
    ExtentMapper mapper(v);
    // This is the first cluster of the plain run, which maps well in the test above, so the
    // refusal can only come from the missing map.
    EXPECT_FALSE(mapper.Add(0, Answer(1, 1024 * kMiB / 4096)));
    const FileMap map = mapper.Take();
    EXPECT_EQ(map.Problem, reason);
    EXPECT_EQ(map.Error, error);
  }
}

// A volume that answers its map in pages of two rows, from whatever rows a case gives.
class MapVolume : public platform::File {
 public:
  bool SetFilePointer(std::int64_t) override { return false; }
  // Seeking and reading both fail, which leaves DeviceIoControl as the one way to learn anything
  // from this volume.
  bool ReadFile(std::span<std::uint8_t>, std::uint32_t& read) override {
    read = 0;
    return false;
  }
  // A nonzero error makes every request for the map fail with it, whatever the rows are.
  explicit MapVolume(std::vector<platform::AddressMapEntry> rows, std::uint32_t error = 0)
      : rows_(std::move(rows)), error_(error) {}
  bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override {
    returned = 0;
    if (code != platform::IOCTL_VOLUME_GET_ADDRESS_MAP || in.size() < 8) {
      platform::SetLastError(platform::ERROR_INVALID_FUNCTION);
      return false;
    }
    if (error_ != 0) {
      platform::SetLastError(error_);
      return false;
    }
    // The input is the address to start from. Rows that end at or before it are skipped: with the
    // good map below, asking for 1025 MiB passes over the first two rows and answers with the
    // third.
    const std::int64_t asked = platform::ReadLe<std::int64_t>(in.data(), 0);
    std::size_t from = 0;
    // Compares asked minus address with the length instead of adding address and length, since
    // that sum would overflow for the row near INT64_MAX.
    while (from < rows_.size() && rows_[from].Address.get() < asked &&
           asked - rows_[from].Address.get() >= rows_[from].Length.get())
      ++from;
    // Becomes 0 when the address lies past the last row; the answer is then a bare header and
    // counts as success.
    const std::size_t fit = std::min<std::size_t>(2, rows_.size() - from);
    platform::WriteLe<std::uint32_t>(out.data(), 0, static_cast<std::uint32_t>(fit));
    // Rows of 40 bytes follow a 16-byte header, so a full page is 96 bytes.
    for (std::size_t i = 0; i < fit; ++i) platform::StoreStruct(out, rows_[from + i], 16 + 40 * i);
    returned = static_cast<std::uint32_t>(16 + 40 * fit);
    // As in Windows, a false return with ERROR_MORE_DATA still delivers valid rows; the caller has
    // to keep them and ask again further on.
    if (from + fit < rows_.size()) {
      platform::SetLastError(platform::ERROR_MORE_DATA);
      return false;
    }
    return true;
  }

 private:
  std::vector<platform::AddressMapEntry> rows_;
  std::uint32_t error_;
};

// Builds one map row. CopyCount is the number of copies given, even if it does not suit the
// layout, which is how a case below makes a duplicated row with one copy. Only the first two are
// stored and unused slots stay zero.
platform::AddressMapEntry Row(std::int64_t address, std::int64_t length, std::uint32_t layout,
                              std::vector<std::int64_t> copies) {
  platform::AddressMapEntry e{};
  e.Address = address;
  e.Length = length;
  e.Layout = layout;
  e.CopyCount = static_cast<std::uint32_t>(copies.size());
  for (std::size_t i = 0; i < copies.size() && i < 2; ++i) e.Copy[i] = copies[i];
  return e;
}

TEST(VolumeAddresses, TheMapIsReadPageByPageAndCheckedWhole) {
  using platform::ADDRESS_LAYOUT_DUPLICATED;
  using platform::ADDRESS_LAYOUT_PLAIN;
  using platform::ADDRESS_LAYOUT_SPREAD;
  const std::int64_t volume = 64 * kMiB;
  // Three rows at two to a page force a second request. The gap between 2 MiB and 1024 MiB is
  // deliberate: addresses must rise but need not touch.
  const std::vector<platform::AddressMapEntry> good = {
      Row(kMiB, kMiB, ADDRESS_LAYOUT_DUPLICATED, {2 * kMiB, 4 * kMiB}), Row(1024 * kMiB, kMiB, ADDRESS_LAYOUT_PLAIN, {0}),
      Row(1025 * kMiB, kMiB, ADDRESS_LAYOUT_SPREAD, {})};
  {
    MapVolume file(good);
    const VolumeAddressMap map = ReadVolumeAddressMap(file, volume);
    EXPECT_TRUE(map.Present);
    EXPECT_EQ(map.Error, 0u);
    ASSERT_EQ(map.Runs.size(), 3u);
    EXPECT_EQ(map.Runs[0].Copies, (std::vector<std::int64_t>{2 * kMiB, 4 * kMiB}));
    EXPECT_TRUE(map.Runs[2].Spread);
  }
  struct Case {
    const char* what;
    std::vector<platform::AddressMapEntry> rows;
  };
  // Each case breaks one rule. The first copy starts inside the volume, 4096 bytes before its end,
  // but its 1 MiB length runs past it. In the overlapping pair the first row ends at 2 MiB while
  // the second starts at 1 MiB.
  const Case bad[] = {
      {"a copy beyond the volume", {Row(0, kMiB, ADDRESS_LAYOUT_PLAIN, {volume - 4096})}},
      {"a negative copy", {Row(0, kMiB, ADDRESS_LAYOUT_PLAIN, {-512})}},
      {"copies that do not fit the layout", {Row(0, kMiB, ADDRESS_LAYOUT_DUPLICATED, {0})}},
      {"an unknown layout", {Row(0, kMiB, 9, {0})}},
      {"rows out of order", {Row(8 * kMiB, kMiB, ADDRESS_LAYOUT_PLAIN, {0}), Row(0, kMiB, ADDRESS_LAYOUT_PLAIN, {0})}},
      {"overlapping rows", {Row(0, 2 * kMiB, ADDRESS_LAYOUT_PLAIN, {0}), Row(kMiB, kMiB, ADDRESS_LAYOUT_PLAIN, {0})}},
      {"a length that is not whole sectors", {Row(0, kMiB + 1, ADDRESS_LAYOUT_PLAIN, {0})}},
      {"an address that would overflow", {Row(INT64_MAX - 512, kMiB, ADDRESS_LAYOUT_PLAIN, {0})}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    MapVolume file(c.rows);
    const VolumeAddressMap map = ReadVolumeAddressMap(file, volume);
    // Present must stay true for a refused map, or its addresses would be taken for plain cluster
    // numbers. No run survives, not even a good row that came before the bad one.
    EXPECT_TRUE(map.Present);
    EXPECT_EQ(map.Error, platform::ERROR_FILE_CORRUPT);
    EXPECT_TRUE(map.Runs.empty());
  }
  // ERROR_INVALID_FUNCTION means the volume knows no such request, so there is no map and no
  // failure. ERROR_NOT_SUPPORTED below is kept as an error, which the mapper turns into
  // SeveralDevices.
  MapVolume plain({}, platform::ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(ReadVolumeAddressMap(plain, volume).Present) << "a volume without a map counts its own clusters";
  MapVolume several({}, platform::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ReadVolumeAddressMap(several, volume).Error, platform::ERROR_NOT_SUPPORTED);
}

// The simulated machine answers as Linux does: its btrfs volume has an address map (its
// declared clusters being its own offsets, one plain run), its NTFS volume none; a file on
// either lies where its extents say.
TEST(VolumeAddresses, TheSimulatedMachineAnswersAsLinuxDoes) {
  // Both files start at cluster 100 of their volume, which is 100 * 8 = 800 sectors past the
  // partition's first sector: 2848 on C and 90800 on D.
  const std::string json = R"({
  "disks": [{
    "path": "\\\\?\\scsi#disk&ven_test&prod_disk&rev_1.0#4&1&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
    "sizeSectors": 200000,
    "layout": {"partitions": [{"startSector": 2048, "sectors": 80000}, {"startSector": 90000, "sectors": 80000}]}
  }],
  "volumes": [
    {"letter": "C", "disk": 0, "partition": 1, "fileSystem": "NTFS", "bytesPerCluster": 4096,
     "files": [{"path": "\\a.bin", "size": 8192, "extents": [{"lcn": 100, "clusters": 2}]}]},
    {"letter": "D", "disk": 0, "partition": 2, "fileSystem": "btrfs", "bytesPerCluster": 4096,
     "files": [{"path": "\\b.bin", "size": 8192, "extents": [{"lcn": 100, "clusters": 2}]}]}
  ]})";
  auto machine = platform::sim::SimMachine::FromJsonText(json, "addresses.json");
  ASSERT_TRUE(machine);
  const auto ntfs = FindSectorOwners(*machine, 'C', {"C:\\a.bin"}, {2048 + 800});
  // The result is a variant, so the held type is asserted first; std::get would throw on the other
  // one.
  ASSERT_TRUE(std::holds_alternative<SectorOwners>(ntfs));
  EXPECT_FALSE(std::get<SectorOwners>(ntfs).Volume.Addresses.Present);
  ASSERT_EQ(std::get<SectorOwners>(ntfs).Owners.size(), 1u);
  const auto btrfs = FindSectorOwners(*machine, 'D', {"D:\\b.bin"}, {90000 + 800});
  ASSERT_TRUE(std::holds_alternative<SectorOwners>(btrfs));
  const VolumePlacement& placed = std::get<SectorOwners>(btrfs).Volume;
  ASSERT_TRUE(placed.Addresses.Present);
  ASSERT_EQ(placed.Addresses.Runs.size(), 1u);
  // The single run covers the whole partition, 80000 sectors of 512 bytes, so mapping through it
  // gives the same sector as plain counting would.
  EXPECT_EQ(placed.Addresses.Runs[0].Length, 80000 * 512);
  ASSERT_EQ(std::get<SectorOwners>(btrfs).Owners.size(), 1u);
  EXPECT_EQ(std::get<SectorOwners>(btrfs).Owners[0].Sector, 90000 + 800);
}

}  // namespace
}  // namespace search
