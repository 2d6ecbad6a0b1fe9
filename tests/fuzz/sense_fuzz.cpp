// Fuzz target: the SCSI sense data the Linux backend parses after ATA PASS-THROUGH
// commands (fixed and descriptor formats, the ATA Status Return descriptor).
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/linux/ata_pass_through_cdb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> sense(data, size);
  if (const auto regs = platform::linux_backend::ParseAtaReturn(sense)) {
    volatile std::uint8_t status = regs->bCommandReg;
    (void)status;
  }
  if (const auto summary = platform::linux_backend::ParseSenseSummary(sense)) {
    volatile std::uint8_t key = summary->Key;
    (void)key;
  }
  return 0;
}
