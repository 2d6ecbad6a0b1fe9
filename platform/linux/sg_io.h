#pragma once
// One SCSI command through the SG_IO ioctl, data from the device or none (never to it).
#include <cstdint>
#include <span>
#include <vector>

namespace platform::linux_backend {

struct SgOutcome {
  int Errno = 0;  // the ioctl's own failure; 0 when the command was issued
  std::uint8_t ScsiStatus = 0;
  std::uint16_t HostStatus = 0;
  std::uint16_t DriverStatus = 0;
  std::size_t Transferred = 0;
  std::vector<std::uint8_t> Sense;

  [[nodiscard]] bool Issued() const { return Errno == 0; }
  // Completed without any transport or device complaint.
  [[nodiscard]] bool Good() const { return Errno == 0 && ScsiStatus == 0 && HostStatus == 0 && (DriverStatus & 0x07) == 0; }
};

[[nodiscard]] SgOutcome SendScsiCommand(int fd, std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                                        unsigned timeoutMs);

}  // namespace platform::linux_backend
