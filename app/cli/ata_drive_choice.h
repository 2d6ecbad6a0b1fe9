#pragma once
// The --drive N argument of the ATA commands (info, smart): position N of a fresh inventory,
// and a drive that answers ATA commands.
#include <optional>
#include <string>

#include "app/cli/command.h"
#include "app/cli/text_out.h"  // Printable, for the commands that name a drive
#include "device/ata_cmd.h"
#include "device/system_drives.h"

namespace cli {

// N from "--drive N"; throws UsageError when it is missing or not a number.
[[nodiscard]] long long DriveArgument(ArgReader& args, const std::string& commandName);

// Refreshes the inventory (reading no volume's file system) and returns Drives[n] when it
// exists, opens and answers IDENTIFY DEVICE; otherwise prints one line naming why (prefixed
// by the command) and returns null. `probe` receives the IDENTIFY DEVICE answer of that check.
[[nodiscard]] const device::_DRIVES_INFO* ChooseAtaDrive(Context& ctx, device::T_SystemDrives& drives, long long n,
                                                         const std::string& commandName,
                                                         device::AtaProbe* probe = nullptr);

// The exit status of a command that left a sleeping drive alone (--no-wake).
constexpr int kExitDriveAsleep = 3;
constexpr const char* kDriveAsleepText = "drive is in standby; not woken";

// For --no-wake, before anything reads a drive (the inventory refresh sends IDENTIFY to
// every drive): asks drive n CHECK POWER MODE alone. When it is in standby, prints "drive is
// in standby; not woken" (as JSON with --json) and returns kExitDriveAsleep; otherwise
// nothing, and the command goes on (a drive that cannot tell its state is read as usual).
// `found` receives the state the drive reported.
[[nodiscard]] std::optional<int> StopIfInStandby(Context& ctx, long long n, device::DrivePowerState* found = nullptr);

}  // namespace cli
