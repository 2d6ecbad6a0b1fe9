/*
 * Builds BlockDisk records by reading sysfs. ReadBlockDisks lists the names and sorts the records
 * that ReadBlockDisk returns; ReadBlockDisk filters out what is not a drive, then finds the
 * transport, the identity and the partitions. The order matters: ReadIdentity chooses its
 * attributes by disk.Bus, so DetectTransport must have run before it. Identity texts and sizes
 * that cannot be read become empty strings or zeros, so a disk that tells little about itself is
 * still listed.
 */
#include "platform/linux/block_topology.h"

#include <dirent.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string_view>
#include <tuple>

#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A directory that cannot be opened gives an empty list, the same as an empty one. Names come in
// no particular order, so callers that need one must sort.
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DirPtr d(::opendir(dir.c_str()));
  if (!d) return names;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  return names;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Block devices that are not drives: memory-backed disks and the hidden paths of a
// multipath namespace, and the boot areas of eMMC chips.
bool IsNotADrive(const std::string& sysBlock, const std::string& name) {
  static constexpr std::array<std::string_view, 2> kMemoryDisks = {"ram", "zram"};
  for (auto prefix : kMemoryDisks)
    if (StartsWith(name, prefix)) return true;
  // Matches names such as mmcblk0boot0 and mmcblk0rpmb, while mmcblk0 itself passes.
  if (StartsWith(name, "mmcblk") && (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos))
    return true;
  // A missing attribute counts as 0, so disks without `hidden` are kept.
  if (ReadAttribute(sysBlock + "/" + name + "/hidden").value_or("0") == "1") return true;
  // Devices assembled from other disks (device-mapper, md) are volumes, not drives.
  if (!ListNames(sysBlock + "/" + name + "/slaves").empty()) return true;
  return false;
}

// Attachment keywords found in the resolved sysfs path of a SCSI-class device.
struct PathTransport {
  std::string_view Component;
  Transport Bus;
};
constexpr std::array<PathTransport, 3> kPathTransports = {{
    {"/usb", Transport::Usb},
    {"/fw", Transport::FireWire},
    {"/firewire", Transport::FireWire},
}};

// Name prefixes of block drivers that are not SCSI disks.
struct NameTransport {
  std::string_view Prefix;
  Transport Bus;
};
constexpr std::array<NameTransport, 5> kNameTransports = {{
    {"loop", Transport::Loop},
    {"nvme", Transport::Nvme},
    {"vd", Transport::Virtio},
    {"mmcblk", Transport::Mmc},
    {"hd", Transport::ParallelAta},
}};

// libata port "ataN": a link without a SATA speed is a parallel ATA channel.
Transport AtaKind(const std::string& devicePath) {
  const auto pos = devicePath.find("/ata");
  if (pos == std::string::npos) return Transport::Scsi;
  unsigned port = 0;
  if (std::sscanf(devicePath.c_str() + pos, "/ata%u", &port) != 1) return Transport::Ata;
  const auto speed = ReadAttribute("/sys/class/ata_link/link" + std::to_string(port) + "/sata_spd");
  if (speed && *speed != "<unknown>") return Transport::Ata;
  // An existing link without a usable speed means parallel ATA. With no link entry at all there is
  // nothing to tell the two apart, and the answer is Ata.
  return PathExists("/sys/class/ata_link/link" + std::to_string(port)) ? Transport::ParallelAta : Transport::Ata;
}

// 0 stands for no port, when the path has no /ata followed by a number; a path with /ata3/host2
// gives 3.
unsigned AtaPortOf(const std::string& devicePath) {
  const auto pos = devicePath.find("/ata");
  unsigned port = 0;
  if (pos == std::string::npos || std::sscanf(devicePath.c_str() + pos, "/ata%u", &port) != 1) return 0;
  return port;
}

