// Fuzz target: the FAT12/16/32 bitmap reader on a volume whose first bytes are the input
// (boot sector, reserved sectors, FATs as a hostile medium may hold them).
#include "tests/fuzz/bitmap_fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A page never reads more than its FAT entries (4 bytes each) three times over.
  return fuzzing::FuzzBitmapVolume(std::span<const std::uint8_t>(data, size), &platform::linux_backend::OpenFatBitmap,
      512 + 3 * 4 * 8 * 65536ull);
}
