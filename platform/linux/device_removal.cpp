#include "platform/linux/device_removal.h"

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/linux/device_nodes.h"
#include "platform/linux/flush_device.h"
#include "platform/linux/mountinfo.h"
#include "platform/linux/mounts_left.h"
#include "platform/linux/open_holders.h"
#include "platform/linux/power_off.h"
#include "platform/linux/read_errors.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/system_use.h"
#include "platform/linux/unmount.h"

namespace platform::linux_backend {

namespace {

EjectResult Veto(ConfigRet result, std::uint32_t type, std::string name) {
  EjectResult r;
  r.Result = result;
  r.VetoType = type;
  r.VetoName = std::move(name);
  return r;
}

EjectResult Failure(const std::string& what, int err) {
  SetLastError(ErrorOfErrno(err));
  const std::uint32_t type = err == EPERM || err == EACCES ? PNP_VetoInsufficientRights : PNP_VetoTypeUnknown;
  return Veto(CR_FAILURE, type, what + ": " + std::strerror(err));
}

bool OnDisk(const MountEntry& m, const std::vector<DiskPiece>& pieces) {
  for (const auto& p : pieces)
    if (m.Dev == p.Dev || (!p.DevNode.empty() && m.Source == p.DevNode)) return true;
  return false;
}

std::vector<DiskPiece> PiecesOf(const std::vector<const BlockDisk*>& group) {
  std::vector<DiskPiece> pieces;
  for (const auto* d : group) {
    pieces.push_back({d->DevNode, d->Dev});
    for (const auto& p : d->Partitions) pieces.push_back({p.DevNode, p.Dev});
  }
  return pieces;
}

std::vector<std::string> MountPoints(const std::vector<MountEntry>& mounts) {
  std::vector<std::string> points;
  for (const auto& m : mounts) points.push_back(m.MountPoint);
  return points;
}

// What a holder holds, as the user knows it: the mount point of that file system here, or
// the device itself when it is not mounted here (a raw writer, another namespace's mount).
std::string Shown(const std::string& devNode, const std::vector<MountEntry>& mounts,
                  const std::vector<DiskPiece>& pieces) {
  for (const auto& p : pieces)
    if (p.DevNode == devNode)
      for (const auto& m : mounts)
        if (OnDisk(m, {p})) return m.MountPoint;
  return devNode;
}

EjectResult InUse(std::string what, std::vector<std::string> holders, std::vector<std::string> stillMounted) {
  auto r = Veto(CR_REMOVE_VETOED, PNP_VetoOutstandingOpen, std::move(what));
  r.Holders = std::move(holders);
  r.StillMounted = std::move(stillMounted);
  return r;
}

}  // namespace

EjectResult RemoveDiskAt(const std::string& node, const std::vector<BlockDisk>& disks) {
  const BlockDisk* chosen = nullptr;
  for (const auto& d : disks)
    if (d.SysPath == node || ParentDevicePath(d.SysPath) == node) chosen = &d;
  if (chosen == nullptr) return Veto(CR_FAILURE, PNP_VetoIllegalDeviceRequest, node);

  // Powering off a USB device takes every unit on it: those are checked and unmounted too.
  const auto usb = chosen->Optical ? std::nullopt : UsbDeviceOf(chosen->SysPath);
  std::vector<const BlockDisk*> group{chosen};
  if (usb)
    for (const auto& d : disks)
      if (&d != chosen && d.SysPath.rfind(*usb + "/", 0) == 0) group.push_back(&d);

  const auto mountTable = ReadMountInfo();
  const auto swaps = ActiveSwapDevices(ReadTextFile("/proc/swaps").value_or(""));
  for (const auto* d : group)
    if (auto use = SystemUseOf(*d, mountTable, swaps)) return Veto(CR_FAILURE, PNP_VetoNonDisableable, *use);
  if (!IsRemovableNode(chosen->SysPath))
    return Veto(CR_FAILURE, PNP_VetoIllegalDeviceRequest, chosen->DevNode + ": fixed internal disk");
  if (!chosen->Optical && !HasScsiDelete(chosen->Name))
    return Veto(CR_FAILURE, PNP_VetoIllegalDeviceRequest, chosen->DevNode + ": cannot be powered off");

  const auto pieces = PiecesOf(group);
  std::vector<MountEntry> mounts;
  for (const auto& m : mountTable)
    if (OnDisk(m, pieces)) mounts.push_back(m);
  // Every holder is found before anything is unmounted, so that a disk in use is left exactly
  // as it was, every file system mounted.
  const auto scan = FindDiskHolders(pieces);
  if (!scan.Incomplete.empty()) return InUse(scan.Incomplete, {}, MountPoints(mounts));
  if (!scan.Holders.empty()) {
    std::vector<std::string> who;
    for (const auto& h : scan.Holders) who.push_back(h.Who);
    return InUse(Shown(scan.Holders.front().Held, mounts, pieces), std::move(who), MountPoints(mounts));
  }
  if (!scan.Unexamined.empty())
    return InUse("the programs using it cannot all be examined", scan.Unexamined, MountPoints(mounts));

  const auto unmounted = UnmountAll(mounts);
  auto stopped = [&](EjectResult r) {
    r.Unmounted = unmounted.Unmounted;
    r.StillMounted = unmounted.StillMounted;
    return r;
  };
  if (!unmounted.Failed.empty()) {
    if (unmounted.Error != EBUSY) return stopped(Failure(unmounted.Failed, unmounted.Error));
    // Something took hold of it after the scan: name it if it can be told.
    MountEntry busy;
    for (const auto& m : mounts)
      if (m.MountPoint == unmounted.Failed) busy = m;
    std::vector<std::string> who;
    for (const auto& p : pieces)
      if (OnDisk(busy, {p}))
        for (const auto& h : FindDiskHolders({p}).Holders) who.push_back(h.Who);
    return stopped(InUse(unmounted.Failed, std::move(who), {}));
  }

  // Nothing may still have a file system of the disk mounted when it loses power.
  const auto left = FindMountsLeft(pieces);
  if (!left.Incomplete.empty() || !left.Mounted.empty() || !left.Unexamined.empty()) {
    auto r = !left.Incomplete.empty() ? InUse(left.Incomplete, {}, {})
             : !left.Mounted.empty()  ? InUse("still mounted: " + left.Mounted.front(), {}, {})
                                      : InUse("these mount tables cannot be read", left.Unexamined, {});
    r.Unmounted = unmounted.Unmounted;
    r.StillMounted = left.Mounted;
    return r;
  }

  EjectResult done;
  done.Unmounted = unmounted.Unmounted;
  for (const auto& p : pieces)
    if (const int err = p.DevNode.empty() ? 0 : FlushBlockDevice(p.DevNode); err != 0)
      return stopped(Failure(p.DevNode, err));

  if (chosen->Optical) {
    if (const int err = EjectTray(chosen->DevNode); err != 0) return stopped(Failure(chosen->DevNode, err));
    done.PoweredOff = chosen->DevNode;
  } else {
    for (const auto* d : group)
      if (const int err = DeleteScsiDevice(d->Name); err != 0) return stopped(Failure(d->DevNode, err));
    done.PoweredOff = chosen->DevNode;
    if (usb) {
      // The disks are already off the bus; a port that cannot be switched off leaves the
      // device safe to unplug all the same.
      if (RemoveUsbDevice(*usb) == 0) done.PoweredOff += " (USB " + usb->substr(usb->rfind('/') + 1) + ")";
    }
  }
  done.Result = CR_SUCCESS;
  done.VetoType = PNP_VetoTypeUnknown;
  return done;
}

}  // namespace platform::linux_backend
