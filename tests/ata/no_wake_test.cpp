// A drive in standby is asked CHECK POWER MODE and nothing else: not even the IDENTIFY
// DEVICE that every inventory refresh sends.
#include <gtest/gtest.h>

#include "device/ata_cmd.h"
#include "platform/layouts.h"
#include "platform/sim/sim_machine.h"

namespace {

// A disk that cannot be opened, then a sleeping one: the sleeping one is drive 0, as a
// refresh numbers the drives.
constexpr const char* kSleepingDisk = R"json({
  "disks": [
    {"path": "\\\\?\\scsi#disk&ven_locked&prod_disk&rev_1#4&1&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "geometry": {"cylinders": 100, "heads": 255, "sectorsPerTrack": 63},
     "ata": {"identify": {"model": "LOCKED DISK"}}},
    {"path": "\\\\?\\scsi#disk&ven_wdc&prod_sleeper&rev_1#4&1&0&000100#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "geometry": {"cylinders": 100, "heads": 255, "sectorsPerTrack": 63},
     "ata": {"identify": {"model": "SLEEPING DISK"}, "powerMode": "0x00"}}
  ],
  "failures": [{"request": "CreateFile",
                "path": "\\\\?\\scsi#disk&ven_locked&prod_disk&rev_1#4&1&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
                "error": "ERROR_ACCESS_DENIED"}]
})json";

TEST(NoWake, TheSleepingDriveHearsOnlyCheckPowerMode) {
  const auto machine = platform::sim::SimMachine::FromJsonText(kSleepingDisk, "sleeping disk");
  const auto check = device::CheckPowerModeAt(*machine, device::TATA_CMD{}, 0);
  EXPECT_EQ(check.State, device::DrivePowerState::Standby);
  EXPECT_EQ(check.Answer, 0x00);
  const auto& requests = machine->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].path.find("sleeper"), std::string::npos);
  EXPECT_EQ(requests[0].code, platform::IOCTL_IDE_PASS_THROUGH);
  EXPECT_EQ(requests[0].input.at(6), 0xE5) << "the command register";

  machine->ClearRequests();
  EXPECT_EQ(device::CheckPowerModeAt(*machine, device::TATA_CMD{}, 1).State, device::DrivePowerState::Unknown)
      << "no drive 1";
  EXPECT_EQ(device::CheckPowerModeAt(*machine, device::TATA_CMD{}, -1).State, device::DrivePowerState::Unknown);
  EXPECT_TRUE(machine->Requests().empty());
}

}  // namespace
