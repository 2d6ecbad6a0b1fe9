/*
 * Finds what still holds a disk's pieces, within a time budget. Look goes through this process's
 * mount table, then one table for each further mount namespace it meets among the processes, and
 * last tries to open each device node exclusively. It names each place to the progress object
 * before reading there, so that a timeout can say where it was stuck.
 */
#include "platform/linux/mounts_left.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/linux/bounded_task.h"
#include "platform/linux/proc_reading.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

namespace {

MountsLeft Look(const std::vector<DiskPiece>& pieces, const ScanPlaces& places, TaskProgress& progress) {
  MountsLeft out;
  std::set<std::string> namespaces;
  const auto own = ReadProcLink(places.Proc + "/self/ns/mnt").Text.value_or("");
  namespaces.insert(own);
  progress.At("the mount table");
  const auto ownTable = ReadProcFile(places.Proc + "/self/mountinfo");
  if (!ownTable.Text) {
    // Without this table the scan stops, and Incomplete keeps the empty Mounted from being read as
    // "nothing mounted".
    out.Incomplete = std::string("cannot read the mount table: ") + std::strerror(ownTable.Error);
    return out;
  }
  for (const auto& m : ParseMountViews(*ownTable.Text))
    if (PieceOfMount(m, pieces) >= 0) out.Mounted.push_back(m.MountPoint);
  for (long pid : ProcessIds(places.Proc)) {
    if (progress.Abandoned()) return out;
    progress.At("process " + std::to_string(pid));
    const std::string dir = places.Proc + "/" + std::to_string(pid);
    const auto ns = ReadProcLink(dir + "/ns/mnt");
    // Processes sharing a namespace share its table, so a namespace already seen is not read
    // again; the empty ProcRead leads to the skip below.
    const auto table = ns.Text && !namespaces.count(*ns.Text) ? ReadProcFile(dir + "/mountinfo") : ProcRead{};
    if (!ns.Text || !table.Text) {
      const auto& failed = ns.Text ? table : ns;
      // A process that ended during the scan is no gap; other errors are reported as unexamined.
      if (failed.Error != 0 && !failed.Gone())
        out.Unexamined.push_back(ProcessLabel(places.Proc, pid) + ": " + std::strerror(failed.Error));
      continue;
    }
    // Recorded only after a successful read, so another process of the same namespace is tried if
    // this one's table was unreadable.
    namespaces.insert(*ns.Text);
    for (const auto& m : ParseMountViews(*table.Text))
      if (PieceOfMount(m, pieces) >= 0)
        out.Mounted.push_back(m.MountPoint + " (mount namespace of " + ProcessLabel(places.Proc, pid) + ")");
  }
  for (const auto& p : pieces) {
    if (p.DevNode.empty()) continue;
    progress.At(p.DevNode);
    // On a block device, O_EXCL without O_CREAT fails with EBUSY while the kernel has it in use,
    // which also shows uses that no table read above lists. Other errors are ignored.
    UniqueFd fd(::open(p.DevNode.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid() && errno == EBUSY) out.Mounted.push_back(p.DevNode + " (claimed by the kernel)");
  }
  return out;
}

}  // namespace

MountsLeft FindMountsLeft(const std::vector<DiskPiece>& pieces, const ScanPlaces& places,
                          std::chrono::milliseconds budget) {
  std::string stuckAt;
  // The task captures copies because it may still be running after the caller has been given the
  // late answer.
  auto result = RunWithin<MountsLeft>(
      budget, [pieces, places](TaskProgress& progress) { return Look(pieces, places, progress); }, stuckAt);
  if (result) return std::move(*result);
  // Mounts found before the timeout are not carried over. The seconds are rounded down: 2500 ms
  // reads "2 s".
  MountsLeft late;
  late.Incomplete = "the mount tables could not all be read within " + std::to_string(budget.count() / 1000) +
                    " s (still reading " + stuckAt + ")";
  return late;
}

}  // namespace platform::linux_backend
