#pragma once
// SCSI and ATA requests (INQUIRY pass-through, the SMART requests, the IDE pass-through)
// answered through SG_IO.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/linux/block_topology.h"
#include "platform/linux/read_errors.h"

namespace platform::linux_backend {

struct PassThroughDevice {
  int Fd = -1;
  Transport Bus = Transport::Other;
  std::optional<ScsiAddress> Scsi;
  unsigned AtaPort = 0;
  bool Removable = false;
  bool Optical = false;
  std::string Vendor, Product, Revision;
  DiskIdentity Disk;
};

// Answers IOCTL_SCSI_PASS_THROUGH (INQUIRY only), SMART_GET_VERSION, SMART_RCV_DRIVE_DATA,
// SMART_SEND_DRIVE_COMMAND and IOCTL_IDE_PASS_THROUGH. ATA register sets go out as SAT
// ATA PASS-THROUGH (16) after the command policy allowed them.
[[nodiscard]] bool AnswerPassThrough(const PassThroughDevice& device, std::uint32_t code,
                                     std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     std::uint32_t& returned);

}  // namespace platform::linux_backend
