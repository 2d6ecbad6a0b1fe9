#pragma once
// The --drive N argument of the ATA commands (info, smart): position N of a fresh inventory,
// and a drive that answers ATA commands.
#include <string>

#include "app/cli/command.h"
#include "device/system_drives.h"

namespace cli {

// N from "--drive N"; throws UsageError when it is missing or not a number.
[[nodiscard]] long long DriveArgument(ArgReader& args, const std::string& commandName);

// Refreshes the inventory (reading no volume's file system) and returns Drives[n] when it
// exists, opens and answers IDENTIFY DEVICE; otherwise prints one line naming why (prefixed
// by the command) and returns null.
[[nodiscard]] const device::_DRIVES_INFO* ChooseAtaDrive(Context& ctx, device::T_SystemDrives& drives, long long n,
                                                         const std::string& commandName);

// Text from outside (labels, models) made safe for a terminal: control bytes become '?'.
[[nodiscard]] std::string Printable(const std::string& text);

}  // namespace cli
