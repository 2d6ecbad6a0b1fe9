/*
 * Fetches a volume's address map in pages and later translates address ranges through it into
 * sector ranges. While reading, TakeRow judges each row on its own and ReadVolumeAddressMap judges
 * its order against the rows already kept, so the result is a complete checked map, an absent one,
 * or an error record without runs. AddressesToVolumeSectors depends on those checks: its binary
 * search needs ascending runs, and its divisions are exact because runs and copies are whole
 * sectors.
 */
#include "search/volume_address_map.h"

#include <algorithm>
#include <array>

#include "platform/layouts.h"

namespace search {

namespace {

constexpr std::int64_t kSectorBytes = 512;
constexpr std::size_t kRowsPerRequest = 1024;
// A volume of 64 TiB in 1 GiB chunks has 65536; anything far beyond is not a real map.
constexpr std::size_t kMaxRows = 1 << 20;

// Starts from a fresh map, so rows gathered before the failure are dropped rather than passed on
// as a partial map.
VolumeAddressMap Unusable(std::uint32_t error) {
  VolumeAddressMap map;
  map.Present = true;
  map.Error = error;
  return map;
}

bool Aligned(std::int64_t v) { return v % kSectorBytes == 0; }

// One row as the volume gave it; false when it cannot be right for a volume of `volumeBytes`.
bool TakeRow(const platform::AddressMapEntry& e, std::int64_t volumeBytes, AddressRun& run) {
  run.Address = e.Address.get();
  run.Length = e.Length.get();
  // Comparing against INT64_MAX - Length keeps Address + Length from overflowing, here and where
  // the next page's start is computed.
  if (run.Address < 0 || run.Length <= 0 || run.Address > INT64_MAX - run.Length) return false;
  if (!Aligned(run.Address) || !Aligned(run.Length)) return false;
  const std::uint32_t copies = e.CopyCount.get();
  switch (e.Layout.get()) {
    case platform::ADDRESS_LAYOUT_PLAIN:
      if (copies != 1) return false;
      break;
    case platform::ADDRESS_LAYOUT_DUPLICATED:
      if (copies != 2) return false;
      break;
    case platform::ADDRESS_LAYOUT_SPREAD:
      // A spread run has no copies to check, so Copies stays empty and the Spread flag has to be
      // tested before they are used.
      if (copies != 0) return false;
      run.Spread = true;
      return true;
    default: return false;
  }
  for (std::uint32_t i = 0; i < copies; ++i) {
    const std::int64_t at = e.Copy[i].get();
    // The order matters: once at <= volumeBytes is known, volumeBytes - at cannot be negative, and
    // the length is compared without an overflowing sum.
    if (at < 0 || !Aligned(at) || at > volumeBytes || run.Length > volumeBytes - at) return false;
    run.Copies.push_back(at);
  }
  return true;
}

}  // namespace

VolumeAddressMap ReadVolumeAddressMap(platform::File& volume, std::int64_t volumeBytes) {
  constexpr std::size_t kHeader = sizeof(platform::AddressMapHeader);
  constexpr std::size_t kRow = sizeof(platform::AddressMapEntry);
  std::vector<std::uint8_t> answer(kHeader + kRowsPerRequest * kRow);
  VolumeAddressMap map;
  std::int64_t next = 0;
  for (;;) {
    std::array<std::uint8_t, 8> in{};
    platform::WriteLe<std::int64_t>(in.data(), 0, next);
    std::uint32_t returned = 0;
    const bool ok = volume.DeviceIoControl(platform::IOCTL_VOLUME_GET_ADDRESS_MAP, in, answer, returned);
    const std::uint32_t error = ok ? platform::ERROR_SUCCESS : platform::GetLastError();
    // ERROR_MORE_DATA is not a failure here: the buffer holds one page of rows and another request
    // must follow.
    if (!ok && error != platform::ERROR_MORE_DATA) {
      if (map.Present) return Unusable(error);  // a map that stopped half way is no map
      // The volume's addresses are its own offsets: nothing to translate.
      if (error == platform::ERROR_INVALID_FUNCTION) return map;
      return Unusable(error);
    }
    map.Present = true;
    const auto rows = std::span<const std::uint8_t>(answer.data(), std::min<std::size_t>(returned, answer.size()));
    if (rows.size() < kHeader) return Unusable(platform::ERROR_FILE_CORRUPT);
    const std::size_t count = platform::LoadStruct<platform::AddressMapHeader>(rows).EntryCount.get();
    // Dividing the space left by the row size bounds the count without a multiplication that could
    // wrap.
    if (count > (rows.size() - kHeader) / kRow || map.Runs.size() + count > kMaxRows)
      return Unusable(platform::ERROR_FILE_CORRUPT);
    for (std::size_t i = 0; i < count; ++i) {
      AddressRun run;
      if (!TakeRow(platform::LoadStruct<platform::AddressMapEntry>(rows, kHeader + i * kRow), volumeBytes, run))
        return Unusable(platform::ERROR_FILE_CORRUPT);
      // Ascending and not overlapping (which also makes every page move forward).
      if (!map.Runs.empty() && run.Address - map.Runs.back().Address < map.Runs.back().Length)
        return Unusable(platform::ERROR_FILE_CORRUPT);
      if (run.Address < next) return Unusable(platform::ERROR_FILE_CORRUPT);
      map.Runs.push_back(std::move(run));
    }
    if (ok) return map;
    // Without this, the next request would ask from the same address again and the loop might
    // never end.
    if (count == 0) return Unusable(platform::ERROR_FILE_CORRUPT);  // more promised, nothing given
    next = map.Runs.back().Address + map.Runs.back().Length;
  }
}

AddressFit AddressesToVolumeSectors(const VolumeAddressMap& map, std::int64_t firstByte, std::int64_t bytes,
                                    const std::function<void(std::int64_t, std::int64_t)>& each) {
  while (bytes > 0) {
    // Finds the first run starting after firstByte; the run before it is the only one that can
    // hold the address.
    auto it = std::upper_bound(map.Runs.begin(), map.Runs.end(), firstByte,
                               [](std::int64_t v, const AddressRun& r) { return v < r.Address; });
    if (it == map.Runs.begin()) return AddressFit::Outside;
    --it;
    const std::int64_t into = firstByte - it->Address;
    if (into >= it->Length) return AddressFit::Outside;
    if (it->Spread) return AddressFit::Spread;
    // A range may cross runs. With a run at 1 MiB of length 1 MiB and a copy at 8 MiB, 1 MiB from
    // address 1.5 MiB gives sector 17408, count 1024, and the other half is looked up at 2 MiB.
    // Pieces handed out before a later failure are not taken back.
    const std::int64_t piece = std::min(bytes, it->Length - into);
    for (const std::int64_t copy : it->Copies) each((copy + into) / kSectorBytes, piece / kSectorBytes);
    firstByte += piece;
    bytes -= piece;
  }
  return AddressFit::Placed;
}

}  // namespace search
