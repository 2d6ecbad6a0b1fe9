// Drive capacity from geometry, media capacity from the first volume, the mode the volume
// mapping runs in, and the refresh as a whole.
#include <cmath>

#include "platform/backend.h"
#include "tests/device/sim_fixture.h"

namespace {

using devtest::FixedDisk;
using devtest::Inventory;
using devtest::InterfacePath;
using devtest::json;

const std::string kSataPath = InterfacePath("scsi", "disk&ven_wdc&prod_wd2500js-00ncb1&rev_2e01", "4&1a2b&0&000000");
const std::string kUsbPath = InterfacePath("usbstor", "disk&ven_sandisk&prod_cruzer_blade&rev_1.00", "0001234567&0");

struct CapacityCase {
  const char* name;
  std::int64_t cylinders;
  std::uint32_t heads, sectors, bytesPerSector;
  std::int64_t lastSector, totalBytes;
  double totalMB;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class Capacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(Capacity, FromCylindersHeadsSectors) {
  const auto& c = GetParam();
  const Inventory inv(json{{"disks",
                        {FixedDisk(kSataPath, "1A2B3C4D", json::array(),
                                   {{"cylinders", c.cylinders}, {"heads", c.heads}, {"sectorsPerTrack", c.sectors},
                                    {"bytesPerSector", c.bytesPerSector}})}}});
  const auto& g = inv.Drive(0).Geometry;
  EXPECT_EQ(g.Cylinders, c.cylinders);
  EXPECT_EQ(g.TracksPerCylinder, c.heads);
  EXPECT_EQ(g.SectorsPerTrack, c.sectors);
  EXPECT_EQ(g.BytesPerSector, c.bytesPerSector);
  EXPECT_EQ(g.LastSector, c.lastSector);
  EXPECT_EQ(g.TotalBytes, c.totalBytes);
  EXPECT_NEAR(g.TotalMB, c.totalMB, 0.0005);
  EXPECT_EQ(inv.Drive(0).MediaGeometry, device::_MediaGeometry{});
  EXPECT_EQ(device::T_SystemDrives::ScanLastSector(inv.Drive(0)), c.lastSector);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, Capacity,
    ::testing::Values(CapacityCase{"sata250", 30401, 255, 63, 512, 488392064, 250056737280, 238472.688},
                      CapacityCase{"small", 122, 255, 63, 512, 1959929, 1003484160, 956.997},
                      CapacityCase{"bigSectors", 1000, 16, 63, 4096, 1007999, 4128768000, 3937.5},
                      // No sectors: 0, never -1, so the views see "no capacity".
                      CapacityCase{"noCylinders", 0, 255, 63, 512, 0, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Removable media and CD-ROMs: the capacity of the first volume, addressed in the drive's
// geometry; what happens when that cannot be worked out.
struct MediaCase {
  const char* name;
  json disk;       // merged over a USB stick of 122/255/63/512 with partition 1 of 1,009,778,688 bytes
  json volumeE;    // merged over a removable FAT32 volume E: on partition 1; null: no volume
  json failures;   // machine-wide failure rules
  const char* letters;
  device::_MediaGeometry media;
  device::_Geometry geometry;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }

const device::_Geometry kStickGeometry{122, 255, 63, 512, 1959929, 1003484160, 956.99707};
const device::_MediaGeometry kStickMedia{122, 195, 9, 1972223, 963.0};

class MediaGeometry : public ::testing::TestWithParam<MediaCase> {};

TEST_P(MediaGeometry, FromFirstVolume) {
  const auto& c = GetParam();
  json disk = {{"path", kUsbPath},
               {"geometry", {{"cylinders", 122}, {"heads", 255}, {"sectorsPerTrack", 63}, {"mediaType", "removable"}}},
               {"layout",
                {{"signature", "0BADF00D"},
                 {"partitions", {{{"number", 1}, {"type", 0x0C}, {"startSector", 32}, {"length", 1009778688}}}}}}};
  disk.merge_patch(c.disk);
  json machine = {{"disks", {disk}}, {"volumes", json::array()}, {"failures", c.failures}};
  if (!c.volumeE.is_null()) {
    json volume = {{"letter", "E"}, {"disk", 0}, {"partition", 1}, {"driveType", "removable"}, {"fileSystem", "FAT32"}};
    volume.merge_patch(c.volumeE);
    machine["volumes"].push_back(volume);
  }
  const Inventory inv(machine);
  const auto& r = inv.Drive(0);
  EXPECT_EQ(r.DriveLetters, c.letters);
  EXPECT_EQ(r.MediaGeometry.Cylinders, c.media.Cylinders);
  EXPECT_EQ(r.MediaGeometry.Head, c.media.Head);
  EXPECT_EQ(r.MediaGeometry.Sector, c.media.Sector);
  EXPECT_EQ(r.MediaGeometry.LastSector, c.media.LastSector);
  EXPECT_NEAR(r.MediaGeometry.TotalMB, c.media.TotalMB, 0.0005);
  EXPECT_EQ(r.Geometry.Cylinders, c.geometry.Cylinders);
  EXPECT_EQ(r.Geometry.TracksPerCylinder, c.geometry.TracksPerCylinder);
  EXPECT_EQ(r.Geometry.SectorsPerTrack, c.geometry.SectorsPerTrack);
  EXPECT_EQ(r.Geometry.BytesPerSector, c.geometry.BytesPerSector);
  EXPECT_EQ(r.Geometry.LastSector, c.geometry.LastSector);
  EXPECT_EQ(r.Geometry.TotalBytes, c.geometry.TotalBytes);
  EXPECT_NEAR(r.Geometry.TotalMB, c.geometry.TotalMB, 0.0005);
  // A scan reads to the device's own end where the device reports its length (the stick's
  // 1,972,256 sectors reach past both its geometry and its first volume), else as far as
  // the geometry or the medium's volume go.
  const std::int64_t scanLast = c.geometry.LastSector != 0 ? c.geometry.LastSector : c.media.LastSector;
  EXPECT_EQ(device::T_SystemDrives::ScanLastSector(r), r.DiskSectors > 0 ? r.DiskSectors - 1 : scanLast);
  if (std::string(c.name) == "usbStickWithVolume") {
    EXPECT_EQ(r.DiskSectors, 32 + 1972224);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, MediaGeometry,
    ::testing::Values(
        MediaCase{"usbStickWithVolume", json::object(), json::object(), json::array(), "E", kStickMedia,
                  device::_Geometry{122, 0, 0, 0, 0, 0, 0}},
        MediaCase{"cdromMedium",
                  {{"path", InterfacePath("ide", "cdromhl-dt-st_dvd-ram_gh22ns50", "5&1&0&1.0.0")},
                   {"geometry", {{"mediaType", "cdrom"}}}},
                  {{"driveType", "cdrom"}}, json::array(), "E", kStickMedia, device::_Geometry{122, 0, 0, 0, 0, 0, 0}},
        // A reader that answers only with its media types.
        MediaCase{"mediaTypesOnly",
                  {{"geometry", nullptr},
                   {"mediaTypes", {{"cylinders", 122}, {"heads", 255}, {"sectorsPerTrack", 63}, {"mediaType", "removable"}}}},
                  json::object(), json::array(), "E", kStickMedia, device::_Geometry{122, 0, 0, 0, 0, 0, 0}},
        MediaCase{"removableWithoutLetter", json::object(), nullptr, json::array(), "", {}, kStickGeometry},
        // Mapped like a medium, measured like a disk.
        MediaCase{"type16384", {{"geometry", {{"mediaType", "removable0x4000"}}}}, json::object(), json::array(), "E", {},
                  kStickGeometry},
        // The volume opens for the mapping but not a second time for its partition.
        MediaCase{"firstVolumeUnopenable", json::object(), json::object(),
                  {{{"request", "CreateFile"}, {"path", "\\\\.\\E:"}, {"after", 1}, {"error", "ERROR_ACCESS_DENIED"}}},
                  "E", {}, kStickGeometry},
        MediaCase{"zeroSectorSize", {{"geometry", {{"bytesPerSector", 0}}}}, json::object(), json::array(), "E", {},
                  device::_Geometry{122, 255, 63, 0, 1959929, 0, 0}},
        MediaCase{"zeroSectorsPerTrack", {{"geometry", {{"sectorsPerTrack", 0}}}}, json::object(), json::array(), "E", {},
                  device::_Geometry{122, 255, 0, 512, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// When both geometry requests fail the drive keeps zero geometry, and its class decides
// how volumes are matched: CD-ROMs by partition size (removable letters), others by
// signature (fixed letters). The same partition is seen as fixed C: and removable R:.
struct FailingGeometryCase {
  const char* name;
  std::string path;
  const char* deviceType;
  const char* letters;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const FailingGeometryCase& c, std::ostream* os) { *os << c.name; }

class FailingGeometry : public ::testing::TestWithParam<FailingGeometryCase> {};

TEST_P(FailingGeometry, ChoosesMappingModeByDeviceType) {
  const auto& c = GetParam();
  json disk = FixedDisk(c.path, "1A2B3C4D", {{{"number", 1}, {"type", 7}, {"startSector", 63}, {"length", 1009778688}}});
  disk["failures"] = {{{"request", "IOCTL_DISK_GET_DRIVE_GEOMETRY"}, {"error", "ERROR_NOT_READY"}},
                      {{"request", "IOCTL_STORAGE_GET_MEDIA_TYPES"}, {"error", "ERROR_NOT_READY"}}};
  const Inventory inv(json{{"disks", {disk}},
                       {"volumes",
                        {{{"letter", "C"}, {"disk", 0}, {"partition", 1}, {"fileSystem", "NTFS"}},
                         {{"letter", "R"}, {"disk", 0}, {"partition", 1}, {"driveType", "removable"}}}}});
  const auto& r = inv.Drive(0);
  EXPECT_EQ(r.DeviceType, c.deviceType);
  EXPECT_EQ(r.DriveLetters, c.letters);
  EXPECT_EQ(r.Geometry, device::_Geometry{});
  EXPECT_EQ(r.MediaGeometry, device::_MediaGeometry{});
  EXPECT_EQ(r.PartitionList, "[1][아니오]");  // the rest of the record is still filled
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FailingGeometry,
    ::testing::Values(FailingGeometryCase{"cdrom", InterfacePath("ide", "cdromhl-dt-st", "5&1&0&1.0.0"), "IDE CDROM", "R"},
                      FailingGeometryCase{"usbDisk", kUsbPath, "USB DISK", "C"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Refresh, RepeatsIdenticallyAndSkipsDrivesThatDoNotOpen) {
  const json description = {
      {"disks",
       {FixedDisk(InterfacePath("scsi", "disk&ven_a", "1&1"), "11111111",
                  {{{"number", 1}, {"type", 7}, {"boot", true}, {"startSector", 63}, {"sectors", 1000}}}),
        FixedDisk(kSataPath, "22222222", {{{"number", 1}, {"type", 0x0C}, {"startSector", 63}, {"sectors", 1000}}}),
        FixedDisk(kUsbPath, "33333333", json::array())}},
      {"volumes",
       {{{"letter", "C"}, {"disk", 0}, {"partition", 1}, {"fileSystem", "NTFS"}},
        {{"letter", "D"}, {"disk", 1}, {"partition", 1}, {"fileSystem", "FAT32"}}}},
      {"failures", {{{"request", "CreateFile"}, {"path", kSataPath}, {"error", "ERROR_ACCESS_DENIED"}}}}};
  Inventory inv(description);
  ASSERT_EQ(inv.drives.Drives.size(), 2u);  // the second disk cannot be opened: no record
  EXPECT_EQ(inv.Drive(0).DriveLetters, "C");
  EXPECT_EQ(inv.Drive(1).DevicePath, kUsbPath);
  EXPECT_EQ(inv.drives.FixedLetters, "CD");

  const auto first = inv.drives.Drives;
  inv.drives.Refresh();
  EXPECT_EQ(inv.drives.Drives, first);
  EXPECT_EQ(inv.drives.FixedLetters, "CD");  // the letter texts are rebuilt, not appended to
  inv.drives.Clear();
  EXPECT_TRUE(inv.drives.Drives.empty());
}

TEST(Refresh, DemoMachineIsStable) {
  const auto machine = platform::LoadDemoMachine();
  device::T_SystemDrives drives(*machine);
  drives.Refresh();
  ASSERT_FALSE(drives.Drives.empty());
  const auto first = drives.Drives;
  const auto letters = drives.FixedLetters + "|" + drives.RemovableLetters + "|" + drives.FloppyLetters;
  drives.Refresh();
  EXPECT_EQ(drives.Drives, first);
  EXPECT_EQ(drives.FixedLetters + "|" + drives.RemovableLetters + "|" + drives.FloppyLetters, letters);
}

TEST(Refresh, NoDevicesWhenEnumerationFails) {
  Inventory inv(json{{"volumes", {{{"letter", "C"}}}},
                 {"failures", {{{"request", "EnumerateDeviceInterfaces"}, {"error", "ERROR_GEN_FAILURE"}}}}});
  EXPECT_TRUE(inv.drives.Drives.empty());
  EXPECT_EQ(inv.drives.FixedLetters, "C");  // the letters are still built
}

}  // namespace
