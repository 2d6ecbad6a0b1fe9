#pragma once
// How a scan range is cut into blocks (one per map cell) and blocks into timed chunk reads.
// The map always stands for the whole drive, so the block size follows from the drive's
// last sector, not from the range.
#include <cstdint>

namespace scan {

inline constexpr int MapCells = 10649;     // cells standing for the whole drive
inline constexpr int MapColumns = 150;     // places per map row
inline constexpr int MapRows = 71;         // 150 x 71 = 10650 places; the last one is never painted
inline constexpr int HintEntries = 10655;  // BlockHints entries once prepared
inline constexpr int SectorBytes = 512;
inline constexpr int ChunkSectors = 128;   // one timed read: 65536 bytes
inline constexpr int ChunkBytes = ChunkSectors * SectorBytes;

// The chunks of one block of `BlockSectors` sectors: every chunk but the last is a full
// 65536-byte read; the last holds the rest (a full 128 sectors when nothing is left over).
struct Chunking {
  std::int64_t BlockSectors = 0;
  std::int32_t ChunksPerBlock = 0;
  std::int32_t LastChunkSectors = 0;
  friend bool operator==(const Chunking&, const Chunking&) = default;
};
[[nodiscard]] Chunking ChunkingFor(std::int64_t blockSectors);

struct BlockGeometry {
  std::int32_t SectorsPerBlock = 0;  // DiskLastSector / 10649, rounded up
  std::int64_t BlockCount = 0;       // SectorCount / SectorsPerBlock, rounded up
  std::int32_t FirstBlockCell = 0;   // map cell of the scan's first block
  float BlockSizeMB = 0;             // SectorsPerBlock x 512 in MB (hover texts)
  Chunking FullBlock;                // every block but the last
  Chunking LastBlock;                // the last block, cut from its own size
};

// Callers validate the request first (ValidateScanRequest); the values must be positive.
[[nodiscard]] BlockGeometry ComputeBlockGeometry(std::int64_t startSector, std::int64_t sectorCount,
                                                 std::int64_t diskLastSector);

}  // namespace scan
