// The S.M.A.R.T. view's rows, figures and verdict, from blocks and from a drive.
#include "device/smart_evaluation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "device/attribute_catalogue.h"
#include "tests/ata/fake_ata_drive.h"

namespace {

using namespace ata_test;
using device::SmartAttributeStatus;

// A pair of raw SMART blocks that needs no drive: tests fill slots with Put() and judge them with
// Evaluate(). Both blocks start as zeros, and a slot whose id is 0 counts as unused.
struct Blocks {
  Block values{};
  Block thresholds{};
  // Writes the attribute and a threshold with the same id and slot. The default flags 0x0003 set
  // both the pre-fail bit and the online-update bit.
  void Put(int slot, std::uint8_t id, std::uint8_t current, std::uint8_t worst, std::uint8_t threshold,
           std::array<std::uint8_t, 6> raw = {}, std::uint16_t flags = 0x0003) {
    PutAttribute(values, thresholds, slot, id, flags, current, worst, threshold, raw);
  }
  // Reinterprets the bytes as the block structures, so the tests also cover the layout of those
  // structures and not only the judgement.
  device::SmartEvaluation Evaluate() const {
    return device::EvaluateSmartBlocks(platform::LoadStruct<device::SmartValuesBlock>(values),
                                       platform::LoadStruct<device::SmartThresholdsBlock>(thresholds));
  }
};

TEST(SmartEvaluation, JudgesEachAttributeAgainstItsThreshold) {
  struct Case {
    std::uint8_t current, worst, threshold;
    const char* status;
    int icon;
    const char* verdict;
  };
  // A value equal to its threshold already fails: 100 against 100 is FAIL, 98 against 97 passes.
  // With 120/90/97 the current value is fine but the worst was below the limit, so the row gets
  // the warning icon while the verdict stays GOOD.
  for (const Case c : {Case{100, 100, 100, "FAIL", 1, "BAD"}, Case{120, 90, 97, "In_the_past", 1, "GOOD"},
                       // threshold 0 is "always passing", whatever the values
                       Case{0, 0, 0, "PASS", 0, "GOOD"}, Case{100, 100, 0, "PASS", 0, "GOOD"},
                       Case{1, 1, 1, "FAIL", 1, "BAD"},
                       Case{98, 98, 97, "PASS", 0, "GOOD"}}) {
    Blocks b;
    // 0x05 is an id the catalogue knows; an unknown id would produce no row to look at.
    b.Put(0, 0x05, c.current, c.worst, c.threshold);
    const auto e = b.Evaluate();
    ASSERT_EQ(e.Rows.size(), 1u);
    EXPECT_EQ(e.Rows[0].Cell(device::ColStatus), c.status) << int(c.current) << "/" << int(c.worst) << "/" << int(c.threshold);
    EXPECT_EQ(e.Rows[0].ImageIndex, c.icon);
    EXPECT_EQ(e.Verdict, c.verdict);
    EXPECT_TRUE(e.Readable);
  }
}

TEST(SmartEvaluation, RawValuesHoursAndTemperature) {
  struct Case {
    std::uint8_t id;
    std::array<std::uint8_t, 6> raw;
    std::string rawText;
    std::uint64_t hours;
    unsigned temperature;
  };
  // The raw value is six bytes, lowest first. 0x10, 0x27 is 0x2710 = 10000, and a 1 in the last
  // byte is 2^40 = 1099511627776, so nothing may be cut to 32 bits. For 0xC2 the row shows all six
  // bytes as one number, but the temperature is taken from the low byte, 0x25 = 37; the upper
  // bytes hold other readings.
  for (const Case& c : {Case{0x09, {0x10, 0x27, 0, 0, 0, 0}, "10000", 10000, 0},
                        Case{0x09, {0, 0, 0, 0, 0, 0x01}, "1099511627776", 1099511627776ull, 0},
                        Case{0xC2, {0x25, 0x00, 0x12, 0x00, 0x2D, 0x00}, "193274708005", 0, 37}}) {
    Blocks b;
    // Slot 3 with nothing before it: empty slots have to be skipped, not taken as the end of the
    // table.
    b.Put(3, c.id, 100, 100, 0, c.raw);
    const auto e = b.Evaluate();
    ASSERT_EQ(e.Rows.size(), 1u);
    EXPECT_EQ(e.Rows[0].Cell(device::ColRaw), c.rawText);
    // Hours and temperature are each filled by their own attribute and stay 0 when the other one
    // is present.
    EXPECT_EQ(e.PowerOnHours, c.hours);
    EXPECT_EQ(e.Temperature, c.temperature);
  }
}

TEST(SmartEvaluation, KeepsSlotOrderAndLeavesUnknownIdsOut) {
  Blocks b;
  b.Put(0, 0x01, 100, 100, 50);
  b.Put(1, 0xE5, 1, 1, 10);  // unknown: no row, and its FAIL does not count
  // In 0x0002 bit 0 is clear, which makes the type Old_age, and bit 1 is set, which makes the
  // update Always. The 0x0000 used for 0xC2 below clears both and gives Offline.
  b.Put(2, 0x03, 90, 90, 20, {}, 0x0002);
  // Slot 3 is left empty on purpose, so slot numbers and row numbers move apart from here on.
  b.Put(4, 0x09, 99, 99, 0, {0x10, 0x27});
  b.Put(5, 0xC2, 110, 100, 0, {0x25}, 0x0000);
  const auto e = b.Evaluate();
  std::vector<std::string> captions;
  for (const auto& row : e.Rows) captions.push_back(row.Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"[01]-Raw read error rate", "[03]-Spinup time",
                                                "[09]-Power-on hours count", "[C2]-HDA temperature"}));
  EXPECT_EQ(e.Verdict, "GOOD");
  EXPECT_EQ(e.Rows[0].Cell(device::ColType), "Pre-fail");
  EXPECT_EQ(e.Rows[1].Cell(device::ColType), "Old_age");
  EXPECT_EQ(e.Rows[1].Cell(device::ColUpdate), "Always");
  EXPECT_EQ(e.Rows[3].Cell(device::ColUpdate), "Offline");
  EXPECT_EQ(e.Rows[3].Cell(device::ColWorst), "100");
  EXPECT_EQ(e.Rows[0].Cell(device::ColThreshold), "50");
  // Slot is the position in the drive's block, not in the table: the third row comes from slot 4,
  // after an unknown id and a gap.
  EXPECT_EQ(e.Rows[2].Slot, 4);
}

