#pragma once
// A volume whose file system places data through an address space of its own (btrfs): its
// cluster numbers are addresses in that space, and the volume's address map (asked once per
// scan with IOCTL_VOLUME_GET_ADDRESS_MAP) says where each run of addresses lies on the
// volume, in one copy or two. Any other volume has no map: its cluster numbers are its own
// offsets. The map is file-system data: every row is checked before it is used.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/machine.h"

namespace search {

struct AddressRun {
  std::int64_t Address = 0;  // bytes, in the file system's address space
  std::int64_t Length = 0;
  bool Spread = false;       // striped or mirrored over devices: where it lies is not known here
  std::vector<std::int64_t> Copies;  // byte offsets from the volume's first byte
};

struct VolumeAddressMap {
  bool Present = false;          // the volume has addresses of its own
  std::uint32_t Error = 0;       // why the map could not be had (ERROR_NOT_SUPPORTED: several devices)
  std::vector<AddressRun> Runs;  // ascending, not overlapping
};

// Asks the open volume "\\.\X:" for its map, page by page, and checks it against the
// volume's length: a row beyond the volume, out of order, or with copies that do not fit
// its layout makes the whole map unusable (Error ERROR_FILE_CORRUPT).
[[nodiscard]] VolumeAddressMap ReadVolumeAddressMap(platform::File& volume, std::int64_t volumeBytes);

enum class AddressFit {
  Placed,   // every sector was handed out
  Outside,  // an address no run holds
  Spread,   // an address in a run whose place is not known here
};

// Turns the volume addresses [firstByte, firstByte + bytes) (whole sectors) into sectors
// from the volume's first sector: `each(first, count)` for every piece, each copy in turn.
[[nodiscard]] AddressFit AddressesToVolumeSectors(const VolumeAddressMap& map, std::int64_t firstByte,
                                                  std::int64_t bytes,
                                                  const std::function<void(std::int64_t, std::int64_t)>& each);

}  // namespace search
