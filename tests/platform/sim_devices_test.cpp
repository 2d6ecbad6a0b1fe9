// Device tree, ejection, scripted arrivals and removals, recorded side effects, and the
// machine used from two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/little_endian.h"
#include "tests/platform/sim_test_util.h"

namespace {

using namespace platform;

// Climbs from a device instance to its parent, where the removable flag is read: 1002 leads to
// 2001, which has it, while the parent of 1000 does not. The numbers, the letter E and the disk
// count come from the demo text, so a change to that text must be matched here.
TEST(Devices, TreeStatusAndEjectAnswers) {
  auto m = simtest::Load(sim::kDemoMachineText.data());
  std::uint32_t parent = 0;
  ASSERT_EQ(m->GetParent(1002, parent), CR_SUCCESS);
  EXPECT_EQ(parent, 2001u);
  DevNodeStatus status;
  ASSERT_EQ(m->GetDevNodeStatus(parent, status), CR_SUCCESS);
  EXPECT_TRUE(status.Status & DN_REMOVABLE);
  ASSERT_EQ(m->GetParent(1000, parent), CR_SUCCESS);
  ASSERT_EQ(m->GetDevNodeStatus(parent, status), CR_SUCCESS);
  EXPECT_FALSE(status.Status & DN_REMOVABLE);
  EXPECT_EQ(m->GetParent(9999, parent), CR_NO_SUCH_DEVNODE);

  std::vector<DeviceChange> seen;
  m->WatchDeviceChanges([&](const DeviceChange& c) { seen.push_back(c); });
  const auto r = m->RequestDeviceEject(2001);
  EXPECT_EQ(r.Result, CR_SUCCESS);
  EXPECT_EQ(r.VetoType, 0u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Kind, DeviceChangeKind::Removal);
  EXPECT_EQ(m->EnumerateDeviceInterfaces(InterfaceClass::Disk)->size(), 2u);
  EXPECT_FALSE(m->GetLogicalDrives() & (1u << ('E' - 'A'))) << "the stick's volume went with it";
  ASSERT_EQ(m->Ejects().size(), 1u);
  EXPECT_EQ(m->Ejects()[0].devInst, 2001u);
}

// The eject list is a script shared by both removal calls and used up in order: RequestDeviceEject
// takes the first and third answers, QueryAndRemoveSubTree the second. The disk leaves on success
// without a veto, so the count is still 1 after the second answer and 0 after the third.
TEST(Devices, VetoedEjectsThenSuccess) {
  auto m = simtest::Load(R"({"disks": [{"path": "usb", "parent": {"devInst": 7, "removable": true, "eject": [
      {"result": "CR_REMOVE_VETOED", "vetoType": 6, "vetoName": "\\Device\\HarddiskVolume5"},
      {"result": "CR_SUCCESS", "vetoType": 6},
      {"result": "CR_SUCCESS"}]}}]})");
  const auto a = m->RequestDeviceEject(7);
  EXPECT_EQ(a.Result, CR_REMOVE_VETOED);
  EXPECT_EQ(a.VetoName, "\\Device\\HarddiskVolume5");
  const auto b = m->QueryAndRemoveSubTree(7);
  EXPECT_EQ(b.Result, CR_SUCCESS);
  EXPECT_EQ(b.VetoType, 6u) << "success with a veto is not a removal";
  EXPECT_EQ(m->EnumerateDeviceInterfaces(InterfaceClass::Disk)->size(), 1u);
  EXPECT_EQ(m->RequestDeviceEject(7).Result, CR_SUCCESS);
  EXPECT_TRUE(m->EnumerateDeviceInterfaces(InterfaceClass::Disk)->empty());
  const auto ejects = m->Ejects();
  ASSERT_EQ(ejects.size(), 3u);
  // Both calls go into one log, vetoed attempts included, and subtree tells which call was made.
  EXPECT_TRUE(ejects[1].subtree);
  EXPECT_FALSE(ejects[2].subtree);
}

