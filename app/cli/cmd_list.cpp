// drvprobe-cli list: the drive inventory — the letters by kind and one record per drive.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "app/cli/json_out.h"
#include "app/cli/text_out.h"
#include "device/device_text.h"
#include "device/system_drives.h"

namespace cli {

namespace {

// Every text of a record comes from the drive or the machine: printed only escaped.
std::string OrDash(const std::string& text) { return text.empty() ? "-" : Printable(text); }

// The size comes from Geometry, and MediaGeometry is used only when Geometry's total is 0. The
// last sector is worked out separately by ScanLastSector, so either figure can be present without
// the other. With mb = 2048 the text starts "2.00 GB (2048.000 MB)"; below 1024 only the MB figure
// is printed.
std::string CapacityText(const device::_DRIVES_INFO& r) {
  const double mb = r.Geometry.TotalMB != 0 ? r.Geometry.TotalMB : r.MediaGeometry.TotalMB;
  const std::int64_t last = device::T_SystemDrives::ScanLastSector(r);
  // Both must be 0 to count as unknown: a record with a last sector but no size still prints
  // "0.000 MB, last sector N".
  if (mb == 0 && last == 0) return "unknown (no geometry)";
  char text[128];
  if (mb >= 1024)
    std::snprintf(text, sizeof text, "%.2f GB (%.3f MB), last sector %lld", mb / 1024, mb, static_cast<long long>(last));
  else
    std::snprintf(text, sizeof text, "%.3f MB, last sector %lld", mb, static_cast<long long>(last));
  return text;
}

// The index is the record's position in drives.Drives, counted from 0. The monitor and scan
// commands take the same position as --drive N, so the numbering here must follow that order.
void PrintRecord(std::size_t index, const device::_DRIVES_INFO& r) {
  std::printf("\n#%zu  %s\n", index, OrDash(device::TrimBlanks(r.Model)).c_str());
  std::printf("    %-12s %s / %s\n", "Bus / type", OrDash(r.BusType).c_str(), OrDash(r.DeviceType).c_str());
  std::printf("    %-12s %s\n", "Vendor", OrDash(r.Vendor).c_str());
  std::printf("    %-12s %s\n", "Serial", OrDash(r.SerialNumber).c_str());
  std::printf("    %-12s %s\n", "Revision", OrDash(r.Revision).c_str());
  std::printf("    %-12s %s\n", "Capacity", CapacityText(r).c_str());
  std::printf("    %-12s %s", "Letters", OrDash(r.DriveLetters).c_str());
  if (!r.FileSystemCodes.empty()) std::printf("  (file-system codes %s)", r.FileSystemCodes.c_str());
  // The Letters line was left open for the optional codes, so this format starts with the newline
  // that ends it.
  std::printf("\n    %-12s %s%s\n", "Partitions", OrDash(r.PartitionList).c_str(),
              r.PartitionTableUnreadable ? "  (the partition table could not be read; the partitions the system knows)"
                                         : "");
  const auto& g = r.Geometry;
  std::printf("    %-12s %lld cylinders x %u heads x %u sectors x %u bytes\n", "Geometry", static_cast<long long>(g.Cylinders),
              g.TracksPerCylinder, g.SectorsPerTrack, g.BytesPerSector);
  const auto& m = r.MediaGeometry;
  // Head and sector alone do not bring up this line; it needs a last sector or a size.
  if (m.LastSector != 0 || m.TotalMB != 0)
    std::printf("    %-12s %u cylinders, head %u, sector %u, last sector %lld, %.3f MB\n", "Medium", m.Cylinders, m.Head,
                m.Sector, static_cast<long long>(m.LastSector), m.TotalMB);
  const auto& info = r.Infomation;
  // One known text is enough for the line, and the others show as a dash: with only AtaLevel set
  // it ends in "UDMA - of -".
  if (!info.AtaLevel.empty() || !info.UdmaSelected.empty() || !info.UdmaSupported.empty())
    std::printf("    %-12s %s  UDMA %s of %s\n", "ATA", OrDash(info.AtaLevel).c_str(), OrDash(info.UdmaSelected).c_str(),
                OrDash(info.UdmaSupported).c_str());
  std::printf("    %-12s %s\n", "Path", Printable(device::DeviceText(r.DevicePath)).c_str());
}

// Status 2 is kept for a stray argument. An empty inventory still returns 0, with the reason on
// stderr.
int RunList(Context& ctx) {
  if (!ctx.args.empty()) {
    std::fprintf(stderr, "drvprobe-cli list: unknown argument \"%s\" (list takes none)\n",
                 device::DeviceText(ctx.args.front()).c_str());
    return 2;
  }
  device::T_SystemDrives drives(ctx.machine);
  drives.Refresh();

  // Only the inventory goes to stdout; the explanations further down use stderr, so JSON output
  // stays one parseable document.
  if (ctx.json) {
    std::printf("%s\n", JsonText(ToJson(drives)).c_str());
  } else {
    std::printf("Fixed letters:     %s\n", OrDash(drives.FixedLetters).c_str());
    std::printf("Removable letters: %s\n", OrDash(drives.RemovableLetters).c_str());
    std::printf("Floppy letters:    %s\n", OrDash(drives.FloppyLetters).c_str());
    if (drives.Drives.empty()) std::printf("\nNo drives found.\n");
    for (std::size_t i = 0; i < drives.Drives.size(); ++i) PrintRecord(i, drives.Drives[i]);
  }
  // A drive that cannot be opened gets no record; say why instead of leaving the list empty.
  if (drives.Drives.empty()) {
    std::vector<std::string> paths;
    // Only the count matters here; the paths are not used afterwards. It separates disks that are
    // present but gave no record from a machine without disks.
    const int present = drives.EnumerateDiskInterfaces(paths);
    // Missing rights are tested first, so a user who is not root gets this message whatever the
    // count is. With rights and a count of 0, stderr stays silent.
    if (ctx.realDrives && ::geteuid() != 0)
      std::fprintf(stderr, "drvprobe-cli: no drives listed: no rights to open drives (run as root or through pkexec)\n");
    else if (present > 0)
      std::fprintf(stderr, "drvprobe-cli: %d disk(s) present, but none could be opened\n", present);
  }
  return 0;
}

const Registration kList("list", "the drives and volumes of the machine", RunList);

}  // namespace

}  // namespace cli
