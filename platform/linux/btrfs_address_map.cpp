/*
 * Reads a btrfs volume's chunk map through a descriptor and turns it into the binary reply of an
 * address map request. ReadBtrfsChunkMap gives the parser the superblock bytes and a callback that
 * fetches one node per call. AnswerAddressMap then works on the finished map alone, without
 * touching the volume, and turns the map's failures into last-error codes.
 */
#include "platform/linux/btrfs_address_map.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/errors.h"
#include "platform/layouts.h"

namespace platform::linux_backend {

namespace {

bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

// Exactly `bytes` bytes at `offset`, or nothing.
std::vector<std::uint8_t> ReadAt(int fd, std::uint64_t offset, std::size_t bytes) {
  std::vector<std::uint8_t> buffer(bytes);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(fd, buffer.data() + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // End of file (0) and a real error both give an empty vector. The parser notices it by its
    // size, so a short block is never parsed.
    if (n <= 0) return {};
    done += static_cast<std::size_t>(n);
  }
  return buffer;
}

std::uint32_t LayoutOf(BtrfsProfile profile) {
  switch (profile) {
    case BtrfsProfile::Single: return ADDRESS_LAYOUT_PLAIN;
    case BtrfsProfile::Dup: return ADDRESS_LAYOUT_DUPLICATED;
    case BtrfsProfile::Other: break;
  }
  return ADDRESS_LAYOUT_SPREAD;
}

}  // namespace

BtrfsChunkMap ReadBtrfsChunkMap(int fd) {
  const auto superblock = ReadAt(fd, kBtrfsSuperblockOffset, kBtrfsSuperblockBytes);
  return ParseBtrfsChunkMap(superblock,
                            [fd](std::uint64_t offset, std::uint32_t bytes) { return ReadAt(fd, offset, bytes); });
}

bool AnswerAddressMap(const BtrfsChunkMap& map, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      std::uint32_t& returned) {
  returned = 0;
  // The map's failure is reported before the request is looked at, so a volume that is not btrfs
  // answers ERROR_INVALID_FUNCTION even to a malformed request.
  switch (map.Failure) {
    case BtrfsMapFailure::None: break;
    case BtrfsMapFailure::NotBtrfs: return Fail(ERROR_INVALID_FUNCTION);
    case BtrfsMapFailure::SeveralDevices: return Fail(ERROR_NOT_SUPPORTED);
    case BtrfsMapFailure::Corrupt:
    case BtrfsMapFailure::Unverifiable: return Fail(ERROR_FILE_CORRUPT);
  }
  if (in.size() < sizeof(std::int64_t)) return Fail(ERROR_INVALID_PARAMETER);
  const std::int64_t asked = LoadStruct<lei64>(in).get();
  if (asked < 0) return Fail(ERROR_INVALID_PARAMETER);
  constexpr std::size_t kHeader = sizeof(AddressMapHeader);
  if (out.size() < kHeader + sizeof(AddressMapEntry)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The first chunk that ends after the asked address.
  const auto first = std::find_if(map.Chunks.begin(), map.Chunks.end(), [&](const BtrfsChunk& c) {
    return c.Logical + c.Length > static_cast<std::uint64_t>(asked);  // no overflow: both below 2^63
  });
  const std::size_t left = static_cast<std::size_t>(map.Chunks.end() - first);
  // Room for one entry was checked above, so `fit` is 0 only when no chunk ends after the asked
  // address. With five chunks left and room for two, two rows are stored.
  const std::size_t fit = std::min(left, (out.size() - kHeader) / sizeof(AddressMapEntry));
  AddressMapHeader h{};
  h.EntryCount = static_cast<std::uint32_t>(fit);
  // The reply may start below the asked address, as the chunk holding it is reported whole, or
  // above it when the address lies in a gap.
  h.StartingAddress = fit > 0 ? static_cast<std::int64_t>(first->Logical) : asked;
  StoreStruct(out, h);
  for (std::size_t i = 0; i < fit; ++i) {
    const BtrfsChunk& c = first[static_cast<std::ptrdiff_t>(i)];
    AddressMapEntry e{};
    e.Address = static_cast<std::int64_t>(c.Logical);
    e.Length = static_cast<std::int64_t>(c.Length);
    e.Layout = LayoutOf(c.Profile);
    // A chunk of profile Other has no copies, so its row carries a count of 0.
    e.CopyCount = static_cast<std::uint32_t>(std::min<std::size_t>(c.Copies.size(), 2));
    for (std::size_t k = 0; k < e.CopyCount.get(); ++k) e.Copy[k] = static_cast<std::int64_t>(c.Copies[k]);
    StoreStruct(out, e, kHeader + i * sizeof(AddressMapEntry));
  }
  returned = static_cast<std::uint32_t>(kHeader + fit * sizeof(AddressMapEntry));
  // The rows and `returned` are already valid here although the result is false. The caller
  // continues from the end of the last row.
  if (fit < left) return Fail(ERROR_MORE_DATA);
  return true;
}

}  // namespace platform::linux_backend
