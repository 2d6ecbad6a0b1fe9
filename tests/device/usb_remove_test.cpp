// Safe removal on a simulated machine: what is refused before anything is asked, which
// device is asked for, the retries, the in-use answer that names the holders, and drives
// that vanished or never were.
#include <gtest/gtest.h>

#include "device/usb_remove.h"
#include "tests/device/sim_fixture.h"

namespace {

using devtest::json;
using namespace device;

const std::string kCdGuid = "#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";

// A SATA system disk (C:, D:) on a controller, a USB stick (E:) on its removable USB device
// 2001, and a USB optical drive (F:) whose CD-ROM number equals the system disk's number.
json Machine(json stickEject = json::array(), json stickVolume = json::object()) {
  json stickParent = {{"devInst", 2001}, {"parent", 2000}, {"removable", true}};
  if (!stickEject.empty()) stickParent["eject"] = stickEject;
  json e = {{"letter", "E"}, {"disk", 1}, {"partition", 1}, {"driveType", "removable"}, {"fileSystem", "FAT32"}};
  if (stickVolume.is_object()) e.update(stickVolume);
  json sata = devtest::FixedDisk(devtest::InterfacePath("scsi", "disk&ven_wdc&prod_wd2500js&rev_1", "4&1&0&000000"),
                                 "1A2B3C4D",
                                 {{{"number", 1}, {"type", "0x07"}, {"startSector", 63}, {"sectors", 1000000}},
                                  {{"number", 2}, {"type", "0x0B"}, {"startSector", 1000063}, {"sectors", 1000000}}});
  sata["parent"] = 500;
  json stick = devtest::FixedDisk(devtest::InterfacePath("usbstor", "disk&ven_generic&prod_flash&rev_1.00", "0001&0"),
                                  "8A7B6C5D", {{{"number", 1}, {"type", "0x0B"}, {"startSector", 32}, {"sectors", 64000}}},
                                  {{"cylinders", 4}, {"mediaType", "removable"}, {"heads", 255}, {"sectorsPerTrack", 63}});
  stick["parent"] = stickParent;
  json cd = {{"path", "\\\\?\\usbstor#cdrom&ven_x&prod_dvd&rev_1#0002&0" + kCdGuid},
             {"class", "cdrom"},
             {"deviceNumber", 0},
             {"parent", {{"devInst", 3001}, {"parent", 2000}, {"removable", true}}}};
  return {{"windowsDirectory", "C:\\WINDOWS"},
          {"disks", {sata, stick, cd}},
          {"devices", {{{"devInst", 500}}, {{"devInst", 2000}}}},
          {"volumes",
           {{{"letter", "C"}, {"disk", 0}, {"partition", 1}, {"fileSystem", "NTFS"}},
            {{"letter", "D"}, {"disk", 0}, {"partition", 2}, {"fileSystem", "FAT32"}},
            e,
            {{"letter", "F"}, {"disk", 2}, {"driveType", "cdrom"}, {"fileSystem", "CDFS"}}}},
          {"events", {{{"kind", "removal"}, {"disk", 1}}}}};
}

std::vector<std::uint32_t> EjectedNodes(const platform::sim::SimMachine& m) {
  std::vector<std::uint32_t> nodes;
  for (const auto& e : m.Ejects()) {
    EXPECT_FALSE(e.subtree) << "a whole subtree was asked for";
    nodes.push_back(e.devInst);
  }
  return nodes;
}

TEST(UsbRemove, RefusesBeforeAskingTheSystem) {
  struct Case {
    const char* name;
    json stickVolume;
    std::string deviceType;  // replaces the record's when not empty
    std::string letters;
  };
  const Case cases[] = {
      {"unknown drive type", {{"driveType", "unknown"}}, "", "E"},
      {"IDE whatever the bus", {}, "IDE DISK", ""},
      {"system volume as the second letter", {}, "", "EC"},
      {"no volume at all", {}, "", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devtest::Inventory inv(Machine(json::array(), c.stickVolume));
    _DRIVES_INFO drive = inv.Drive(1);
    if (c.letters.empty()) {
      ASSERT_EQ(drive.DriveLetters, "E");
    }
    if (!c.deviceType.empty()) drive.DeviceType = c.deviceType;
    if (!c.letters.empty()) drive.DriveLetters = c.letters == "-" ? "" : c.letters;
    const auto r = TUSBRemove(*inv.machine).RemoveDrive(drive, drive.DevicePath);
    EXPECT_EQ(r.Outcome, RemovalOutcome::Refused);
    EXPECT_EQ(r.Title, kRefusalTitle);
    EXPECT_EQ(r.Message, kRefusalText);
    EXPECT_TRUE(inv.machine->Ejects().empty());
  }
}

TEST(UsbRemove, RemovesTheStickOnTheFirstRequest) {
  devtest::Inventory inv(Machine());
  std::vector<platform::DeviceChange> seen;
  inv.machine->WatchDeviceChanges([&](const platform::DeviceChange& c) { seen.push_back(c); });
  const auto r = TUSBRemove(*inv.machine).RemoveDrive(inv.Drive(1), inv.Drive(1).DevicePath);
  EXPECT_EQ(r.Outcome, RemovalOutcome::Removed);
  EXPECT_EQ(r.Title, kRemovedTitle);
  EXPECT_EQ(r.Message, kRemovedText);  // the user is told it can be unplugged
  EXPECT_EQ(r.Requests, 1);
  EXPECT_EQ(EjectedNodes(*inv.machine), std::vector<std::uint32_t>{2001});
  EXPECT_EQ(r.Answer.Unmounted, std::vector<std::string>{"E:\\"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Kind, platform::DeviceChangeKind::Removal);
  inv.drives.Refresh();
  EXPECT_EQ(inv.drives.Drives.size(), 1u);
}

TEST(UsbRemove, BusyVolumeIsAskedThreeTimesThenNamesItsHolders) {
  const json veto = {{"result", "CR_REMOVE_VETOED"},
                     {"vetoType", platform::PNP_VetoOutstandingOpen},
                     {"vetoName", "/media/stick"},
                     {"holders", {"bash (101)", "less (102)", "vim (103)", "tail (104)"}}};
  devtest::Inventory inv(Machine(json::array({veto})));
  const auto before = inv.machine->VirtualClock();
  const auto r = TUSBRemove(*inv.machine).RemoveDrive(inv.Drive(1), inv.Drive(1).DevicePath);
  EXPECT_EQ(r.Outcome, RemovalOutcome::InUse);
  EXPECT_EQ(r.Title, kInUseTitle);
  EXPECT_EQ(r.Message, std::string(kInUseText) + "\n\n/media/stick\n사용 중인 프로그램: bash (101), less (102), vim (103), …");
  EXPECT_EQ(r.Requests, kRemoveRequests);
  EXPECT_EQ(inv.machine->VirtualClock() - before, 2u * kRemoveRetryMs);
  // Only the stick was asked for, three times, and nothing else happened: the drive stays.
  EXPECT_EQ(EjectedNodes(*inv.machine), (std::vector<std::uint32_t>{2001, 2001, 2001}));
  inv.drives.Refresh();
  EXPECT_EQ(inv.drives.Drives.size(), 2u);

  // A program that lets go between two requests: the next request removes the stick.
  devtest::Inventory later(Machine(json::array({veto, {{"result", "CR_SUCCESS"}}})));
  const auto ok = TUSBRemove(*later.machine).RemoveDrive(later.Drive(1), later.Drive(1).DevicePath);
  EXPECT_EQ(ok.Outcome, RemovalOutcome::Removed);
  EXPECT_EQ(ok.Requests, 2);
}

// A request that unmounted the first file system and then could not unmount the second,
// followed by requests that are refused before unmounting anything: the first unmount is
// not forgotten, and the message says what is unmounted and what is not.
TEST(UsbRemove, WhatAnEarlierRequestUnmountedIsKeptAndSaid) {
  const json partial = {{"result", "CR_REMOVE_VETOED"},
                        {"vetoType", platform::PNP_VetoOutstandingOpen},
                        {"vetoName", "/media/p2"},
                        {"unmounted", {"/media/p1"}},
                        {"stillMounted", {"/media/p2"}}};
  const json held = {{"result", "CR_REMOVE_VETOED"},
                     {"vetoType", platform::PNP_VetoOutstandingOpen},
                     {"vetoName", "/media/p2"},
                     {"holders", {"sh (5)"}},
                     {"stillMounted", {"/media/p2"}}};
  devtest::Inventory inv(Machine(json::array({partial, held})));
  const auto r = TUSBRemove(*inv.machine).RemoveDrive(inv.Drive(1), inv.Drive(1).DevicePath);
  EXPECT_EQ(r.Outcome, RemovalOutcome::InUse);
  EXPECT_EQ(r.Requests, kRemoveRequests);
  EXPECT_EQ(r.Answer.Unmounted, std::vector<std::string>{"/media/p1"});
  EXPECT_EQ(r.Answer.StillMounted, std::vector<std::string>{"/media/p2"});
  EXPECT_EQ(r.Message, std::string(kInUseText) +
                           "\n\n/media/p2\n사용 중인 프로그램: sh (5)\n\n마운트 해제됨: /media/p1\n마운트 유지됨: /media/p2");
}

TEST(UsbRemove, AnswersThatRetryingCannotChangeEndAtOnce) {
  struct Case {
    json answer;
    RemovalOutcome outcome;
    std::string message;
    int requests;
  };
  const Case cases[] = {
      {{{"result", "CR_FAILURE"}, {"vetoType", platform::PNP_VetoNonDisableable}, {"vetoName", "/ (root)"}},
       RemovalOutcome::Refused, std::string(kRefusalText) + "\n\n/ (root)", 1},
      {{{"result", "CR_NO_SUCH_DEVNODE"}}, RemovalOutcome::NotFound, kNotFoundText, 1},
      {{{"result", "CR_FAILURE"}, {"vetoName", "/dev/sdb"}}, RemovalOutcome::Failed,
       std::string(kFailedText) + "\n\n/dev/sdb", kRemoveRequests},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    devtest::Inventory inv(Machine(json::array({c.answer})));
    const auto r = TUSBRemove(*inv.machine).RemoveDrive(inv.Drive(1), inv.Drive(1).DevicePath);
    EXPECT_EQ(r.Outcome, c.outcome);
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.Requests, c.requests);
  }
}

TEST(UsbRemove, VanishedDriveIsReportedNotDone) {
  devtest::Inventory inv(Machine());
  const _DRIVES_INFO stick = inv.Drive(1);
  ASSERT_TRUE(inv.machine->FireNextEvent());  // pulled out after the page was built
  const auto r = TUSBRemove(*inv.machine).RemoveDrive(stick, stick.DevicePath);
  EXPECT_EQ(r.Outcome, RemovalOutcome::NotFound);
  EXPECT_EQ(r.Title, kRefusalTitle);
  EXPECT_EQ(r.Message, kNotFoundText);
  EXPECT_TRUE(inv.machine->Ejects().empty());
}

TEST(UsbRemove, AsksForTheRightDeviceOnly) {
  auto m = devtest::Sim(Machine());
  const TUSBRemove remover(*m);
  // The optical drive's number is also the system disk's: CD-ROM interfaces decide.
  EXPECT_EQ(remover.FindDiskDevInst(0, platform::DRIVE_CDROM), 1002u);
  EXPECT_EQ(remover.FindDiskDevInst(0, platform::DRIVE_FIXED), 1000u);
  EXPECT_EQ(remover.FindDiskDevInst(0, platform::DRIVE_REMOTE), 0u);
  EXPECT_EQ(remover.RemoveDevice("F:", platform::DRIVE_CDROM).Status, RemoveStatus::Removed);
  // A disk on a controller: the disk itself is asked for, never the controller's subtree.
  const auto sata = remover.RemoveDevice(devtest::InterfacePath("scsi", "disk&ven_wdc&prod_wd2500js&rev_1", "4&1&0&000000"),
                                         platform::DRIVE_FIXED);
  EXPECT_EQ(sata.Status, RemoveStatus::Removed);
  EXPECT_EQ(EjectedNodes(*m), (std::vector<std::uint32_t>{3001, 1000}));
}

}  // namespace