Transport DetectTransport(const std::string& name, const std::string& devicePath) {
  for (const auto& t : kNameTransports)
    if (StartsWith(name, t.Prefix)) return t.Bus;
  // For sd and sr names the driver does not tell the bus, so the device path has to.
  if (!StartsWith(name, "sd") && !StartsWith(name, "sr")) return Transport::Other;
  // USB and FireWire are looked for before libata; a path with none of them ends as Scsi in
  // AtaKind.
  for (const auto& t : kPathTransports)
    if (devicePath.find(t.Component) != std::string::npos) return t.Bus;
  return AtaKind(devicePath);
}

// Unit serial number page (VPD 0x80) as the SCSI layer caches it.
std::string SerialFromVpd80(const std::string& deviceDir) {
  const auto page = ReadTextFile(deviceDir + "/vpd_pg80");
  if (!page || page->size() < 4) return {};
  // Byte 3 is the length of the text after the 4-byte header; the cast keeps a value above 127
  // from turning negative. If it says 20 but only 10 bytes follow, 10 are taken.
  const std::size_t length = static_cast<unsigned char>((*page)[3]);
  return TrimBlanks(page->substr(4, std::min(length, page->size() - 4)));
}

// The serial number of the USB device a disk sits on: the nearest ancestor with idVendor.
std::string SerialFromUsbAncestor(std::string path) {
  // Climbs one directory per turn and stops at /sys/devices. The first idVendor ends the search
  // even without a serial, so the number of a hub further up is not taken for the disk's.
  while (path.size() > std::string("/sys/devices").size()) {
    if (PathExists(path + "/idVendor")) return ReadAttribute(path + "/serial").value_or("");
    path = path.substr(0, path.rfind('/'));
  }
  return {};
}

void ReadIdentity(const std::string& sysBlock, BlockDisk& disk) {
  const std::string block = sysBlock + "/" + disk.Name;
  const std::string deviceDir = block + "/device";
  const auto attr = [](const std::string& p) { return ReadAttribute(p).value_or(""); };
  switch (disk.Bus) {
    case Transport::Loop:
      disk.Vendor = "Linux";
      disk.Product = "Loop";
      break;
    case Transport::Nvme:
      disk.Vendor = "NVMe";
      disk.Product = attr(deviceDir + "/model");
      disk.Revision = attr(deviceDir + "/firmware_rev");
      disk.Serial = attr(deviceDir + "/serial");
      break;
    case Transport::Virtio:
      disk.Vendor = "Red Hat";
      disk.Product = "VirtIO";
      disk.Serial = attr(block + "/serial");
      break;
    case Transport::Mmc:
      disk.Vendor = attr(deviceDir + "/type");  // "SD" or "MMC"
      disk.Product = attr(deviceDir + "/name");
      disk.Revision = attr(deviceDir + "/fwrev");
      disk.Serial = attr(deviceDir + "/serial");
      break;
    // Scsi, Ata, ParallelAta, Usb, FireWire and Other share the SCSI attribute names.
    default:
      disk.Vendor = attr(deviceDir + "/vendor");
      disk.Product = attr(deviceDir + "/model");
      disk.Revision = attr(deviceDir + "/rev");
      disk.Serial = disk.Bus == Transport::Usb ? SerialFromUsbAncestor(RealPath(deviceDir)) : SerialFromVpd80(deviceDir);
      // A USB device may give no serial of its own; the cached page may still hold one.
      if (disk.Serial.empty()) disk.Serial = SerialFromVpd80(deviceDir);
      break;
  }
  if (disk.Bus != Transport::Loop && disk.Bus != Transport::Nvme && disk.Bus != Transport::Virtio &&
      disk.Bus != Transport::Mmc) {
    // The device link resolves to a directory named host:channel:target:lun. A path ending in
    // 2:0:1:0 gives Host 2 and Target 1; unless all four numbers parse, disk.Scsi stays empty.
    ScsiAddress a;
    const std::string hctl = RealPath(deviceDir);
    const auto slash = hctl.rfind('/');
    if (slash != std::string::npos &&
        std::sscanf(hctl.c_str() + slash + 1, "%u:%u:%u:%u", &a.Host, &a.Channel, &a.Target, &a.Lun) == 4)
      disk.Scsi = a;
  }
}

