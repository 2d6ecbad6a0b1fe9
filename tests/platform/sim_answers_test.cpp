// Byte-exact answers of the inventory requests, checked against the demo machine and the
// numbers the inventory derives from them.
#include <gtest/gtest.h>

#include <set>

#include "platform/backend.h"
#include "platform/little_endian.h"
#include "tests/platform/sim_test_util.h"

namespace {

using namespace platform;
using simtest::Ioctl;

// Loads the built-in demo machine, sends its disks and volumes the device requests an inventory
// would send, and compares the replies with fixed numbers, down to single bytes. The fixture
// builds a fresh machine and lists its disks before each test; a test then opens a disk by its
// place in that list, or a volume by its letter, and unpacks the reply at fixed offsets. Two tests
// stand outside the fixture: one loads a tiny machine of its own, the other checks the demo disk's
// latency ranges and bad sectors against reads of it.
class DemoAnswers : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may index paths 0 to 2
  // without checking the count again.
  void SetUp() override {
    machine = sim::SimMachine::FromJsonText(sim::kDemoMachineText, "demo");
    const auto disks = machine->EnumerateDeviceInterfaces(InterfaceClass::Disk);
    ASSERT_TRUE(disks);
    ASSERT_EQ(disks->size(), 3u);
    paths = *disks;
  }
  // Needs an index below 3. The expected values depend on the enumeration order: 0 is the WDC
  // disk, 1 the Samsung and 2 the USB disk.
  FileHandle Open(std::size_t i) { return machine->CreateFile(paths[i].DevicePath, GENERIC_READ | GENERIC_WRITE, 3, 0); }

  std::unique_ptr<sim::SimMachine> machine;
  std::vector<DeviceInterface> paths;
};

