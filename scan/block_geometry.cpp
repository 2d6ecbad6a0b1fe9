/*
 * Derives the block size from the drive's end, then the block count and first cell from the range,
 * and cuts the full and last block with the same chunk rule.
 */
#include "scan/block_geometry.h"

namespace scan {

Chunking ChunkingFor(std::int64_t blockSectors) {
  Chunking c;
  c.BlockSectors = blockSectors;
  if (blockSectors <= ChunkSectors) {
    c.ChunksPerBlock = 1;
    c.LastChunkSectors = static_cast<std::int32_t>(blockSectors);
    return c;
  }
  // 300 sectors give 3 chunks, the last of 44.
  c.ChunksPerBlock = static_cast<std::int32_t>((blockSectors + ChunkSectors - 1) / ChunkSectors);
  const auto rest = static_cast<std::int32_t>(blockSectors % ChunkSectors);
  c.LastChunkSectors = rest == 0 ? ChunkSectors : rest;
  return c;
}

BlockGeometry ComputeBlockGeometry(std::int64_t startSector, std::int64_t sectorCount, std::int64_t diskLastSector) {
  BlockGeometry g;
  // Rounding up keeps this at least 1 for a positive last sector, so the divisions below are
  // defined. Last sector 1000000 gives 94.
  g.SectorsPerBlock = static_cast<std::int32_t>((diskLastSector + MapCells - 1) / MapCells);
  const std::int64_t perBlock = g.SectorsPerBlock;
  g.BlockCount = (sectorCount + perBlock - 1) / perBlock;
  // A range starting inside the first block's stretch (or exactly at its end) starts at cell 0.
  g.FirstBlockCell = perBlock < startSector ? static_cast<std::int32_t>(startSector / perBlock) : 0;
  g.BlockSizeMB = static_cast<float>(static_cast<double>(perBlock) * SectorBytes / 1024.0 / 1024.0);
  g.FullBlock = ChunkingFor(perBlock);
  const std::int64_t rest = sectorCount % perBlock;
  g.LastBlock = ChunkingFor(rest == 0 ? perBlock : rest);
  return g;
}

}  // namespace scan