// The text 8:1 becomes makedev(8, 1); 0 means the number could not be read.
dev_t ReadDev(const std::string& dir) {
  unsigned major = 0, minor = 0;
  const auto text = ReadAttribute(dir + "/dev");
  if (!text || std::sscanf(text->c_str(), "%u:%u", &major, &minor) != 2) return 0;
  return makedev(major, minor);
}

std::vector<BlockPartition> ReadPartitions(const std::string& block) {
  std::vector<BlockPartition> parts;
  for (const auto& entry : ListNames(block)) {
    const std::string dir = block + "/" + entry;
    // Only a partition's directory has this attribute, which separates sda1 from entries such as
    // queue or holders.
    const auto number = ReadNumberAttribute(dir + "/partition");
    if (!number) continue;
    BlockPartition p;
    p.Name = entry;
    p.DevNode = "/dev/" + entry;
    p.Number = static_cast<std::uint32_t>(*number);
    p.StartSector = static_cast<std::int64_t>(ReadNumberAttribute(dir + "/start").value_or(0));
    p.SectorCount = static_cast<std::int64_t>(ReadNumberAttribute(dir + "/size").value_or(0));
    p.Dev = ReadDev(dir);
    parts.push_back(std::move(p));
  }
  // Sorting by number keeps sda2 before sda10, which a plain comparison of names would reverse.
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.Number < b.Number; });
  return parts;
}

// Real disks first, then disk images, then optical drives; names in natural order.
auto OrderKey(const BlockDisk& d) {
  const int group = d.Optical ? 2 : d.Bus == Transport::Loop ? 1 : 0;
  // The name's length is compared before the name, so loop2 (5 characters) comes before loop10
  // (6). In a name without digits find_first_of returns npos, which min cuts to the full size, so
  // the whole name is the prefix.
  const auto alpha = d.Name.find_first_of("0123456789");
  return std::make_tuple(group, d.Name.substr(0, std::min(alpha, d.Name.size())), d.Name.size(), d.Name);
}

}  // namespace

std::optional<BlockDisk> ReadBlockDisk(const std::string& sysBlock, const std::string& name) {
  const std::string block = sysBlock + "/" + name;
  if (!PathExists(block) || IsNotADrive(sysBlock, name)) return std::nullopt;
  BlockDisk disk;
  disk.Name = name;
  disk.DevNode = "/dev/" + name;
  disk.SysPath = RealPath(block);
  if (StartsWith(name, "loop")) {
    disk.BackingFile = ReadAttribute(block + "/loop/backing_file").value_or("");
    if (disk.BackingFile.empty()) return std::nullopt;  // not attached
  }
  disk.Optical = StartsWith(name, "sr");
  disk.Bus = DetectTransport(name, RealPath(block + "/device"));
  disk.AtaPort = AtaPortOf(RealPath(block + "/device"));
  disk.Removable = ReadAttribute(block + "/removable").value_or("0") == "1";
  disk.SectorCount = static_cast<std::int64_t>(ReadNumberAttribute(block + "/size").value_or(0));
  disk.Dev = ReadDev(block);
  ReadIdentity(sysBlock, disk);
  disk.Partitions = ReadPartitions(block);
  return disk;
}

std::vector<BlockDisk> ReadBlockDisks(const std::string& sysBlock) {
  std::vector<BlockDisk> disks;
  // A disk that vanishes between the listing and its own read gives nullopt and is left out.
  for (const auto& name : ListNames(sysBlock))
    if (auto disk = ReadBlockDisk(sysBlock, name)) disks.push_back(std::move(*disk));
  std::sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) { return OrderKey(a) < OrderKey(b); });
  return disks;
}

}  // namespace platform::linux_backend
