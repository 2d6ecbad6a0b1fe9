#include "platform/linux/interface_path.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace platform::linux_backend {

namespace {

struct BusName {
  Transport Bus;
  const char* Keyword;
};
// SATA, SAS, NVMe and virtio disks sit behind a storage-port driver on Windows and show
// under "scsi"; so do disk images.
constexpr std::array<BusName, 10> kBusNames = {{
    {Transport::Scsi, "scsi"},
    {Transport::Ata, "scsi"},
    {Transport::Nvme, "scsi"},
    {Transport::Virtio, "scsi"},
    {Transport::Mmc, "scsi"},
    {Transport::Loop, "scsi"},
    {Transport::Other, "scsi"},
    {Transport::Usb, "usbstor"},
    {Transport::FireWire, "sbp2"},
    {Transport::ParallelAta, "ide"},
}};

// A path field: lower case, blanks and the path's own separators replaced by '_'.
std::string PathField(const std::string& text, std::size_t maxLength) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::string out;
  for (std::size_t i = b; i < e && out.size() < maxLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool separator = c == '#' || c == '&' || c == '\\' || c == '/' || c == '{' || c == '}' || c == ' ';
    out += (c <= 0x20 || c >= 0x7F || separator) ? '_' : static_cast<char>(std::tolower(c));
  }
  return out;
}

void AppendHexPairs(std::string& out, const std::string& bytes) {
  char hex[8];
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    if (i + 1 < bytes.size()) {
      std::snprintf(hex, sizeof hex, "%02X%02X", static_cast<unsigned char>(bytes[i + 1]), first);
    } else {
      std::snprintf(hex, sizeof hex, "00%02X", first);  // the group's second character is a zero
    }
    out += hex;
  }
}

}  // namespace

const char* BusKeyword(Transport bus) {
  for (const auto& b : kBusNames)
    if (b.Bus == bus) return b.Keyword;
  return "scsi";
}

std::string EncodeInstance(const std::string& serial, const std::string& kernelName) {
  std::string clean;
  for (char c : serial)
    if (c != '\0') clean += c;  // a zero would end the decoded serial early
  std::string out;
  AppendHexPairs(out, clean);
  if (clean.size() % 2 == 0) out += "0000";  // an odd serial already ends with a zero character
  AppendHexPairs(out, kernelName);
  return out;
}

std::string BuildInterfacePath(const BlockDisk& disk) {
  const std::string instance = EncodeInstance(disk.Serial, disk.Name);
  const char* guid = disk.Optical ? kCdRomInterfaceGuid : kDiskInterfaceGuid;
  std::string path = "\\\\?\\";
  path += BusKeyword(disk.Bus);
  path += '#';
  if (disk.Bus == Transport::FireWire) {
    // vendor and model are read up to the next '&' within 16 characters
    path += PathField(disk.Vendor, 15) + "&" + PathField(disk.Product, 15) + "&lun";
    path += std::to_string(disk.Scsi ? disk.Scsi->Lun : 0);
  } else {
    path += disk.Optical ? "cdrom" : "disk";
    path += "&ven_" + PathField(disk.Vendor, 8) + "&prod_" + PathField(disk.Product, 16) + "&rev_" +
            PathField(disk.Revision, 4);
  }
  path += "#" + instance + "#" + guid;
  return path;
}

}  // namespace platform::linux_backend
