// Fuzz target: retrieval pointer answers as a hostile file system may give them, page after
// page, turned into device sectors. Whatever the bytes, every sector handed out lies inside
// the volume's file area, and a refused map hands out none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/little_endian.h"
#include "search/file_scan_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  search::VolumePlacement volume;
  volume.PartitionSector = 2048;
  volume.PartitionSectors = 1 << 20;
  volume.SectorsPerCluster = 8;
  volume.FileAreaSector = 64;
  volume.TotalClusters = (volume.PartitionSectors - volume.FileAreaSector) / volume.SectorsPerCluster;
  search::ExtentMapper mapper(volume);
  // The input is a row of answers, each preceded by its length (one byte, in 16-byte units).
  std::span<const std::uint8_t> rest(data, size);
  for (int page = 0; !rest.empty() && page < 64; ++page) {
    const std::size_t length = std::min<std::size_t>(std::size_t{rest[0]} * 16, rest.size() - 1);
    const auto answer = rest.subspan(1, length);
    rest = rest.subspan(1 + length);
    if (!mapper.Add(mapper.NextVcn(), answer)) break;
  }
  const search::FileMap map = mapper.Take();
  const std::int64_t first = volume.PartitionSector + volume.FileAreaSector;
  const std::int64_t end = volume.PartitionSector + volume.PartitionSectors;
  for (const auto& r : map.Ranges)
    if (r.Count <= 0 || r.First < first || r.Count > end - r.First) std::abort();
  if (!map.Known() && !map.Ranges.empty()) std::abort();
  return 0;
}
