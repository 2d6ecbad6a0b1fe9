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
  std::string Vendor, Product, Revision;
  DiskIdentity Disk;
};

[[nodiscard]] bool AnswerPassThrough(const PassThroughDevice& device, std::uint32_t code,
                                     std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     std::uint32_t& returned);

}  // namespace platform::linux_backend
