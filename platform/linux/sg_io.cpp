/*
 * Issues a SCSI command and waits for its outcome. If the ioctl fails, Errno alone is set;
 * otherwise the statuses, byte count and sense data are filled in. A command the device rejected
 * still has Errno 0, so callers must look at the statuses too.
 */
#include "platform/linux/sg_io.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace platform::linux_backend {

SgOutcome SendScsiCommand(int fd, std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                          unsigned timeoutMs) {
  SgOutcome out;
  std::vector<std::uint8_t> sense(64, 0);
  std::vector<std::uint8_t> command(cdb.begin(), cdb.end());
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = command.data();
  io.cmd_len = static_cast<unsigned char>(command.size());
  io.dxfer_direction = dataIn.empty() ? SG_DXFER_NONE : SG_DXFER_FROM_DEV;
  io.dxferp = dataIn.empty() ? nullptr : dataIn.data();
  io.dxfer_len = static_cast<unsigned>(dataIn.size());
  io.sbp = sense.data();
  io.mx_sb_len = static_cast<unsigned char>(sense.size());
  io.timeout = timeoutMs;
  while (::ioctl(fd, SG_IO, &io) != 0) {
    if (errno == EINTR) continue;
    out.Errno = errno;
    return out;
  }
  out.ScsiStatus = io.status;
  out.HostStatus = io.host_status;
  out.DriverStatus = io.driver_status;
  // The residual counts bytes not delivered: 512 asked with 100 left gives 412. A negative or
  // oversized residual counts as nothing transferred.
  out.Transferred = io.resid >= 0 && static_cast<std::size_t>(io.resid) <= dataIn.size() ? dataIn.size() - static_cast<std::size_t>(io.resid) : 0;
  sense.resize(io.sb_len_wr);
  out.Sense = std::move(sense);
  return out;
}

}  // namespace platform::linux_backend
