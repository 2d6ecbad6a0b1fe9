// What the programs say when this computer's drives cannot be reached: what still works
// today, what to do, and never to run a program with a window as root.
#include <gtest/gtest.h>

#include <string>

#include "platform/backend_choice.h"

namespace {

using platform::RealMachineStatus;

TEST(RealMachineProblems, OfferOnlyWhatWorksAndNeverRoot) {
  for (const auto status : {RealMachineStatus::Refused, RealMachineStatus::NoAgent, RealMachineStatus::HelperMissing,
                            RealMachineStatus::Failed}) {
    platform::RealMachine real;
    real.Status = status;
    real.Detail = "pkexec: not found";
    for (const std::string& text : {platform::RealMachineProblemLine(real), platform::RealMachineProblemKorean(real)}) {
      EXPECT_NE(text.find("--demo"), std::string::npos) << text;
      for (const char* never : {"sudo", "root", "search", "검색", "관리자(root)"})
        EXPECT_EQ(text.find(never), std::string::npos) << never << " in: " << text;
    }
  }
}

}  // namespace
