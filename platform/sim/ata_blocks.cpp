/*
 * Builds 512-byte ATA identify and SMART blocks in memory, with strings, little-endian words,
 * attribute tables and checksums at fixed offsets. The SMART writers fill separate parts of the
 * same two blocks and renew both checksums, so they can run in either order. Any later direct
 * change to a block needs its checksum set again.
 */
#include "platform/sim/ata_blocks.h"

#include "platform/little_endian.h"

namespace platform::sim {

// Text is cut or padded with spaces to words * 2 characters. With firstWord 27, "AB" puts 'A' in
// byte 55 and 'B' in byte 54. The caller must keep the range inside the block.
void PutAtaString(Block512& block, int firstWord, int words, const std::string& text) {
  for (int i = 0; i < words * 2; ++i) {
    const char c = i < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(i)] : ' ';
    // Character 2k goes to the high byte of word k, character 2k+1 to its low byte.
    const int byte = (firstWord * 2) + (i ^ 1);
    block[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(c);
  }
}

std::uint16_t Word(const Block512& block, int index) {
  return ReadLe<std::uint16_t>(block.data(), static_cast<std::size_t>(index) * 2);
}

void SetWord(Block512& block, int index, std::uint16_t value) {
  WriteLe<std::uint16_t>(block.data(), static_cast<std::size_t>(index) * 2, value);
}

// Makes all 512 bytes add up to zero modulo 256. A sum ending in 0x34 gives 0xCC; one ending in
// 0x00 gives 0x100, which the cast turns into 0.
void SetBlockChecksum(Block512& block) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < 511; ++i) sum += block[i];
  block[511] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

void SetIdentifyChecksum(Block512& block) {
  // Byte 510 is part of the sum, so it must be set before the checksum.
  block[510] = 0xA5;
  SetBlockChecksum(block);
}

void PutSmartAttributes(Block512& data, Block512& thresholds, const std::vector<SmartAttributeSpec>& attributes) {
  // Thirty 12-byte slots fill bytes 2 to 361, just below the first field PutSmartDefaults writes
  // at 362. Further attributes are silently dropped, and unused slots keep their old content.
  for (std::size_t slot = 0; slot < attributes.size() && slot < 30; ++slot) {
    const auto& a = attributes[slot];
    const std::size_t at = 2 + slot * 12;
    data[at] = a.id;
    WriteLe<std::uint16_t>(data.data(), at + 1, a.flags);
    data[at + 3] = a.current;
    data[at + 4] = a.worst;
    // Stores the low 48 bits of the raw value, lowest byte first; higher bits are lost.
    for (std::size_t b = 0; b < 6; ++b) data[at + 5 + b] = static_cast<std::uint8_t>(a.raw >> (8 * b));
    data[at + 11] = 0;
    thresholds[at] = a.id;
    thresholds[at + 1] = a.threshold;
    for (std::size_t b = 2; b < 12; ++b) thresholds[at + b] = 0;
  }
  SetBlockChecksum(data);
  SetBlockChecksum(thresholds);
}

// Only the listed bytes are written and nothing is cleared, so the caller should supply blocks
// whose other bytes already hold what it wants.
void PutSmartDefaults(Block512& data, Block512& thresholds) {
  WriteLe<std::uint16_t>(data.data(), 0, 0x0010);
  data[362] = 0x82;                                // off-line collection completed, automatic on
  data[363] = 0x00;                                // last self-test completed without error
  WriteLe<std::uint16_t>(data.data(), 364, 4980);  // off-line collection time, seconds
  data[367] = 0x7B;                                // off-line capabilities
  WriteLe<std::uint16_t>(data.data(), 368, 0x0003);  // saves data on power-saving, autosave
  data[370] = 0x01;                                // error logging supported
  data[372] = 2;                                   // short self-test, minutes
  data[373] = 83;                                  // extended self-test, minutes
  WriteLe<std::uint16_t>(thresholds.data(), 0, 0x0010);
  SetBlockChecksum(data);
  SetBlockChecksum(thresholds);
}

}  // namespace platform::sim