TEST(SmartEvaluation, ThresholdsPairById) {
  struct Case {
    const char* what;
    std::function<void(Blocks&)> arrange;
    std::optional<unsigned> threshold;
    const char* status;
  };
  // Rewrites the thresholds block alone, after Put() has filled both. The id sits at 2 + 12 * slot
  // and the threshold in the byte after it.
  auto thresholdSlot = [](Blocks& b, int slot, std::uint8_t id, std::uint8_t value) {
    b.thresholds[2 + 12 * slot] = id;
    b.thresholds[3 + 12 * slot] = value;
  };
  const Case cases[] = {
      {"same slot, same id", [](Blocks&) {}, 10u, "PASS"},
      {"thresholds in another order",
       [&](Blocks& b) {
         // The two candidates lead to different results: pairing by slot would find 5 and pass,
         // pairing by id finds 100 in slot 3 and fails, since the current value is 100 as well.
         thresholdSlot(b, 0, 0x0A, 5);
         thresholdSlot(b, 3, 0x05, 100);
       },
       100u, "FAIL"},
      {"no ids in the thresholds block: by slot",
       [&](Blocks& b) {
         // Without a single id in the block the slot has to decide: slot 0 supplies 100, and the 5
         // in slot 3 must not be used.
         thresholdSlot(b, 0, 0, 100);
         thresholdSlot(b, 3, 0, 5);
       },
       100u, "FAIL"},
      {"ids present, none for this attribute", [&](Blocks& b) { thresholdSlot(b, 0, 0x0A, 100); }, std::nullopt,
       "PASS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    // The common start, threshold 10 in slot 0, which each case then changes; the first case keeps
    // it as it is.
    b.Put(0, 0x05, 100, 100, 10);
    c.arrange(b);
    const auto e = b.Evaluate();
    ASSERT_EQ(e.Attributes.size(), 1u);
    EXPECT_EQ(e.Attributes[0].Threshold, c.threshold);
    // A missing threshold shows as 0 in the table, while the attribute list keeps it apart as
    // nullopt. In the last case the 100 belongs to id 0x0A, so attribute 05 has no limit and
    // passes.
    EXPECT_EQ(e.Rows[0].Cell(device::ColThreshold), std::to_string(c.threshold.value_or(0)));
    EXPECT_EQ(e.Rows[0].Cell(device::ColStatus), c.status);
  }
}

TEST(SmartEvaluation, EveryReportedAttributeIsListedKnownOrNot) {
  Blocks b;
  b.Put(0, 0x01, 100, 100, 6);
  b.Put(2, 0xBE, 69, 60, 50, {0x1F, 0x00, 0x1F, 0x1F, 0x00, 0x00}, 0x0022);
  // Unknown to the catalogue and below its threshold, 1 against 10, to separate the status of an
  // attribute from the verdict on the drive.
  b.Put(3, 0xE5, 1, 1, 10);
  const auto e = b.Evaluate();
  ASSERT_EQ(e.Attributes.size(), 3u);
  EXPECT_EQ(e.Rows.size(), 1u) << "the table keeps the catalogue's rows";
  EXPECT_TRUE(e.Attributes[0].Known);
  EXPECT_EQ(e.Attributes[0].Name, "Raw read error rate");
  const auto& airflow = e.Attributes[1];
  EXPECT_FALSE(airflow.Known);
  EXPECT_TRUE(airflow.Name.empty());
  EXPECT_EQ(airflow.Slot, 2);
  EXPECT_EQ(airflow.Flags, 0x0022);
  EXPECT_EQ(airflow.Current, 69u);
  EXPECT_EQ(airflow.Worst, 60u);
  EXPECT_EQ(airflow.Threshold, 50u);
  EXPECT_EQ(airflow.RawBytes, (std::array<std::uint8_t, 6>{0x1F, 0x00, 0x1F, 0x1F, 0x00, 0x00}));
  // Lowest byte first: 1F 00 1F 1F 00 00 reads as 0x00001F1F001F.
  EXPECT_EQ(airflow.Raw, 0x1F1F001Full);
  EXPECT_EQ(e.Attributes[2].Status, SmartAttributeStatus::Fail);
  EXPECT_EQ(e.Verdict, "GOOD") << "an attribute the table does not show does not decide the verdict";
}

TEST(SmartEvaluation, ABlockWithoutAttributesIsNotJudged) {
  // All ids are zero, so there is nothing to judge. The result has to be NONE with a reason,
  // because an empty table has no failed attribute and could otherwise pass for GOOD.
  const auto e = Blocks{}.Evaluate();
  EXPECT_FALSE(e.Readable);
  EXPECT_EQ(e.Verdict, "NONE");
  EXPECT_EQ(e.Failure, device::SmartReadFailure::NoAttributes);
}

TEST(SmartEvaluation, TableColours) {
  const std::uint32_t h = 0xFF8000, t = 0x0080FF, grey = 0x808080, green = 0x008000;
  struct Case {
    const char* caption;
    int column;
    device::SmartCellStyle style;
  };
  // Hours and temperature rows carry a colour of their own, which the threshold column (grey) and
  // the status column (green) override. An ordinary row has black cells and is the only one here
  // whose status cell has a background. Raw is bold for the hours row but not for an ordinary one.
  const Case cases[] = {
      {"[09]-Power-on hours count", device::ColIndexId, {h, false, std::nullopt}},
      {"[09]-Power-on hours count", device::ColRaw, {h, true, std::nullopt}},
      {"[09]-Power-on hours count", device::ColThreshold, {grey, false, std::nullopt}},
      {"[C2]-HDA temperature", device::ColUpdate, {t, false, std::nullopt}},
      {"[C2]-HDA temperature", device::ColStatus, {green, true, std::nullopt}},
      {"[05]-Reallocated sector count", device::ColCurrent, {0, false, std::nullopt}},
      {"[05]-Reallocated sector count", device::ColRaw, {0, false, std::nullopt}},
      {"[05]-Reallocated sector count", device::ColStatus, {green, true, 0xFFFFFF}},
  };
  for (const Case& c : cases) {
    const auto s = device::CellStyle(c.caption, c.column);
    EXPECT_EQ(s.TextColour, c.style.TextColour) << c.caption << " " << c.column;
    EXPECT_EQ(s.Bold, c.style.Bold) << c.caption << " " << c.column;
    EXPECT_EQ(s.Background, c.style.Background) << c.caption << " " << c.column;
  }
}

TEST(AttributeCatalogue, KeysAreUniqueAndInCanonicalForm) {
  std::set<std::string_view> keys;
  for (const auto& row : device::kAttributeCatalogue) {
    // insert() reports false in its second member when the key is already there, which is how a
    // duplicate is found.
    EXPECT_TRUE(keys.insert(row.Key).second) << row.Key;
    // Round trip from key to number and back: "0xC2" becomes 194 and then "0xC2" again. A key
    // written as "0xc2" or "0x5" would come back different, and a lookup by AttributeKey() could
    // not find it.
    EXPECT_EQ(device::AttributeKey(static_cast<std::uint8_t>(std::stoi(std::string(row.Key), nullptr, 16))), row.Key);
  }
  EXPECT_EQ(device::AttributeKey(0xC2), "0xC2");
}

// Each test gets a new fixture object, and with it a new fake drive with an empty request log and
// no failures set.
class ShowSmartDataTest : public ::testing::Test {
 protected:
  FakeMachine machine;
  device::TATA_CMD ata;
  device::SmartEvaluation Show() { return device::ShowSmartData(machine, ata, FakeMachine::kDrivePath); }
  // Two known attributes above their limits, 100 over 36 and 99 with threshold 0; the raw bytes of
  // 0x09 make 10000 hours. Tests that expect a bad result start from this, so that the cause is
  // the one thing they change.
  void PutHealthyTable() {
    PutAttribute(machine.drive->values, machine.drive->thresholds, 0, 0x05, 0x33, 100, 100, 36);
    PutAttribute(machine.drive->values, machine.drive->thresholds, 1, 0x09, 0x32, 99, 99, 0, {0x10, 0x27});
  }
};

TEST_F(ShowSmartDataTest, ReadsEnablesReadsAndAsksTheDrivesOwnStatus) {
  PutHealthyTable();
  const auto e = Show();
  EXPECT_EQ(e.Verdict, "GOOD");
  EXPECT_EQ(e.Rows.size(), 2u);
  EXPECT_EQ(e.PowerOnHours, 10000u);
  EXPECT_EQ(e.StatusCheck, 0);
  std::vector<std::uint8_t> features;
  for (const auto& r : machine.drive->requests) {
    features.push_back(r.Registers().Features);
    // 0xA0 addresses device 0; each request has to carry it, not just the first.
    EXPECT_EQ(r.Registers().DriveHead, 0xA0);
  }
  // The exact sequence: enable SMART (0xD8), read the values (0xD0), read the thresholds (0xD1),
  // ask for the drive's own status (0xDA). A missing, repeated or reordered request fails here.
  EXPECT_EQ(features, (std::vector<std::uint8_t>{0xD8, 0xD0, 0xD1, 0xDA}));
}

TEST_F(ShowSmartDataTest, ADriveReportingItsThresholdExceededIsBad) {
  PutHealthyTable();
  // 0xF4/0x2C is the register pair with which an ATA drive reports a threshold exceeded.
  machine.drive->statusCylLow = 0xF4;
  machine.drive->statusCylHigh = 0x2C;
  const auto e = Show();
  EXPECT_EQ(e.StatusCheck, 1);
  // No attribute is at its limit, so the BAD verdict can only come from the drive's own status.
  EXPECT_FALSE(e.AttributeFailed);
  EXPECT_EQ(e.Verdict, "BAD");
  EXPECT_EQ(e.VerdictColour, device::kVerdictBadColour);
}

TEST_F(ShowSmartDataTest, AnUnreadableDriveIsNeverGood) {
  struct Case {
    const char* what;
    std::function<void(FakeMachine&)> arrange;
    device::SmartReadFailure failure;
    device::AtaErrorCode error;
  };
  const Case cases[] = {
      {"cannot be opened", [](FakeMachine& m) { m.driveOpens = false; }, device::SmartReadFailure::OpenFailed,
       device::AtaErrIo},
      {"no SMART requests (not an ATA drive)",
       [](FakeMachine& m) {
         // Both control codes are refused, as enabling SMART uses one and reading data the other.
         // ERROR_INVALID_FUNCTION has to come out as "not supported" and not as an I/O error.
         m.drive->failures = {{platform::SMART_RCV_DRIVE_DATA, platform::ERROR_INVALID_FUNCTION},
                              {platform::SMART_SEND_DRIVE_COMMAND, platform::ERROR_INVALID_FUNCTION}};
       },
       device::SmartReadFailure::DataRejected, device::AtaErrNotSupported},
      {"thresholds refused",
       [](FakeMachine& m) { m.drive->smartFeatureFailures = {{0xD1, platform::ERROR_IO_DEVICE}}; },
       device::SmartReadFailure::ThresholdsRejected, device::AtaErrIo},
      {"an empty table", [](FakeMachine& m) { m.drive->values.fill(0); }, device::SmartReadFailure::NoAttributes,
       device::AtaErrNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine m;
    // A healthy attribute is put in before the case is arranged, so without the failure the
    // verdict would be GOOD. A new machine per case keeps one failure from reaching the next.
    PutAttribute(m.drive->values, m.drive->thresholds, 0, 0x05, 0x33, 100, 100, 36);
    c.arrange(m);
    const auto e = device::ShowSmartData(m, ata, FakeMachine::kDrivePath);
    EXPECT_FALSE(e.Readable);
    EXPECT_EQ(e.Verdict, "NONE");
    // The failure names the step that stopped the reading and the error says why. An empty table
    // is a failure with no error, because its requests all succeeded. When the thresholds are
    // refused, the values already read must not appear as rows.
    EXPECT_EQ(e.Failure, c.failure);
    EXPECT_EQ(e.FailureError, c.error);
    EXPECT_TRUE(e.Rows.empty());
    // Every failure listed here needs a text in both languages, or the user would see NONE without
    // a reason.
    EXPECT_FALSE(device::FailureText(e.Failure).empty());
    EXPECT_FALSE(device::FailureTextEnglish(e.Failure).empty());
  }
}

}  // namespace

namespace {

TEST(ProbeAta, TellsAtaDrivesFromOthers) {
  struct Case {
    const char* what;
    bool opens;
    std::uint32_t failure;  // of SMART_RCV_DRIVE_DATA, 0 for none
    bool opened, answers;
    device::AtaErrorCode error;
  };
  // Refusals are told apart by their code: ERROR_INVALID_FUNCTION means there is no ATA path,
  // while ERROR_ACCESS_DENIED is an I/O error and says nothing about the kind of drive. A drive
  // that does not open also leaves the error at none, so Opened has to be looked at first.
  const Case cases[] = {
      {"an ATA drive", true, 0, true, true, device::AtaErrNone},
      {"no ATA path", true, platform::ERROR_INVALID_FUNCTION, true, false, device::AtaErrNotSupported},
      {"no rights", true, platform::ERROR_ACCESS_DENIED, true, false, device::AtaErrIo},
      {"cannot be opened", false, 0, false, false, device::AtaErrNone},
  };
  for (const Case& c : cases) {
    ata_test::FakeMachine m;
    m.driveOpens = c.opens;
    if (c.failure != 0) m.drive->failures = {{platform::SMART_RCV_DRIVE_DATA, c.failure}};
    const auto probe = device::ProbeAta(m, device::TATA_CMD{}, ata_test::FakeMachine::kDrivePath);
    EXPECT_EQ(probe.Opened, c.opened) << c.what;
    EXPECT_EQ(probe.Answers, c.answers) << c.what;
    EXPECT_EQ(probe.Error, c.error) << c.what;
    if (c.failure != 0) {
      // The platform's own code is kept beside the translated one, so the caller can still tell
      // missing rights from other I/O errors.
      EXPECT_EQ(probe.RequestError, c.failure) << c.what;
    }
    if (c.answers) {
      // at(0) throws if nothing was sent, so a probe that answers without asking the drive cannot
      // pass.
      EXPECT_EQ(m.drive->requests.at(0).Registers().Command, 0xEC) << "IDENTIFY DEVICE only";
    }
  }
}

}  // namespace

namespace {

TEST(PowerMode, ReadsTheStateWithCheckPowerModeAlone) {
  struct Case {
    std::uint8_t answer;
    device::DrivePowerState state;
  };
  // Both 0x00 and 0x01 count as standby. A value outside the known ones, here 0x17, gives Unknown
  // and is not rounded to a neighbouring state, but the raw answer is still handed back.
  for (const Case c : {Case{0x00, device::DrivePowerState::Standby}, Case{0x01, device::DrivePowerState::Standby},
                       Case{0x80, device::DrivePowerState::Idle}, Case{0xFF, device::DrivePowerState::Active},
                       Case{0x17, device::DrivePowerState::Unknown}}) {
    ata_test::FakeMachine m;
    m.drive->powerMode = c.answer;
    const auto check = device::CheckPowerMode(m, device::TATA_CMD{}, ata_test::FakeMachine::kDrivePath);
    EXPECT_EQ(check.State, c.state) << int(c.answer);
    EXPECT_EQ(check.Answer, c.answer);
    // One request exactly: a second command, even an IDENTIFY, could spin up the disk that the
    // question is meant to leave asleep.
    ASSERT_EQ(m.drive->requests.size(), 1u);
    EXPECT_EQ(m.drive->requests[0].code, platform::IOCTL_IDE_PASS_THROUGH);
    EXPECT_EQ(m.drive->requests[0].Registers().Command, 0xE5);
  }
  // A refused request and a drive that cannot be opened both end in Unknown, so neither can be
  // mistaken for a drive that is awake or one in standby.
  ata_test::FakeMachine refusing;
  refusing.drive->failures = {{platform::IOCTL_IDE_PASS_THROUGH, platform::ERROR_INVALID_FUNCTION}};
  EXPECT_EQ(device::CheckPowerMode(refusing, device::TATA_CMD{}, ata_test::FakeMachine::kDrivePath).State,
            device::DrivePowerState::Unknown);
  ata_test::FakeMachine closed;
  closed.driveOpens = false;
  EXPECT_EQ(device::CheckPowerMode(closed, device::TATA_CMD{}, ata_test::FakeMachine::kDrivePath).State,
            device::DrivePowerState::Unknown);
}

}  // namespace