// Disk indexes count from 0, so disk 1 is "late", which starts absent and hides its volume G. Z is
// remote and names no disk, so its letter shows from the start. The events then bring the disk and
// G, take Z, and take the disk and G again.
TEST(Devices, EventsChangeWhatTheMachineAnswers) {
  auto m = simtest::Load(R"({"disks": [{"path": "a"}, {"path": "late", "present": false}],
      "volumes": [{"letter": "G", "disk": 1, "fileSystem": "FAT32", "partitionInfo": {"startSector": 0, "sectors": 8}},
                  {"letter": "Z", "driveType": "remote", "fileSystem": "NTFS"}],
      "events": [{"kind": "arrival", "disk": 1}, {"kind": "removal", "volume": "Z"}, {"kind": "removal", "disk": 1}]})");
  std::vector<DeviceChange> seen;
  // A machine that called the watcher while holding a non-recursive lock would hang on the query
  // below.
  m->WatchDeviceChanges([&](const DeviceChange& c) {
    // The watcher may ask the machine things while it is told.
    (void)m->GetLogicalDrives();
    seen.push_back(c);
  });
  const auto letters = [&] { return m->GetLogicalDrives(); };
  EXPECT_EQ(m->EnumerateDeviceInterfaces(InterfaceClass::Disk)->size(), 1u);
  // Bit n stands for the letter n places after A: Z is bit 25, G is bit 6.
  EXPECT_EQ(letters(), 1u << 25);
  EXPECT_FALSE(m->CreateFile("late", 0, 0, 0));
  EXPECT_EQ(m->PendingEvents(), 3u);

  ASSERT_TRUE(m->FireNextEvent());
  EXPECT_EQ(m->EnumerateDeviceInterfaces(InterfaceClass::Disk)->size(), 2u);
  EXPECT_EQ(letters(), (1u << 6) | (1u << 25));
  auto handle = m->CreateFile("late", 0, 0, 0);
  EXPECT_TRUE(handle);

  ASSERT_TRUE(m->FireNextEvent());
  EXPECT_EQ(letters(), 1u << 6);
  EXPECT_EQ(m->GetDriveType("Z:\\"), DRIVE_NO_ROOT_DIR);

  ASSERT_TRUE(m->FireNextEvent());
  EXPECT_EQ(letters(), 0u);
  std::vector<std::uint8_t> buf(512);
  std::uint32_t got = 0;
  EXPECT_FALSE(handle->ReadFile(buf, got)) << "an open handle of a removed disk fails";
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(m->FireNextEvent());

  // G came and went with its disk without a notice of its own. A disk is named by its path, a
  // volume by letter and colon.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Kind, DeviceChangeKind::Arrival);
  EXPECT_EQ(seen[0].Name, "late");
  EXPECT_EQ(seen[1].Kind, DeviceChangeKind::Removal);
  EXPECT_EQ(seen[1].Name, "Z:");
  EXPECT_EQ(seen[2].Kind, DeviceChangeKind::Removal);
}

// A beep is recorded and also moves the clock by its length: 110 ms from a start of 0 gives tick
// 110. A facility counts as present unless the description lists it as missing.
TEST(Devices, RecordedSideEffectsAndFacilities) {
  auto m = simtest::Load(R"({"missingFacilities": ["FsFastClone"]})");
  EXPECT_TRUE(m->ShellOpen("C:\\report.txt"));
  m->Beep(698, 110);
  EXPECT_EQ(m->ShellOpens(), (std::vector<std::string>{"C:\\report.txt"}));
  ASSERT_EQ(m->Beeps().size(), 1u);
  EXPECT_EQ(m->Beeps()[0].first, 698u);
  EXPECT_EQ(m->GetTickCount(), 110u);
  EXPECT_FALSE(m->HasFacility("FsFastClone"));
  EXPECT_TRUE(m->HasFacility("Other"));
}

// A scan worker reads while the interface thread asks other things (run under the thread
// sanitizer in CI).
TEST(Devices, ReadsOnOneThreadQueriesOnAnother) {
  auto m = simtest::Load(R"({"disks": [{"path": "d", "sizeSectors": 100000, "latency": {"defaultMs": 1},
      "geometry": {"cylinders": 6, "heads": 255, "sectorsPerTrack": 63}, "badSectors": [5000]}],
      "volumes": [{"letter": "C", "disk": 0, "fileSystem": "NTFS", "partitionInfo": {"startSector": 0, "sectors": 100000}}],
      "events": [{"kind": "removal", "volume": "C"}, {"kind": "arrival", "volume": "C"}]})");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    auto f = m->CreateFile("d", 0, 0, 0);
    std::vector<std::uint8_t> buf(65536);
    for (int pass = 0; pass < 20; ++pass)
      for (std::int64_t s = 0; s < 100000; s += 128) {
        std::uint32_t got = 0;
        (void)f->SetFilePointer(s * 512);
        (void)f->ReadFile(buf, got);
        std::uint32_t r = 0;
        std::vector<std::uint8_t> perf(88);
        (void)f->DeviceIoControl(IOCTL_DISK_PERFORMANCE, {}, perf, r);
      }
    done = true;
  });
  std::uint64_t queries = 0;
  while (!done) {
    (void)m->GetTickCount();
    (void)m->GetLogicalDrives();
    VolumeInformation info;
    (void)m->GetVolumeInformation("C:\\", info);
    (void)m->EnumerateDeviceInterfaces(InterfaceClass::Disk);
    // Two events are scripted: C goes at query 100 and returns at 200, and later calls find
    // nothing to fire. The disk itself stays, so the worker's handle keeps working.
    if (++queries % 100 == 0) (void)m->FireNextEvent();
  }
  worker.join();
  // Reads alone move the clock, 1 ms each, including those that hit bad sector 5000 and the short
  // last one. A pass has 782 reads (100127 / 128, rounded down), so 20 passes give 15640 ms. An
  // update lost between the threads would change the sum.
  EXPECT_EQ(m->VirtualClock(), 20u * ((100000 + 127) / 128));
}

}  // namespace
