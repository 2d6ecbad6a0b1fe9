#pragma once
// Device interface paths for the disks of this computer, in the form a Windows system
// gives its disk interfaces, so the inventory derives bus, class, vendor, model and serial
// number from them:
//   \\?\<bus>#<class>&ven_<vendor>&prod_<product>&rev_<rev>#<instance>#{<interface guid>}
// FireWire disks use the form \\?\sbp2#<vendor>&<product>&lun<n>#<instance>#{guid}.
#include <string>

#include "platform/linux/block_topology.h"

namespace platform::linux_backend {

inline constexpr const char* kDiskInterfaceGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr const char* kCdRomInterfaceGuid = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

// The bus keyword a Windows system shows for a transport.
[[nodiscard]] const char* BusKeyword(Transport bus);

// The instance segment: the serial number's bytes as hexadecimal digits, two characters per
// group of four digits with the second character first (so that the inventory's decoding
// gives the serial back), then "0000" (a zero character that ends the decoded serial) and
// the kernel name in the same encoding, which keeps paths of devices without a serial, or
// with equal serials, apart.
[[nodiscard]] std::string EncodeInstance(const std::string& serial, const std::string& kernelName);

[[nodiscard]] std::string BuildInterfacePath(const BlockDisk& disk);

}  // namespace platform::linux_backend