TEST_F(DemoAnswers, EnumerationOrderPathsAndInstances) {
  EXPECT_EQ(paths[0].DevicePath,
            "\\\\?\\scsi#disk&ven_wdc&prod_wd2500js-00ncb1&rev_10.0#4&2a3c1d5e&0&000000#"
            "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_EQ(paths[0].DevInst, 1000u);
  EXPECT_NE(paths[2].DevicePath.find("usbstor#disk&ven_generic"), std::string::npos);
  EXPECT_NE(paths[2].DevicePath.find("#0001234567&0#"), std::string::npos);
  // With no CD-ROM drive on the machine, the expected answer is an empty list, not a failed
  // lookup.
  EXPECT_EQ(machine->EnumerateDeviceInterfaces(InterfaceClass::CdRom)->size(), 0u);
}

TEST_F(DemoAnswers, GeometryGivesTheInventoryCapacity) {
  auto f = Open(0);
  ASSERT_TRUE(f);
  const auto r = Ioctl(*f, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.returned, 24u);
  const auto g = LoadStruct<DiskGeometry>(r.out);
  EXPECT_EQ(g.Cylinders.get(), 30401);
  EXPECT_EQ(g.MediaType.get(), MEDIA_FIXED);
  EXPECT_EQ(g.TracksPerCylinder.get(), 255u);
  EXPECT_EQ(g.SectorsPerTrack.get(), 63u);
  EXPECT_EQ(g.BytesPerSector.get(), 512u);
  // The 64-bit cylinder count comes first, so the whole product is computed in 64 bits: 30401 *
  // 255 * 63 = 488392065 sectors. The byte size derived from it would not fit in 32 bits.
  const std::int64_t sectors = g.Cylinders.get() * g.TracksPerCylinder * g.SectorsPerTrack;
  // Sector numbers start at 0, so the highest is one less than the count.
  EXPECT_EQ(sectors - 1, 488392064);
  EXPECT_EQ(sectors * 512, 250056737280);
  // Byte 8 is the media type, little-endian.
  EXPECT_EQ(r.out[8], 12);
  // 30401 is 0x76C1, so byte 0 holds 0xC1 and byte 1 holds 0x76.
  EXPECT_EQ(r.out[0], 30401 & 0xFF);
  EXPECT_EQ(r.out[1], 30401 >> 8);

  auto usb = Open(2);
  const auto u = LoadStruct<DiskGeometry>(Ioctl(*usb, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24).out);
  EXPECT_EQ(u.MediaType.get(), MEDIA_REMOVABLE);
  EXPECT_EQ(u.Cylinders.get(), 122);
}

TEST_F(DemoAnswers, LayoutFromDiskAndFromVolumeAndTooSmallBuffer) {
  auto f = Open(0);
  const auto r = Ioctl(*f, IOCTL_DISK_GET_DRIVE_LAYOUT, {}, 512);
  ASSERT_TRUE(r.ok);
  // An 8-byte header (partition count, then disk signature) and two 32-byte entries make 72 bytes,
  // so the entries start at offsets 8 and 40.
  EXPECT_EQ(r.returned, 8u + 2 * 32);
  EXPECT_EQ(ReadLe<std::uint32_t>(r.out.data(), 0), 2u);
  EXPECT_EQ(ReadLe<std::uint32_t>(r.out.data(), 4), 0x1A2B3C4Du);
  const auto p1 = LoadStruct<PartitionInformation>(r.out, 8);
  EXPECT_EQ(p1.StartingOffset.get(), 63 * 512);
  EXPECT_EQ(p1.PartitionNumber.get(), 1u);
  EXPECT_EQ(p1.PartitionType, 0x07);
  EXPECT_EQ(p1.BootIndicator, 1);
  EXPECT_EQ(p1.RecognizedPartition, 1);
  EXPECT_EQ(p1.HiddenSectors.get(), 63u);
  const auto p2 = LoadStruct<PartitionInformation>(r.out, 40);
  EXPECT_EQ(p2.PartitionType, 0x0B);
  EXPECT_EQ(p2.BootIndicator, 0);
  // The second partition ends exactly at the capacity found in the geometry test.
  EXPECT_EQ(p2.StartingOffset.get() + p2.PartitionLength.get(), 250056737280);

  // Access 0 asks for neither reading nor writing, and the layout request must still be answered.
  auto d = machine->CreateFile("\\\\.\\D:", 0, 3, 0);
  ASSERT_TRUE(d);
  const auto viaVolume = Ioctl(*d, IOCTL_DISK_GET_DRIVE_LAYOUT, {}, 512);
  ASSERT_TRUE(viaVolume.ok);
  EXPECT_EQ(viaVolume.out, r.out) << "a volume answers with the layout of its disk";

  // 40 bytes would hold the header and one entry, but two entries need 72. The request must fail
  // as a whole, not return the first partition alone.
  const auto small = Ioctl(*f, IOCTL_DISK_GET_DRIVE_LAYOUT, {}, 40);
  EXPECT_FALSE(small.ok);
  EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(DemoAnswers, PartitionInformationOfTheUsbVolume) {
  auto e = machine->CreateFile("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, 3, 0);
  ASSERT_TRUE(e);
  const auto r = Ioctl(*e, IOCTL_DISK_GET_PARTITION_INFO, {}, 32);
  ASSERT_TRUE(r.ok);
  const auto p = LoadStruct<PartitionInformation>(r.out);
  EXPECT_EQ(p.PartitionLength.get(), 1009778688);
  EXPECT_EQ(p.PartitionLength.get() / 512, 1972224);
  EXPECT_EQ(p.PartitionType, 0x0B);
  EXPECT_EQ(machine->GetDriveType("E:\\"), DRIVE_REMOVABLE);
}

TEST_F(DemoAnswers, LetterServices) {
  // Bit 0 stands for A, so bits 2 to 5 are C, D, E and F, and the mask is 0x3C.
  EXPECT_EQ(machine->GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5));
  EXPECT_EQ(machine->GetDriveType("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(machine->GetDriveType("Q:\\"), DRIVE_NO_ROOT_DIR);
  VolumeInformation c, d;
  ASSERT_TRUE(machine->GetVolumeInformation("C:\\", c));
  EXPECT_EQ(c.VolumeName, "SYSTEM");
  EXPECT_EQ(c.FileSystemName, "NTFS");
  EXPECT_EQ(c.SerialNumber, 0x6C3A9E21u);
  ASSERT_TRUE(machine->GetVolumeInformation("D:\\", d));
  EXPECT_EQ(d.VolumeName, "");
  EXPECT_EQ(d.FileSystemName, "FAT32");
  DiskFreeSpace space;
  ASSERT_TRUE(machine->GetDiskFreeSpaceEx("C:\\", space));
  EXPECT_GT(space.TotalBytes, space.TotalFreeBytes);
  EXPECT_GT(space.TotalFreeBytes, 0u);
  EXPECT_EQ(machine->GetWindowsDirectory(), "C:\\WINDOWS");
  EXPECT_EQ(machine->GetSystemDirectory(), "C:\\WINDOWS\\system32");
  EXPECT_EQ(machine->GetDriveIconIndex("C:\\"), 8);
  EXPECT_EQ(machine->GetDriveIconIndex("E:\\"), 7);
}

// INQUIRY through SCSI pass-through, built as the inventory builds it: the driver writes the
// device's address into the structure and the data lands at DataBufferOffset.
TEST_F(DemoAnswers, InquiryThroughScsiPassThrough) {
  auto f = Open(1);
  // One buffer carries request and reply: the structure in bytes 0 to 43, sense data in 48 to 71,
  // and device data from 80. The size leaves room for 512 data bytes, though this request asks for
  // 192.
  std::vector<std::uint8_t> buffer(592, 0);
  ScsiPassThrough spt{};
  spt.Length = 44;
  spt.TargetId = 1;
  spt.CdbLength = 6;
  spt.SenseInfoLength = 24;
  spt.DataIn = SCSI_IOCTL_DATA_IN;
  spt.DataTransferLength = 192;
  spt.TimeOutValue = 10;
  spt.DataBufferOffset = 80;
  spt.SenseInfoOffset = 48;
  spt.Cdb[0] = 0x12;
  // Byte 4 of the INQUIRY command is its allocation length; 0xC0 is 192 and agrees with
  // DataTransferLength.
  spt.Cdb[4] = 0xC0;
  StoreStruct(std::span<std::uint8_t>(buffer), spt);
  std::uint32_t returned = 0;
  // Only the 44-byte structure goes in, while the output spans 80 + 192 = 272 bytes of the same
  // buffer. The reply therefore replaces the request, and the structure has to be loaded again
  // afterwards.
  ASSERT_TRUE(f->DeviceIoControl(IOCTL_SCSI_PASS_THROUGH, std::span<const std::uint8_t>(buffer.data(), 44),
                                 std::span<std::uint8_t>(buffer.data(), 272), returned));
  const auto answer = LoadStruct<ScsiPassThrough>(buffer);
  EXPECT_EQ(answer.PathId, 0);
  EXPECT_EQ(answer.TargetId, 1);
  EXPECT_EQ(answer.ScsiStatus, 0);
  // The field comes back as the count delivered, here 96 of the 192 bytes asked for.
  EXPECT_EQ(answer.DataTransferLength.get(), 96u);
  // INQUIRY text fields have fixed widths, space padding and no terminating zero, so each string
  // is built with an explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[80 + 8]), 8), "SAMSUNG ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[80 + 16]), 16), "HD080HJ         ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[80 + 32]), 4), "WT10");
  const auto& rec = machine->Requests().back();
  EXPECT_EQ(rec.code, IOCTL_SCSI_PASS_THROUGH);
  EXPECT_EQ(rec.input.size(), 44u);
  EXPECT_EQ(rec.outputSize, 272u);
  // The command block fills the last 16 of the structure's 44 bytes, from offset 28, so this is
  // the allocation length set above.
  EXPECT_EQ(rec.input[28 + 4], 0xC0) << "the recorded bytes are the ones sent";
}

// IDENTIFY through SMART_RCV_DRIVE_DATA with only the command register set.
TEST_F(DemoAnswers, IdentifyThroughSmartReceive) {
  auto f = Open(0);
  std::vector<std::uint8_t> in(32, 0);
  in[4 + 6] = 0xEC;
  const auto r = Ioctl(*f, SMART_RCV_DRIVE_DATA, in, 528);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.returned, 528u);
  EXPECT_EQ(ReadLe<std::uint32_t>(r.out.data(), 0), 512u);
  EXPECT_EQ(r.out[4], 0) << "no driver error";
  // The 528-byte reply is a 16-byte header followed by the 512-byte IDENTIFY sector.
  const std::uint8_t* id = r.out.data() + 16;
  auto word = [&](int i) { return ReadLe<std::uint16_t>(id, static_cast<std::size_t>(i) * 2); };
  std::string model;
  // Words 27 to 46 hold 40 characters, two per word with the first in the high byte. Copying the
  // bytes in memory order would swap each pair.
  for (int w = 27; w <= 46; ++w) {
    model += static_cast<char>(word(w) >> 8);
    model += static_cast<char>(word(w) & 0xFF);
  }
  EXPECT_EQ(model, "WDC WD2500JS-00NCB1                     ");
  EXPECT_NE(word(76), 0) << "Serial ATA words make the inventory call it SATA";
  EXPECT_EQ(word(88), 0x203F);
  EXPECT_TRUE(word(80) & 0x80);
  // Word 21 counts 512-byte sectors, so halving it gives kilobytes: 16384 sectors are 8192 KB.
  EXPECT_EQ(word(21) >> 1, 8192);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += id[i];
  // The signature 0xA5 marks byte 511 as a checksum, chosen so that all 512 bytes add up to a
  // multiple of 256.
  EXPECT_EQ(id[510], 0xA5);
  EXPECT_EQ(sum & 0xFF, 0u) << "IDENTIFY checksum";

  auto usb = Open(2);
  // Here the request itself is refused, so ok is false. A drive that accepts the request but
  // aborts the command reports that inside a successful reply instead.
  const auto none = Ioctl(*usb, SMART_RCV_DRIVE_DATA, in, 528);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, ERROR_INVALID_FUNCTION);
}

TEST_F(DemoAnswers, SmartVersionAndDeviceNumber) {
  auto f = Open(1);
  const auto v = Ioctl(*f, SMART_GET_VERSION, {}, 24);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(LoadStruct<GetVersionInParams>(v.out).bIDEDeviceMap, 1);
  const auto n = Ioctl(*f, IOCTL_STORAGE_GET_DEVICE_NUMBER, {}, 12);
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(LoadStruct<StorageDeviceNumber>(n.out).DeviceNumber.get(), 1u);
  EXPECT_EQ(LoadStruct<StorageDeviceNumber>(n.out).DeviceType.get(), 7u);
  auto e = machine->CreateFile("\\\\.\\E:", 0, 3, 0);
  const auto ne = Ioctl(*e, IOCTL_STORAGE_GET_DEVICE_NUMBER, {}, 12);
  // A handle to a volume reports the disk beneath it: E: is partition 1 of disk 2. This ties a
  // drive letter to a physical disk.
  EXPECT_EQ(LoadStruct<StorageDeviceNumber>(ne.out).DeviceNumber.get(), 2u);
  EXPECT_EQ(LoadStruct<StorageDeviceNumber>(ne.out).PartitionNumber.get(), 1u);
}

// The disk declares media types but no geometry, which shows that the geometry request is refused
// and not filled in from the media types.
TEST(Answers, MediaTypesOnlyAndUnknownRequests) {
  auto m = simtest::Load(R"({"disks": [{"path": "d", "sizeSectors": 100,
      "mediaTypes": {"deviceType": 7, "cylinders": 122, "mediaType": "removable", "heads": 255, "sectorsPerTrack": 63}}]})");
  auto f = m->CreateFile("d", 0, 0, 0);
  const auto g = Ioctl(*f, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24);
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.error, ERROR_INVALID_FUNCTION);
  // The 40-byte reply is an 8-byte header, with the entry count at offset 4, and one 32-byte
  // entry. The entry starts with 64-bit cylinders at 8, followed by 32-bit media type, heads,
  // sectors per track and bytes per sector.
  const auto mt = Ioctl(*f, IOCTL_STORAGE_GET_MEDIA_TYPES, {}, 40);
  ASSERT_TRUE(mt.ok);
  EXPECT_EQ(ReadLe<std::uint32_t>(mt.out.data(), 4), 1u);
  EXPECT_EQ(ReadLe<std::int64_t>(mt.out.data(), 8), 122);
  EXPECT_EQ(ReadLe<std::uint32_t>(mt.out.data(), 16), 11u);
  EXPECT_EQ(ReadLe<std::uint32_t>(mt.out.data(), 20), 255u);
  EXPECT_EQ(ReadLe<std::uint32_t>(mt.out.data(), 24), 63u);
  EXPECT_EQ(ReadLe<std::uint32_t>(mt.out.data(), 28), 512u);
  const auto odd = Ioctl(*f, 0x12345678, {}, 16);
  EXPECT_FALSE(odd.ok);
  EXPECT_EQ(odd.error, ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(m->CreateFile("\\\\?\\other", 0, 0, 0));
  // The error has to be read right after the failed open, before another call can replace it.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace {

// The demo disk is built so that a whole-disk scan (blocks of ceil(488392064 / 10649) =
// 45863 sectors) shows every latency class: each slow range covers whole blocks, so a
// block's average is the latency of its reads.
TEST(DemoDisk, EveryLatencyClassAndSomeBadSectors) {
  auto m = platform::sim::SimMachine::FromJsonText(platform::sim::kDemoMachineText, "demo");
  const auto& disk = m->Description().disks[0];
  // Adding 10648 before the integer division rounds up: 488392064 / 10649 is about 45862.7, which
  // gives 45863.
  constexpr std::int64_t kBlock = (488392064 + 10648) / 10649;
  ASSERT_EQ(kBlock, 45863);
  std::set<int> classes;
  auto classOf = [](std::uint32_t ms) {
    const std::uint32_t bounds[] = {10, 50, 100, 200, 250, 350, 500};
    int c = 1;
    // Each bound reached adds 1, so a value equal to a bound falls in the higher class: 9 ms is
    // class 1, 10 ms class 2 and 500 ms class 8.
    for (auto b : bounds) c += ms >= b;
    return c;
  };
  classes.insert(classOf(disk.defaultLatencyMs));
  for (const auto& r : disk.latency) {
    EXPECT_EQ(r.first % kBlock, 0) << r.first;
    // last is inclusive, so the sector after it must begin a new block.
    EXPECT_EQ((r.last + 1) % kBlock, 0) << r.last;
    classes.insert(classOf(r.ms));
  }
  EXPECT_EQ(classes, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));

  // Reading confirms it: one chunk in a slow block takes that block's time; a chunk over a
  // bad sector fails as a medium error.
  auto f = m->CreateFile(disk.path, 0, 0, 0);
  std::vector<std::uint8_t> buf(65536);
  const auto before = m->VirtualClock();
  // 8800 is a block number, turned into sectors and then into a byte offset; kBlock is 64-bit, so
  // the product 206640332800 does not overflow. The block must lie in a range of at least 500 ms.
  ASSERT_TRUE(simtest::ReadAt(*f, 8800 * kBlock * 512, buf).ok);
  EXPECT_GE(m->VirtualClock() - before, 500u);
  ASSERT_FALSE(disk.badSectors.empty());
  // Dividing first rounds down to a multiple of 128 sectors, the size of buf, so the chunk
  // contains the bad sector. Sector 1000, for example, would give 896 and a chunk of 896 to 1023.
  const auto bad = simtest::ReadAt(*f, disk.badSectors[0].first / 128 * 128 * 512, buf);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(platform::ClassifyReadError(bad.error), platform::ReadFailure::Medium);
}

}  // namespace
