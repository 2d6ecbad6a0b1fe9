#pragma once
// Building the 512-byte ATA blocks of a simulated drive: IDENTIFY DEVICE from fields and
// words, SMART data and thresholds from attribute lists, with the checksums drives keep.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine_description.h"

namespace platform::sim {

// Writes text into an ATA string field of `words` words: two characters per word, the
// first in the high byte, padded with blanks.
void PutAtaString(Block512& block, int firstWord, int words, const std::string& text);
[[nodiscard]] std::uint16_t Word(const Block512& block, int index);
void SetWord(Block512& block, int index, std::uint16_t value);
// Byte 511 such that all 512 bytes sum to 0 modulo 256 (IDENTIFY: byte 510 is 0xA5 first).
void SetBlockChecksum(Block512& block);
void SetIdentifyChecksum(Block512& block);

struct SmartAttributeSpec {
  std::uint8_t id = 0;
  std::uint16_t flags = 0;
  std::uint8_t current = 0;
  std::uint8_t worst = 0;
  std::uint64_t raw = 0;  // 48 bits
  std::uint8_t threshold = 0;
};

// Fills the 30 attribute slots (from offset 2, 12 bytes each) of a data block and the
// matching threshold slots; slots beyond the list are left as they are. Sets checksums.
void PutSmartAttributes(Block512& data, Block512& thresholds, const std::vector<SmartAttributeSpec>& attributes);
// A data block's fixed parts as a healthy drive reports them (revision, off-line status,
// capabilities, self-test times).
void PutSmartDefaults(Block512& data, Block512& thresholds);

}  // namespace platform::sim
