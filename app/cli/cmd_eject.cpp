// drvprobe-cli eject --drive N: safe removal of an external drive. Its file systems are
// unmounted (plainly, and only when nothing holds any of them), its caches flushed and the
// device powered off. Exit 0 removed, 1 refused (a system, IDE or fixed drive) or vetoed (in
// use: the programs and loop devices holding it are named; nothing is ended), 2 an error (no
// such drive, vanished, the system failed). Whatever stopped a removal, what was unmounted
// and what is still mounted are said.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/cli/ata_drive_choice.h"
#include "app/cli/command.h"
#include "device/device_text.h"
#include "device/system_drives.h"
#include "device/usb_remove.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;
using device::RemovalOutcome;

struct OutcomeRow {
  RemovalOutcome Outcome;
  const char* Name;  // in --json
  int Exit;
};
// RowOf falls back on the last row by its index, so a row added or moved here must keep "failed"
// at index 4.
constexpr OutcomeRow kOutcomes[] = {
    {RemovalOutcome::Removed, "removed", 0},     {RemovalOutcome::Refused, "refused", 1},
    {RemovalOutcome::InUse, "in use", 1},        {RemovalOutcome::NotFound, "not found", 2},
    {RemovalOutcome::Failed, "failed", 2},
};

// An outcome without a row of its own counts as failed, exit status 2, so it can never pass for a
// removal.
const OutcomeRow& RowOf(RemovalOutcome outcome) {
  for (const auto& row : kOutcomes)
    if (row.Outcome == outcome) return row;
  return kOutcomes[4];
}

// The separator is added only once there is text before it: "a" and "b" give "a, b", and an empty
// list gives an empty string.
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + Printable(i);
  return out;
}

// Does not go through ChooseAtaDrive, so a drive that answers no ATA command is not turned away
// here. Errors leave through stderr first; what remains is exit 0 or 1 and is reported on stdout,
// as JSON or as text.
int RunEject(Context& ctx) {
  ArgReader args(ctx.args);
  const long long n = DriveArgument(args, "eject");
  // The arguments are settled before the inventory is read, so a usage error ends the command with
  // no drive touched.
  args.RejectUnknown();

  device::T_SystemDrives drives(ctx.machine);
  drives.Refresh();
  const auto count = static_cast<long long>(drives.Drives.size());
  // This check must come before the indexing below. With no drives count is 0, and even drive 0 is
  // refused.
  if (n < 0 || n >= count) {
    std::fprintf(stderr, "drvprobe-cli eject: there is no drive %lld (see drvprobe-cli list)\n", n);
    return 2;
  }
  const device::_DRIVES_INFO& record = drives.Drives[static_cast<std::size_t>(n)];
  const std::string name = "drive " + std::to_string(n) + " (" + Printable(device::TrimBlanks(record.Model)) + ")";
  const device::RemovalResult r = device::TUSBRemove(ctx.machine).RemoveDrive(record, record.DevicePath);
  const OutcomeRow& row = RowOf(r.Outcome);

  // Errors are one stderr line even with --json, so no JSON document is written for exit status 2.
  if (row.Exit == 2) {
    const std::string why = r.Outcome == RemovalOutcome::NotFound ? "the drive could not be found (it may have been unplugged)"
                                                                  : "the system could not remove it";
    // Mounts are mentioned only when something was unmounted, since only then did the attempt
    // change the system. One of two file systems released gives "; unmounted: ..." followed by ";
    // still mounted: ...".
    std::string state;
    if (!r.Answer.Unmounted.empty()) {
      state = "; unmounted: " + Joined(r.Answer.Unmounted);
      if (!r.Answer.StillMounted.empty()) state += "; still mounted: " + Joined(r.Answer.StillMounted);
    }
    std::fprintf(stderr, "drvprobe-cli eject: %s: %s%s%s%s\n", name.c_str(), why.c_str(),
                 r.Answer.VetoName.empty() ? "" : ": ", Printable(r.Answer.VetoName).c_str(), state.c_str());
    return 2;
  }
  if (ctx.json) {
    Json doc;
    doc["drive"] = n;
    doc["Model"] = device::TrimBlanks(record.Model);
    doc["Outcome"] = row.Name;
    doc["Requests"] = r.Requests;
    doc["Unmounted"] = r.Answer.Unmounted;
    // The keys depend on the outcome: PoweredOff appears only after a removal, while the veto, the
    // holders and the remaining mounts appear only without one. A reader of the document must not
    // expect both sets.
    if (r.Outcome == RemovalOutcome::Removed) doc["PoweredOff"] = r.Answer.PoweredOff;
    if (r.Outcome != RemovalOutcome::Removed) {
      doc["VetoName"] = r.Answer.VetoName;
      doc["Holders"] = r.Answer.Holders;
      doc["StillMounted"] = r.Answer.StillMounted;
    }
    doc["Message"] = r.Message;
    // Model names and mount paths may hold bytes that are not UTF-8. The replace handler writes a
    // substitution character for them, where the default handler would throw in the middle of
    // reporting.
    std::printf("%s\n", doc.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return row.Exit;
  }
  // Not found and failed have already returned above, as has any outcome RowOf does not know, so
  // default stands for a refusal alone.
  switch (r.Outcome) {
    case RemovalOutcome::Removed:
      for (const auto& m : r.Answer.Unmounted) std::printf("Unmounted: %s\n", Printable(m).c_str());
      std::printf("Powered off: %s%s%s\n", name.c_str(), r.Answer.PoweredOff.empty() ? "" : " ",
                  Printable(r.Answer.PoweredOff).c_str());
      std::printf("It can be unplugged now.\n");
      break;
    case RemovalOutcome::InUse:
      std::printf("%s is in use: %s\n", name.c_str(), Printable(r.Answer.VetoName).c_str());
      if (!r.Answer.Holders.empty()) std::printf("Held by: %s\n", Joined(r.Answer.Holders).c_str());
      // A removal can stop halfway, so this tells an untouched drive from one with some file
      // systems already unmounted; in the second case the user may have to mount those again.
      if (r.Answer.Unmounted.empty()) {
        std::printf("Nothing was unmounted.\n");
      } else {
        for (const auto& m : r.Answer.Unmounted) std::printf("Unmounted: %s\n", Printable(m).c_str());
        for (const auto& m : r.Answer.StillMounted) std::printf("Still mounted: %s\n", Printable(m).c_str());
      }
      std::printf("Let go of the drive there and try again; no program was stopped.\n");
      break;
    default:
      std::printf("%s cannot be removed: it is a system, IDE, fixed or unknown drive%s%s\n", name.c_str(),
                  r.Answer.VetoName.empty() ? "" : ": ", Printable(r.Answer.VetoName).c_str());
      break;
  }
  return row.Exit;
}

}  // namespace

// RunEject is local to this file, so the rest of the program can reach it only through the pointer
// handed over here.
const Registration kEject("eject",
                          "safe removal of an external drive: unmount, flush and power off (--drive N)", RunEject);

}  // namespace cli
