// Fuzz target: the exFAT bitmap reader on a volume whose first bytes are the input (boot
// sector, FAT, root directory and bitmap as a hostile medium may hold them).
#include "tests/fuzz/bitmap_fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A page is 64 KiB of the bitmap itself; opening reads the boot sector, the FAT and the
  // root directory, each bounded.
  return fuzzing::FuzzBitmapVolume(std::span<const std::uint8_t>(data, size), &platform::linux_backend::OpenExfatBitmap,
      fuzzing::kVolumeBytes);
}
