/*
 * Turns the number given with --drive into a usable ATA drive, or into a printed reason and a null
 * pointer. The checks run from cheap to costly: the number against a refreshed inventory, then one
 * probe that tells whether the device opened and whether it answered. A separate power check can
 * run first and end the command early, because it asks for the drive's state without building the
 * inventory. Errors go to stderr; the standby notice goes to stdout, as it is a result.
 */
#include "app/cli/ata_drive_choice.h"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "device/ata_cmd.h"
#include "device/device_text.h"
#include "device/smart_evaluation.h"
#include "platform/errors.h"

namespace cli {

namespace {

// Denied access is tested first because the user can cure it; other failures get the text for the
// ATA error.
std::string ProbeFailureText(const device::AtaProbe& probe) {
  if (probe.RequestError == platform::ERROR_ACCESS_DENIED) return "access denied; run as root";
  return std::string(device::AtaErrorText(probe.Error));
}

// "drive N" with the model in brackets when the drive has one.
std::string DriveName(long long n, const device::_DRIVES_INFO& record) {
  std::string name = "drive " + std::to_string(n);
  const std::string model = device::TrimBlanks(record.Model);
  if (!model.empty()) name += " (" + Printable(model) + ")";
  return name;
}

}  // namespace

// Only presence is checked here. A negative number passes through, and ChooseAtaDrive turns it
// away.
long long DriveArgument(ArgReader& args, const std::string& commandName) {
  const std::optional<long long> n = args.OptionalInteger("--drive");
  if (!n) throw UsageError(commandName + " needs --drive N (the drive's number in drvprobe-cli list)");
  return *n;
}

const device::_DRIVES_INFO* ChooseAtaDrive(Context& ctx, device::T_SystemDrives& drives, long long n,
                                           const std::string& commandName, device::AtaProbe* probeOut) {
  const std::string prefix = "drvprobe-cli " + commandName;
  // What the ATA commands show needs no file system and no partition table read.
  drives.Refresh({.VolumeFileSystems = false, .PartitionList = false});
  // Signed, so that a negative n compares as negative; with an empty inventory any n fails the
  // test.
  const auto count = static_cast<long long>(drives.Drives.size());
  if (n < 0 || n >= count) {
    if (count == 0)
      std::fprintf(stderr, "%s: there is no drive %lld: no drive was found%s\n", prefix.c_str(), n,
                   ctx.realDrives && ::geteuid() != 0 ? " (no rights to open drives: run as root)" : "");
    else
      std::fprintf(stderr, "%s: there is no drive %lld: drives are numbered 0 to %lld (see drvprobe-cli list)\n",
                   prefix.c_str(), n, count - 1);
    return nullptr;
  }
  // The returned pointer refers into drives.Drives, so it holds only while that object lives and
  // its list is not rebuilt.
  const device::_DRIVES_INFO& record = drives.Drives[static_cast<std::size_t>(n)];
  const device::AtaProbe probe = device::ProbeAta(ctx.machine, device::TATA_CMD{}, record.DevicePath);
  // Copied before the checks below, so the caller also gets a failed probe; a number out of range
  // leaves it untouched.
  if (probeOut != nullptr) *probeOut = probe;
  if (!probe.Opened) {
    std::fprintf(stderr, "%s: %s cannot be opened\n", prefix.c_str(), DriveName(n, record).c_str());
    return nullptr;
  }
  if (!probe.Answers) {
    std::fprintf(stderr,
                 "%s: %s does not answer ATA commands (%s); this needs an ATA drive, or a USB bridge with ATA "
                 "pass-through\n",
                 prefix.c_str(), DriveName(n, record).c_str(), ProbeFailureText(probe).c_str());
    return nullptr;
  }
  return &record;
}

std::optional<int> StopIfInStandby(Context& ctx, long long n, device::DrivePowerState* found) {
  const device::PowerModeCheck check = device::CheckPowerModeAt(ctx.machine, device::TATA_CMD{}, n);
  // Filled in whether or not the command stops.
  if (found != nullptr) *found = check.State;
  if (check.State != device::DrivePowerState::Standby) return std::nullopt;
  if (ctx.json) {
    nlohmann::ordered_json doc;
    doc["drive"] = n;
    doc["PowerMode"] = device::PowerStateText(check.State);
    doc["Woken"] = false;
    doc["Message"] = kDriveAsleepText;
    std::printf("%s\n", doc.dump(2).c_str());
  } else {
    std::printf("%s\n", kDriveAsleepText);
  }
  return kExitDriveAsleep;
}

}  // namespace cli
