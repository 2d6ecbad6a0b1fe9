// Fuzz target: the NTFS bitmap reader (boot sector checks, then libntfs-3g's mount through
// our read-only device) on a 2 MiB volume. An NTFS volume's metadata is spread over the
// volume, so the input is a list of 512-byte blocks, each preceded by its block number
// (16 bits, little-endian); blocks not given read as zeros, except that the volume starts
// with an up-case table where mkntfs puts it on a 2 MiB volume (its content is checked by
// the mount; it would take most of a seed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/allocation_bitmap.h"

// libntfs-3g's headers expect struct stat (and timespec) to be known already.
#include <sys/stat.h>
extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/volume.h>
#include <ntfs-3g/unistr.h>
}

// libntfs-3g itself keeps a few small allocations when a mount of a malformed volume fails
// part-way (about 1 KiB, freed by nothing): a fault of the library, not of our reader, which
// the leak checker would otherwise report as this target's. What our own code allocates
// outside the library is still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libntfs-3g.so\n"; }

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kVolumeBytes = 2u << 20;
constexpr std::size_t kUpcaseOffset = 1082 * kBlock;
constexpr std::size_t kUpcaseChars = 65536;

const std::vector<std::uint8_t>& Template() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(kVolumeBytes, 0);
    std::vector<ntfschar> upcase(kUpcaseChars);
    ntfs_upcase_table_build(upcase.data(), kUpcaseChars * sizeof(ntfschar));
    std::copy_n(reinterpret_cast<const std::uint8_t*>(upcase.data()), kUpcaseChars * sizeof(ntfschar),
                v.begin() + kUpcaseOffset);
    return v;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> volume = Template();
  for (std::size_t at = 0; at + 2 + kBlock <= size; at += 2 + kBlock) {
    const std::size_t block = (data[at] | (std::size_t{data[at + 1]} << 8)) % (kVolumeBytes / kBlock);
    std::copy_n(data + at + 2, kBlock, volume.begin() + static_cast<std::ptrdiff_t>(block * kBlock));
  }
  auto read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > volume.size() || out.size() > volume.size() - offset) {
      platform::SetLastError(platform::ERROR_CRC);
      return false;
    }
    std::copy_n(volume.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  };
  std::string why;
  auto bitmap = platform::linux_backend::OpenNtfsBitmap(read, kVolumeBytes, why);
  if (!bitmap) return 0;
  const auto& g = bitmap->Geometry();
  if (!g.Ntfs || g.TotalClusters == 0 || g.BytesPerCluster == 0) __builtin_trap();
  std::vector<std::uint8_t> page(4096);
  if (!bitmap->Read(0, page, why)) return 0;
  return 0;
}
