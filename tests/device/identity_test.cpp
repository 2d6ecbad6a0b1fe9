// Drive identity: interface paths, INQUIRY and IDENTIFY, and the bytes of the requests.
#include <algorithm>
#include <map>

#include "tests/device/sim_fixture.h"

namespace {

using devtest::Inventory;
using devtest::InterfacePath;
using devtest::json;

// The geometry has to answer for identity to be queried three times per drive, which the request
// counts in ScsiInquiryAndSmartBytes rely on.
const json kFixedGeometry = {{"cylinders", 1000}, {"heads", 255}, {"sectorsPerTrack", 63}};
// deviceMap holds one bit per position. Bit 0 alone is a device on the primary channel and gives
// the P in [P/M]; the 0x0D of ideSecondarySlave sets bits 0, 2 and 3, so both channels are
// occupied and the prefix starts with S.
const json kMaxtorAta = {{"identify", {{"model", "Maxtor 6Y080L0"}, {"serial", "Y2ABCDEF"}, {"firmware", "YAR41BW0"}}},
                         {"smartVersion", {{"deviceMap", 1}}}};
const std::string kIdePath = InterfacePath("ide", "diskmaxtor_6y080l0______________________yar41bw0", "5&2a3b&0&0.0.0");
// The instance part of a path can serve as the serial: 5&1a2b&0&010 loses its ampersands to become
// 51a2b0010, and characters 2 to 9 in capitals are the expected 1A2B0010.
const std::string kScsiPath = InterfacePath("scsi", "disk&ven_seagate&prod_st373405lc&rev_0003", "5&1a2b&0&010");
const std::string kSataPath = InterfacePath("scsi", "disk&ven_wdc&prod_wd2500js-00ncb1&rev_2e01", "4&1a2b&0&000000");
const std::string kUsbPath = InterfacePath("usbstor", "disk&ven_sandisk&prod_cruzer_blade&rev_1.00", "0001234567&0");
const std::string kFirewirePath = InterfacePath("sbp2", "maxtor&onetouch&lun0", "1&2&3");

struct IdentityCase {
  const char* name;
  json disk;  // merged over a fixed disk with kFixedGeometry
  // Compared exactly, so the padding blanks in some models and serials are part of the
  // expectation.
  const char *bus, *type, *vendor, *model, *revision, *serial;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, FromPathInquiryAndIdentify) {
  const auto& c = GetParam();
  json disk = {{"geometry", kFixedGeometry}};
  // merge_patch merges objects member by member, replaces arrays whole and drops a member patched
  // with null, so a case states just what differs from the plain fixed disk.
  disk.merge_patch(c.disk);
  // Inventory has already refreshed when its constructor returns, so the record read here went
  // through enumeration, opening and the identity queries together.
  const Inventory inv(json{{"disks", {disk}}});
  const auto& r = inv.Drive(0);
  EXPECT_EQ(r.BusType, c.bus);
  EXPECT_EQ(r.DeviceType, c.type);
  EXPECT_EQ(r.Vendor, c.vendor);
  EXPECT_EQ(r.Model, c.model);
  EXPECT_EQ(r.Revision, c.revision);
  EXPECT_EQ(r.SerialNumber, c.serial);
}

// Where the serial comes from the path, its form depends on the instance. One with ampersands
// loses them and its first character, and up to eight characters are kept, padded on the left:
// 5&9&0&020 becomes 590020, then 90020 behind three blanks. One without ampersands is decoded if
// it is hexadecimal, with the bytes of each pair swapped, so 3539 gives 95; other text loses
// characters such as the underscore in ABCXYZ_1. IDENTIFY word 76 at 0x0106 turns the bus from
// SCSI into SATA.
INSTANTIATE_TEST_SUITE_P(
    Paths, Identity,
    ::testing::Values(
        // IDE: model, serial and firmware from IDENTIFY, with the channel and position.
        IdentityCase{"idePrimaryMaster",
                     {{"path", kIdePath},
                      {"inquiry", {{"vendor", "MAXTOR"}, {"product", "6Y080L0"}, {"revision", "YAR4"}, {"targetId", 0}}},
                      {"ata", kMaxtorAta}},
                     "IDE", "IDE DISK", "MAXTOR", "[P/M] Maxtor 6Y080L0", "YAR41BW0", "Y2ABCDEF"},
        // Devices on both channels: the secondary wins; target 1 is the slave.
        IdentityCase{"ideSecondarySlave",
                     {{"path", kIdePath},
                      {"inquiry", {{"vendor", "MAXTOR"}, {"product", "6Y080L0"}, {"targetId", 1}}},
                      {"ata", {{"identify", kMaxtorAta["identify"]}, {"smartVersion", {{"deviceMap", 0x0D}}}}}},
                     "IDE", "IDE DISK", "MAXTOR", "[S/S] Maxtor 6Y080L0", "YAR41BW0", "Y2ABCDEF"},
        IdentityCase{"ideWithoutSmartVersion",
                     {{"path", kIdePath},
                      {"inquiry", {{"vendor", "MAXTOR"}, {"product", "6Y080L0"}}},
                      {"ata", kMaxtorAta},
                      {"failures", {{{"request", "SMART_GET_VERSION"}, {"error", "ERROR_INVALID_FUNCTION"}}}}},
                     "IDE", "IDE DISK", "MAXTOR", "[/M] Maxtor 6Y080L0", "YAR41BW0", "Y2ABCDEF"},
        // SCSI without Serial ATA words: the address prefix, INQUIRY revision, path serial.
        IdentityCase{"scsiDisk",
                     {{"path", kScsiPath},
                      {"inquiry",
                       {{"vendor", "SEAGATE"}, {"product", "ST373405LC"}, {"revision", "0003"}, {"pathId", 0}, {"targetId", 1}}}},
                     "SCSI", "SCSI DISK", "SEAGATE", "[0,1] SEAGATE ST373405LC", "0003", "1A2B0010"},
        // Serial ATA behind the SCSI port: model and the drive's whole firmware revision
        // from IDENTIFY (not the four characters INQUIRY makes of it), serial from the path.
        IdentityCase{"sataBehindScsi",
                     {{"path", kSataPath},
                      {"inquiry", {{"vendor", "ATA"}, {"product", "WDC WD2500JS-00N"}, {"revision", "2E01"}}},
                      {"ata",
                       {{"identify",
                         {{"model", "WDC WD2500JS-00NCB1"}, {"serial", "WD-WCANK1234567"}, {"firmware", "10.02E01"},
                          {"words", {{"76", 0x0106}}}}}}}},
                     "SATA", "SATA DISK", "ATA", "WDC WD2500JS-00NCB1", "10.02E01", "1A2B0000"},
        IdentityCase{"sataShortFirmwareTrimmed",
                     {{"path", kSataPath},
                      {"inquiry", {{"vendor", "ATA"}, {"product", "WDC WD2500JS-00N"}, {"revision", "FW1"}}},
                      {"ata", {{"identify", {{"model", "WDC WD2500JS-00NCB1"}, {"firmware", "FW1"}, {"words", {{"76", 0x0106}}}}}}}},
                     "SATA", "SATA DISK", "ATA", "WDC WD2500JS-00NCB1", "FW1", "1A2B0000"},
        // USB: vendor and model from INQUIRY, blanks kept; serial = characters 2-9 of the
        // cleaned instance 00012345670.
        IdentityCase{"usbStick",
                     {{"path", kUsbPath},
                      {"inquiry", {{"vendor", "SanDisk"}, {"product", "Cruzer Blade"}, {"revision", "1.00"}}}},
                     "USB", "USB DISK", "SANDISK", "SANDISK CRUZER BLADE    ", "1.00", "00123456"},
        IdentityCase{"vendorCutAtSeparator",
                     {{"path", kUsbPath}, {"inquiry", {{"vendor", "WD-ELEMT"}, {"product", "Elements 1042"}, {"revision", "1042"}}}},
                     "USB", "USB DISK", "WD", "WD-ELEMTELEMENTS 1042   ", "1042", "00123456"},
        // INQUIRY's revision field is blank-padded: the blanks go.
        IdentityCase{"usbShortRevisionTrimmed",
                     {{"path", kUsbPath}, {"inquiry", {{"vendor", "SanDisk"}, {"product", "Cruzer Blade"}, {"revision", "FW1"}}}},
                     "USB", "USB DISK", "SANDISK", "SANDISK CRUZER BLADE    ", "FW1", "00123456"},
        IdentityCase{"usbInquiryFails", {{"path", kUsbPath}}, "USB", "USB DISK", "", "", "", "00123456"},
        IdentityCase{"hexInstance", {{"path", InterfacePath("usbstor", "disk&ven_x&prod_y", "3539")}}, "USB", "USB DISK",
                     "", "", "", "95"},
        // Hexadecimal decoding stops at a zero byte; blanks at the ends go.
        IdentityCase{"hexInstanceTrimmed", {{"path", InterfacePath("usbstor", "disk&ven_x", "202041422000")}}, "USB",
                     "USB DISK", "", "", "", "BA"},
        IdentityCase{"plainInstance", {{"path", InterfacePath("usbstor", "disk&ven_x", "ABCXYZ_1")}}, "USB", "USB DISK",
                     "", "", "", "ABCXYZ1"},
        IdentityCase{"shortAmpersandInstance", {{"path", InterfacePath("usbstor", "disk&ven_x", "1&2")}}, "USB",
                     "USB DISK", "", "", "", "       2"},
        // FireWire: vendor and model from the path; the INQUIRY answer is never asked for.
        IdentityCase{"firewire", {{"path", kFirewirePath}, {"inquiry", {{"vendor", "OTHER"}, {"product", "THING"}}}},
                     "1394", "1394 DISK", "MAXTOR", "ONETOUCH", "", ""},
        IdentityCase{"cdrom", {{"path", InterfacePath("ide", "cdromhl-dt-st_dvd", "5&1&0&1.0.0")}}, "IDE", "IDE CDROM",
                     "", "", "", " 101.0.0"},
        IdentityCase{"tape", {{"path", InterfacePath("scsi", "sequential&ven_hp", "5&9&0&020")}}, "SCSI", "SCSI TAPE",
                     "", "", "", "   90020"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Identity, FirewireSendsNoIdentityRequest) {
  // The disk has an INQUIRY answer ready, so the absence of a request shows that FireWire drives
  // are not asked, rather than that asking failed.
  const Inventory inv(json{{"disks", {{{"path", kFirewirePath}, {"geometry", kFixedGeometry}, {"inquiry", {{"vendor", "X"}}}}}}});
  for (const auto& request : inv.machine->Requests()) {
    EXPECT_NE(request.code, platform::IOCTL_SCSI_PASS_THROUGH);
    EXPECT_NE(request.code, platform::SMART_RCV_DRIVE_DATA);
    EXPECT_NE(request.code, platform::SMART_GET_VERSION);
  }
}

TEST(Identity, UsbFloppyTakesLetterFromFloppyCount) {
  const std::string path = InterfacePath("usbstor", "sfloppy&ven_teac&prod_fd-05pub", "0001&0");
  for (const auto& [letters, expected] : {std::pair{json{"A"}, "A"}, std::pair{json{"A", "B"}, "B"}}) {
    json volumes = json::array();
    // These volumes name no disk, so no partition match can supply the letter. The count decides:
    // one floppy letter gives A, two give B.
    for (const auto& l : letters) volumes.push_back({{"letter", l}, {"driveType", "removable"}});
    const Inventory inv(json{{"disks", {{{"path", path}}}}, {"volumes", volumes}});
    EXPECT_EQ(inv.Drive(0).DeviceType, "USB FLOPPY");
    EXPECT_EQ(inv.Drive(0).DriveLetters, expected) << letters.dump();
  }
}

// Paths that enumeration never produces: only what the path safely gives is set.
TEST(Identity, MalformedPathsSetOnlyWhatTheyHold) {
  auto machine = devtest::Sim(json::object());
  device::T_SystemDrives drives(*machine);
  struct Case {
    std::string path;
    const char *bus, *type, *vendor, *serial;
  };
  // The bus needs the # that closes it: usbstor alone gives none, while usbstor#di gives USB but
  // is too short for a type. An instance without a # after it gives no serial. Both sbp2 paths
  // yield 1394 DISK, yet a vendor with no & behind it, or an overlong one, stays empty. The bytes
  // 01 7F C3 A9 come back as three question marks, so nothing outside ASCII reaches the record.
  const Case cases[] = {
      {"", "", "", "", ""},
      {"\\\\?\\", "", "", "", ""},
      {"\\\\?\\usbstor", "", "", "", ""},
      {"\\\\?\\usbstor#di", "USB", "", "", ""},
      {"\\\\?\\usbstor#disk&ven_x#0001234567&0", "USB", "USB DISK", "", ""},
      {"\\\\?\\#{53f56307}", "", "", "", ""},
      {"\\\\?\\sbp2#maxtor", "1394", "1394 DISK", "", ""},
      {"\\\\?\\sbp2#averyveryverylongvendor&x&y", "1394", "1394 DISK", "", ""},
      {"\\\\?\\usbstor#disk#\x01\x7f\xc3\xa9#{x}", "USB", "USB DISK", "", "???"},
  };
  for (const auto& c : cases) {
    device::_DRIVES_INFO record;
    // A null handle has no device to answer INQUIRY, so the path is the one source of text.
    drives.QueryStorageIdentity(nullptr, c.path, record);
    EXPECT_EQ(record.BusType, c.bus) << c.path;
    EXPECT_EQ(record.DeviceType, c.type) << c.path;
    EXPECT_EQ(record.Vendor, c.vendor) << c.path;
    EXPECT_EQ(record.SerialNumber, c.serial) << c.path;
    EXPECT_TRUE(record.Model.empty()) << c.path;
  }
}

// IDENTIFY words 80 and 88: the highest set bit picks the text; none leaves it alone.
struct AtaTextCase {
  const char* name;
  // word88 carries two sets of mode bits: the low byte those supported, the high byte the one
  // selected.
  int word80, word88;
  const char *level, *supported, *selected;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const AtaTextCase& c, std::ostream* os) { *os << c.name; }

class AtaTexts : public ::testing::TestWithParam<AtaTextCase> {};

TEST_P(AtaTexts, FromIdentifyWords) {
  const auto& c = GetParam();
  auto machine = devtest::Sim(
      {{"disks", {{{"path", kSataPath}, {"ata", {{"identify", {{"words", {{"80", c.word80}, {"88", c.word88}}}}}}}}}}});
  device::T_SystemDrives drives(*machine);
  const auto handle = drives.OpenDevice(kSataPath);
  ASSERT_TRUE(handle);
  device::_DRIVES_INFO record;
  // A marker text tells a field left alone from one that was cleared, which empty strings could
  // not.
  record.Infomation.AtaLevel = record.Infomation.UdmaSupported = record.Infomation.UdmaSelected = "before";
  drives.FillFromIdentify(handle.get(), record);
  EXPECT_EQ(record.Infomation.AtaLevel, c.level);
  EXPECT_EQ(record.Infomation.UdmaSupported, c.supported);
  EXPECT_EQ(record.Infomation.UdmaSelected, c.selected);
}

// In udma5 the highest bit of 0x00FE is 7, hence ATA-7; the low byte 0x3F of 0x203F ends at bit 5,
// mode 5 supported, and the high byte 0x20 is bit 5 again, mode 5 selected. In udma2, 0x000E ends
// at bit 3, a level whose text has no ATAPI part.
INSTANTIATE_TEST_SUITE_P(
    Words, AtaTexts,
    ::testing::Values(AtaTextCase{"udma5", 0x00FE, 0x203F, "ATA-7 /ATAPI-7", "(100MB/sec)", "UDMA-MODE5(100MB/sec)"},
                      AtaTextCase{"udma0", 0x0002, 0x0101, "ATA-1", "(16.7MB/sec)", "UDMA-MODE0(16.7MB/sec)"},
                      AtaTextCase{"udma7", 0x4000, 0x80FF, "ATA-14 /ATAPI-14", "(166MB/sec)", "UDMA-MODE7(166MB/sec)"},
                      AtaTextCase{"udma2", 0x000E, 0x0407, "ATA-3", "(33MB/sec)", "UDMA-MODE2(33MB/sec)"},
                      // Bits 15 and 0 of word 80 name no level; word 88 = 0 names no mode.
                      AtaTextCase{"none", 0x8001, 0, "before", "before", "before"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Identify, FillsNumbersAndStrings) {
  auto machine = devtest::Sim(
      {{"disks",
        {{{"path", kSataPath},
          {"ata",
           {{"identify",
             {{"model", "  ST3500418AS  "},
              {"serial", "    ABCDEFGHIJKLMNO "},
              {"firmware", "CC38"},
              {"words",
               {{"1", 16383}, {"3", 16}, {"6", 63}, {"21", 0x1000}, {"22", 4}, {"51", 0x200}, {"52", 0x100},
                {"53", 0x0007}, {"82", 0x7C6B}, {"83", 0x7F09}, {"84", 0x4123}}}}}}}}}}});
  device::T_SystemDrives drives(*machine);
  const auto handle = drives.OpenDevice(kSataPath);
  device::_DRIVES_INFO record;
  drives.FillFromIdentify(handle.get(), record);
  EXPECT_EQ(record.Model, "ST3500418AS");
  // IDENTIFY texts are blank-padded to fixed widths; the padding goes at both ends while the 15
  // characters of the serial survive whole.
  EXPECT_EQ(record.SerialNumber, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(record.Revision, "CC38");
  EXPECT_EQ(record.BusType, "");  // no Serial ATA words
  const auto& i = record.Infomation;
  EXPECT_EQ(i.BiosCylinders, 16383);
  EXPECT_EQ(i.BiosHeads, 16);
  EXPECT_EQ(i.BiosSectors, 63);
  // Word 21 counts 512-byte sectors: 0x1000 of them, 4096 half kilobytes, make 2048 KB, or 0x800.
  EXPECT_EQ(i.BufferSizeKB, 0x800);
  EXPECT_EQ(i.EccBytes, 4);
  // Words 51 and 52 are kept raw, with the mode number still in the high byte.
  EXPECT_EQ(i.PioTimingMode, 0x200);
  EXPECT_EQ(i.DmaTimingMode, 0x100);
  // The field is a flag, not the raw word 53, which is 0x0007 here; in the ATA standard bit 2 of
  // that word declares word 88 valid.
  EXPECT_EQ(i.UdmaWordValid, 1);
  EXPECT_EQ(i.CommandSets82, 0x7C6Bu);
  EXPECT_EQ(i.CommandSets83, 0x7F09u);
  EXPECT_EQ(i.CommandSets84, 0x4123u);
}

TEST(Identify, FailedRequestGivesEmptyTextsAndZeros) {
  auto machine = devtest::Sim({{"disks", {{{"path", kUsbPath}}}}});  // no ATA device behind it
  device::T_SystemDrives drives(*machine);
  const auto handle = drives.OpenDevice(kUsbPath);
  device::_DRIVES_INFO record;
  // Old values show what a failed request does: it acts like an answer of zeros. The model is
  // emptied and the heads become 0, while the bus and the ATA level, which need a set bit to
  // change, keep their text.
  record.Model = "OLD";
  record.BusType = "USB";
  record.Infomation.BiosHeads = 7;
  record.Infomation.AtaLevel = "ATA-5 /ATAPI-5";
  drives.FillFromIdentify(handle.get(), record);
  EXPECT_EQ(record.Model, "");
  EXPECT_EQ(record.BusType, "USB");
  EXPECT_EQ(record.Infomation.BiosHeads, 0);
  EXPECT_EQ(record.Infomation.AtaLevel, "ATA-5 /ATAPI-5");
}

TEST(TextRules, FixAtaStringAndDecodeHexSerial) {
  // Each pair is swapped before the zero is looked for: BA gives AB, then C,0 turns into 0,C and
  // ends the text, so the C is lost too.
  const std::uint8_t stopsAtZero[] = {'B', 'A', 'C', 0, 'E', 'D'};
  EXPECT_EQ(device::T_SystemDrives::FixAtaString(stopsAtZero, sizeof stopsAtZero), "AB");
  // An odd last byte has no partner and is kept in place.
  const std::uint8_t odd[] = {'B', 'A', 'C'};
  EXPECT_EQ(device::T_SystemDrives::FixAtaString(odd, sizeof odd), "ABC");
  // Bytes outside printable ASCII become question marks and are swapped like the others: C3,A
  // gives A?, and 07,B gives B?.
  const std::uint8_t notAscii[] = {0xC3, 'A', 0x07, 'B'};
  EXPECT_EQ(device::T_SystemDrives::FixAtaString(notAscii, sizeof notAscii), "A?B?");

  // Digits are read four at a time as one number, low byte first: 0x3539 gives 39, the character
  // 9, then 35, the character 5.
  EXPECT_EQ(device::T_SystemDrives::DecodeHexSerial("3539"), "95");
  EXPECT_EQ(device::T_SystemDrives::DecodeHexSerial("353"), "S");  // 0x0353: 'S', then 0x03, trimmed
  EXPECT_EQ(device::T_SystemDrives::DecodeHexSerial("0035"), "5");  // 0x0035: '5', then a zero byte ends it
  EXPECT_EQ(device::T_SystemDrives::DecodeHexSerial("3500"), "");   // a zero byte first: nothing
  EXPECT_EQ(device::T_SystemDrives::DecodeHexSerial(""), "");
  // A dash is no hexadecimal digit, so the text is taken as it stands, minus the outer blanks.
  EXPECT_EQ(device::T_SystemDrives::DecodeHexSerial(" WD-123 "), "WD-123");
}

// The request buffers, byte for byte.
TEST(Requests, ScsiInquiryAndSmartBytes) {
  auto machine = devtest::Sim(
      {{"disks",
        {{{"path", kIdePath}, {"inquiry", {{"vendor", "MAXTOR"}}}, {"ata", kMaxtorAta}, {"geometry", kFixedGeometry}},
         {{"path", kScsiPath}, {"inquiry", {{"vendor", "SEAGATE"}}}, {"geometry", kFixedGeometry}}}}});
  device::T_SystemDrives drives(*machine);
  drives.Refresh();
  ASSERT_EQ(drives.Drives.size(), 2u);

  // The 44-byte pass-through header in its 32-bit layout, numbers little-endian. Bytes 3 to 5 are
  // path 0, target 1 and LUN 0, sent alike to both drives. Sense data starts at 48 and INQUIRY
  // data at 80; 80 plus the 192 bytes asked for makes the 272 bytes of output checked below.
  const std::vector<std::uint8_t> inquiry = {
      0x2C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x18, 0x01, 0x00, 0x00, 0x00,  // Length 44 .. DataIn
      0xC0, 0x00, 0x00, 0x00,                                                  // DataTransferLength 192
      0x0A, 0x00, 0x00, 0x00,                                                  // TimeOutValue 10
      0x50, 0x00, 0x00, 0x00,                                                  // DataBufferOffset 80
      0x30, 0x00, 0x00, 0x00,                                                  // SenseInfoOffset 48
      0x12, 0x00, 0x00, 0x00, 0xC0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};      // CDB INQUIRY 192
  // The request is zero apart from the command at offset 10, which follows four bytes of buffer
  // size and six task registers. 0xEC is IDENTIFY DEVICE.
  std::vector<std::uint8_t> identify(32, 0);
  identify[10] = 0xEC;  // irDriveRegs.bCommandReg

  std::map<std::uint32_t, int> seen;
  for (const auto& r : machine->Requests()) {
    ++seen[r.code];
    switch (r.code) {
      case platform::IOCTL_SCSI_PASS_THROUGH:
        EXPECT_EQ(r.input, inquiry);
        EXPECT_EQ(r.outputSize, 272u);
        break;
      case platform::SMART_RCV_DRIVE_DATA:
        EXPECT_EQ(r.input, identify);
        // A 16-byte header followed by the 512-byte IDENTIFY sector.
        EXPECT_EQ(r.outputSize, 528u);
        break;
      case platform::SMART_GET_VERSION:
        EXPECT_TRUE(r.input.empty());
        EXPECT_EQ(r.outputSize, 24u);
        break;
      case platform::IOCTL_DISK_GET_DRIVE_GEOMETRY:
        EXPECT_EQ(r.outputSize, 24u);
        break;
      case platform::IOCTL_DISK_GET_DRIVE_LAYOUT:
        EXPECT_EQ(r.outputSize, 512u);  // these layouts fit the first buffer
        break;
      // Codes not listed are let through, so a new kind of request does not fail this test.
      default:
        break;
    }
  }
  // Three identity runs per drive whose geometry answers.
  EXPECT_EQ(seen[platform::IOCTL_SCSI_PASS_THROUGH], 6);
  EXPECT_EQ(seen[platform::SMART_GET_VERSION], 3);  // the IDE drive only
  // Just a lower bound: the number of IDENTIFY requests is not pinned, unlike the two counts
  // above.
  EXPECT_GT(seen[platform::SMART_RCV_DRIVE_DATA], 0);
}

TEST(Requests, GeometryFallsBackToMediaTypes) {
  auto machine = devtest::Sim(
      {{"disks",
        {{{"path", kUsbPath},
          {"mediaTypes", {{"cylinders", 7}, {"heads", 2}, {"sectorsPerTrack", 3}, {"bytesPerSector", 512}, {"mediaType", "removable"}}},
          {"failures", {{{"request", "IOCTL_DISK_GET_DRIVE_GEOMETRY"}, {"error", "ERROR_NOT_READY"}}}}}}}});
  device::T_SystemDrives drives(*machine);
  const auto handle = drives.OpenDevice(kUsbPath);
  platform::DiskGeometry geometry{};
  // The geometry request fails as not ready and the disk describes no geometry, so the figures
  // below have to come from its media types.
  ASSERT_TRUE(drives.QueryGeometry(handle.get(), geometry));
  EXPECT_EQ(geometry.Cylinders.get(), 7);
  EXPECT_EQ(geometry.MediaType.get(), platform::MEDIA_REMOVABLE);
  EXPECT_EQ(geometry.TracksPerCylinder.get(), 2u);
  EXPECT_EQ(geometry.SectorsPerTrack.get(), 3u);
  EXPECT_EQ(geometry.BytesPerSector.get(), 512u);
  // Finding the media types request last shows the order: geometry first, the fallback after it.
  const auto& last = machine->Requests().back();
  EXPECT_EQ(last.code, platform::IOCTL_STORAGE_GET_MEDIA_TYPES);
  // Room for an 8-byte header and one 32-byte media entry, so at most one media type is read.
  EXPECT_EQ(last.outputSize, 40u);

  // Both failing: failure, and the buffer is left as it was.
  auto failing = devtest::Sim({{"disks",
                               {{{"path", kUsbPath},
                                 {"failures",
                                  {{{"request", "IOCTL_DISK_GET_DRIVE_GEOMETRY"}, {"error", "ERROR_NOT_READY"}},
                                   {{"request", "IOCTL_STORAGE_GET_MEDIA_TYPES"}, {"error", "ERROR_NOT_READY"}}}}}}}});
  device::T_SystemDrives none(*failing);
  const auto h = none.OpenDevice(kUsbPath);
  platform::DiskGeometry kept{};
  // A marker again: had QueryGeometry cleared or filled the buffer before failing, the 99 would be
  // gone.
  kept.Cylinders = 99;
  EXPECT_FALSE(none.QueryGeometry(h.get(), kept));
  EXPECT_EQ(kept.Cylinders.get(), 99);
}

}  // namespace
