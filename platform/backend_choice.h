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
  // Null when the drives cannot be reached: the caller says why (the texts below) and may
  // go on with MakeLinuxMachine() as the user, where drive requests fail.
  std::unique_ptr<platform::Machine> Machine;
  RealMachineStatus Status = RealMachineStatus::Failed;
  std::string Detail;  // what pkexec or the helper said, when it failed

  [[nodiscard]] bool DrivesReachable() const {
    return Status == RealMachineStatus::Direct || Status == RealMachineStatus::ThroughHelper;
  }
};

// Opens this computer's drives. Started as a user it asks for authorisation once
// (polkit may show its dialog, or ask on the terminal) and blocks until it is given or
// refused: call it once per run, at the start, on the main thread.
[[nodiscard]] RealMachine OpenRealMachine();

// Why the drives cannot be reached, for a program that keeps working without them:
// one English line for the CLI, and the Korean text of the GUI's message box.
// Empty when the machine was opened.
[[nodiscard]] std::string RealMachineProblemLine(const RealMachine& real);
[[nodiscard]] std::string RealMachineProblemKorean(const RealMachine& real);

}  // namespace platform
