/*
 * Picks the way to the drives from the effective user id and turns a failed attempt into text for
 * the user. OpenRealMachine records its outcome in Status and Detail, and the two text functions
 * read nothing else, so they can be called later without touching the drives. Both switch over the
 * same statuses, so a new status needs a case in each.
 */
#include "platform/backend_choice.h"

#include <unistd.h>

#include "platform/backend.h"
#include "platform/linux/linux_machine.h"
#include "platform/remote/helper_launch.h"

namespace platform {

RealMachine OpenRealMachine() {
  RealMachine real;
  if (::geteuid() == 0) {
    real.Machine = MakeLinuxMachine();
    real.Status = RealMachineStatus::Direct;
    return real;
  }
  // The user's own side answers file listings and the clock with the user's rights.
  auto launched = remote::LaunchHelper([](std::function<std::optional<std::string>(char)> mountPointOf) {
    // The local machine gets its mount point lookup from LaunchHelper instead of building one
    // itself.
    return std::make_unique<linux_backend::LinuxMachine>(std::move(mountPointOf));
  });
  // Copied before the outcome is known because the failure texts quote it; a successful start
  // clears it again. Only Started moves a machine in, so Machine stays null for the other
  // outcomes.
  real.Detail = launched.Detail;
  switch (launched.Outcome) {
    case remote::LaunchOutcome::Started:
      real.Machine = std::move(launched.Machine);
      real.Status = RealMachineStatus::ThroughHelper;
      real.Detail.clear();
      break;
    case remote::LaunchOutcome::Refused: real.Status = RealMachineStatus::Refused; break;
    case remote::LaunchOutcome::NoAgent: real.Status = RealMachineStatus::NoAgent; break;
    case remote::LaunchOutcome::HelperMissing: real.Status = RealMachineStatus::HelperMissing; break;
    case remote::LaunchOutcome::Failed: real.Status = RealMachineStatus::Failed; break;
  }
  return real;
}

// Only what works without the drives today is offered, and never running a program with a
// window as root: the helper is the way to the drives.
std::string RealMachineProblemLine(const RealMachine& real) {
  const std::string rest = " (--demo and --machine FILE still work)";
  switch (real.Status) {
    case RealMachineStatus::Direct:
    case RealMachineStatus::ThroughHelper: return {};
    case RealMachineStatus::Refused:
      return "administrator authorisation was refused, so the drives cannot be read; start again and authorise" + rest;
    case RealMachineStatus::NoAgent:
      return "no polkit authentication agent (or polkit service) is running to ask for administrator rights, so the "
             "drives cannot be read; start one and start again" +
             rest;
    case RealMachineStatus::HelperMissing:
      return "the drives cannot be read: " + real.Detail + "; install drvprobe" + rest;
    case RealMachineStatus::Failed: break;
  }
  // Failed breaks out of the switch to get here, as would a status without a case. A Detail of "x"
  // gives "the drives cannot be read: x" plus the hint; an empty one is replaced by a fixed
  // reason.
  return "the drives cannot be read: " + (real.Detail.empty() ? std::string("the helper did not start") : real.Detail) +
         rest;
}

std::string RealMachineProblemKorean(const RealMachine& real) {
  const std::string rest = "\n\n연습용 가상 컴퓨터는 'drvprobe --demo'로 실행해 살펴볼 수 있습니다.";
  switch (real.Status) {
    case RealMachineStatus::Direct:
    case RealMachineStatus::ThroughHelper: return {};
    case RealMachineStatus::Refused:
      return "관리자 인증이 거부되어 드라이브에 접근할 수 없습니다.\n프로그램을 다시 시작해 관리자 인증을 해 주세요." +
             rest;
    case RealMachineStatus::NoAgent:
      return "관리자 인증을 요청할 polkit 인증 에이전트(또는 polkit 서비스)가 실행 중이 아니어서 드라이브에 접근할 수 "
             "없습니다.\n인증 에이전트를 실행한 뒤 프로그램을 다시 시작해 주세요." +
             rest;
    case RealMachineStatus::HelperMissing:
      return "드라이브 접근 도우미(drvprobe-helper)가 설치되어 있지 않아 드라이브에 접근할 수 없습니다.\ndrvprobe를 다시 "
             "설치해 주세요." +
             rest;
    case RealMachineStatus::Failed: break;
  }
  // Detail goes on its own line in parentheses, and the parentheses are dropped with it when it is
  // empty.
  return "드라이브 접근 도우미를 시작하지 못해 드라이브에 접근할 수 없습니다." +
         (real.Detail.empty() ? std::string() : "\n(" + real.Detail + ")") + rest;
}

}  // namespace platform
