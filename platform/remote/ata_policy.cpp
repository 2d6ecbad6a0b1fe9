#include "platform/remote/ata_policy.h"

namespace platform::remote {

bool IsAtaCommandAllowed(const IdeRegs& regs) {
  switch (regs.bCommandReg) {
    case 0xEC:  // IDENTIFY DEVICE
    case 0xA1:  // IDENTIFY PACKET DEVICE
    case 0xE5:  // CHECK POWER MODE
      return true;
    case 0xB0:  // SMART
      if (regs.bCylLowReg != 0x4F || regs.bCylHighReg != 0xC2) return false;
      switch (regs.bFeaturesReg) {
        case 0xD0: case 0xD1: case 0xD5: case 0xD8: case 0xDA: return true;
        default: return false;
      }
    default: return false;
  }
}

}  // namespace platform::remote
