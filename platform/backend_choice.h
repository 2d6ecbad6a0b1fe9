#pragma once
// The machine of this computer's drives for the programs: the Linux backend directly when
// running as root; otherwise drvprobe-helper, started once through pkexec (the user
// authorises once), behind the remote backend. Nothing with a window runs as root.
#include <memory>
#include <string>

#include "platform/machine.h"

namespace platform {

enum class RealMachineStatus {
  Direct,         // running as root: the Linux backend
  ThroughHelper,  // the helper runs; requests that need rights go through it
  Refused,        // the user did not authorise
  NoAgent,        // no polkit agent could ask the user
  HelperMissing,  // drvprobe-helper or pkexec is not installed
  Failed,         // the helper could not be started for another reason
};

struct RealMachine {
  std::unique_ptr<platform::Machine> Machine;  // null unless Direct or ThroughHelper
  RealMachineStatus Status = RealMachineStatus::Failed;
  std::string Detail;  // what pkexec or the helper said, when it failed
};

// Opens this computer's drives. May ask the user for authorisation (through polkit) and
// blocks until it is given or refused; call it once per run, off nothing but the start.
[[nodiscard]] RealMachine OpenRealMachine();

// Why the drives cannot be reached, for a program that keeps working without them:
// one English line for the CLI, and the Korean text of the GUI's message box.
// Empty when the machine was opened.
[[nodiscard]] std::string RealMachineProblemLine(const RealMachine& real);
[[nodiscard]] std::string RealMachineProblemKorean(const RealMachine& real);

}  // namespace platform
