#pragma once
// Where a volume's clusters lie on its disk: the disk that holds the volume, the partition's
// place on it, the cluster size and the sector of cluster 0. Everything a file's extents need
// to become device sectors, asked once per scan.
#include <cstdint>
#include <string>
#include <variant>

#include "platform/machine.h"
#include "search/volume_address_map.h"

namespace search {

struct VolumePlacement {
  char Letter = 0;
  std::string DiskPath;                 // the disk's interface path (opened for the reads)
  std::int64_t PartitionSector = 0;     // the partition's first sector on the disk
  std::int64_t PartitionSectors = 0;    // the partition's length in sectors
  std::int64_t DiskSectors = 0;         // the disk's length in sectors; 0 when unknown
  std::int64_t SectorsPerCluster = 0;
  std::int64_t FileAreaSector = 0;      // cluster 0's sector from the partition's first sector
  std::int64_t TotalClusters = 0;       // clusters that fit in the partition after cluster 0
  // Where the cluster numbers lie when they are addresses of the file system's own (btrfs);
  // not Present when they count the volume's own clusters.
  VolumeAddressMap Addresses;
};

struct VolumeProblem {
  std::string Message;  // one line for the user, in Korean
  std::uint32_t Error = 0;
};

// Asks the volume "\\.\X:" and the disks; every answer is checked against the others (a
// partition beyond its disk, a cluster 0 beyond the partition, a cluster size that is not
// whole sectors are problems, never guesses).
[[nodiscard]] std::variant<VolumePlacement, VolumeProblem> LocateVolume(platform::Machine& machine, char letter);

}  // namespace search
