#include "platform/linux/device_removal.h"

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/linux/device_nodes.h"
#include "platform/linux/flush_device.h"
#include "platform/linux/mountinfo.h"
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

bool OnDisk(const MountEntry& m, const BlockDisk& d) {
  if (m.Dev == d.Dev || (!d.DevNode.empty() && m.Source == d.DevNode)) return true;
  for (const auto& p : d.Partitions)
    if (m.Dev == p.Dev || (!p.DevNode.empty() && m.Source == p.DevNode)) return true;
  return false;
}

EjectResult InUse(const MountEntry& mount, std::vector<std::string> holders) {
  auto r = Veto(CR_REMOVE_VETOED, PNP_VetoOutstandingOpen, mount.MountPoint);
  r.Holders = std::move(holders);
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

  std::vector<MountEntry> mounts;
  for (const auto& m : mountTable)
    for (const auto* d : group)
      if (OnDisk(m, *d)) {
        mounts.push_back(m);
        break;
      }
  // Holders first, so that a busy disk is left exactly as it was, every file system mounted.
  for (const auto& m : mounts)
    if (auto holders = ProgramsUsing({m.Dev}); !holders.empty()) return InUse(m, std::move(holders));

  EjectResult done;
  const auto unmounted = UnmountAll(mounts);
  done.Unmounted = unmounted.Unmounted;
  if (!unmounted.Failed.empty()) {
    EjectResult r;
    if (unmounted.Error == EBUSY) {
      MountEntry busy;
      busy.MountPoint = unmounted.Failed;
      for (const auto& m : mounts)
        if (m.MountPoint == unmounted.Failed) busy = m;
      r = InUse(busy, ProgramsUsing({busy.Dev}));
    } else {
      r = Failure(unmounted.Failed, unmounted.Error);
    }
    r.Unmounted = std::move(done.Unmounted);
    return r;
  }

  for (const auto* d : group) {
    std::vector<std::string> nodes{d->DevNode};
    for (const auto& p : d->Partitions) nodes.push_back(p.DevNode);
    for (const auto& n : nodes)
      if (const int err = n.empty() ? 0 : FlushBlockDevice(n); err != 0) {
        auto r = Failure(n, err);
        r.Unmounted = std::move(done.Unmounted);
        return r;
      }
  }

  if (chosen->Optical) {
    if (const int err = EjectTray(chosen->DevNode); err != 0) return Failure(chosen->DevNode, err);
    done.PoweredOff = chosen->DevNode;
  } else {
    for (const auto* d : group)
      if (const int err = DeleteScsiDevice(d->Name); err != 0) {
        auto r = Failure(d->DevNode, err);
        r.Unmounted = std::move(done.Unmounted);
        return r;
      }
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
