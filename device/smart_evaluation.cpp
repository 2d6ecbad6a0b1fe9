/*
 * Reads a drive's S.M.A.R.T. blocks and judges them into attributes, table rows and a verdict.
 * ShowSmartData does the device work: it opens the path, sends the commands in a fixed order and
 * hands both blocks to EvaluateSmartBlocks, which works on memory alone. That function pairs each
 * used slot with its threshold through ThresholdFor and judges it with JudgeAttribute. The drive's
 * own status answer is applied last and can only turn the verdict to BAD. The remaining functions
 * turn results into cell texts, messages and styles.
 */
#include "device/smart_evaluation.h"

#include <algorithm>
#include <cstdio>

#include "device/attribute_catalogue.h"
#include "platform/layouts.h"

namespace device {

namespace {

constexpr std::uint8_t kPowerOnHoursId = 0x09;
constexpr std::uint8_t kTemperatureId = 0xC2;
constexpr int kSmartDrive = 0;   // the view always addresses the drive as number 0
constexpr int kSmartSelect = 2;

struct FailureTexts {
  SmartReadFailure failure;
  std::string_view korean;
  std::string_view english;
};
// Searched by enumerator, so the order is free, but a new failure kind needs an entry here or both
// text functions return nothing for it.
constexpr std::array<FailureTexts, 6> kFailureTexts{{
    {SmartReadFailure::None, "", ""},
    {SmartReadFailure::OpenFailed, "드라이브를 열 수 없어 S.M.A.R.T. 정보를 읽지 못했습니다.",
     "the drive could not be opened"},
    {SmartReadFailure::DataRejected, "드라이브가 S.M.A.R.T. 값 읽기를 거부했습니다.",
     "the drive rejected SMART READ DATA"},
    {SmartReadFailure::ThresholdsRejected, "드라이브가 S.M.A.R.T. 임계값 읽기를 거부했습니다.",
     "the drive rejected SMART READ ATTRIBUTE THRESHOLDS"},
    {SmartReadFailure::NoAttributes, "드라이브가 S.M.A.R.T. 속성을 하나도 보내지 않았습니다.",
     "the drive returned no SMART attribute"},
    {SmartReadFailure::NoAtaCommands, "드라이브가 ATA 명령에 응답하지 않습니다.",
     "the drive answers no ATA command (no ATA pass-through on its path, or a USB bridge that does not translate "
     "them)"},
}};

// Colours of the table (toolkit values: red in the low byte).
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kGrey = 0x808080;       // RGB(128,128,128)
constexpr std::uint32_t kGreen = 0x008000;      // RGB(0,128,0)
constexpr std::uint32_t kHighlightH = 0xFF8000; // RGB(0,128,255)
constexpr std::uint32_t kHighlightT = 0x0080FF; // RGB(255,128,0)

struct RowStyle {
  std::string_view caption;  // empty: any other row
  std::uint32_t text;        // "Index-ID", "Current", "Worst", "RAW[dec]", "Type", "Update"
  bool rawBold;
  std::optional<std::uint32_t> statusBackground;
};
// The entry with the empty caption is the default and must stay last, because CellStyle starts
// from back(). The other captions must equal what Caption builds from the catalogue name,
// character for character; otherwise the row silently gets the default style.
const std::array<RowStyle, 3> kRowStyles{{
    {"[09]-Power-on hours count", kHighlightH, true, std::nullopt},
    {"[C2]-HDA temperature", kHighlightT, true, std::nullopt},
    {"", kBlack, false, kWhite},
}};

// The id becomes two upper-case hex digits, so 0x09 gives "[09]-"; these five characters and the
// terminator fit the buffer.
std::string Caption(std::uint8_t id, std::string_view name) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "[%.2X]-", static_cast<unsigned>(id));
  return std::string(prefix) + std::string(name);
}

}  // namespace

std::string_view StatusText(SmartAttributeStatus status) {
  switch (status) {
    case SmartAttributeStatus::Fail: return "FAIL";
    case SmartAttributeStatus::InThePast: return "In_the_past";
    case SmartAttributeStatus::Pass: break;
  }
  return "PASS";
}

SmartAttributeStatus JudgeAttribute(std::uint8_t current, std::uint8_t worst, std::uint8_t threshold) {
  // Threshold 0 is the drive saying the attribute cannot fail; judging current 0 against
  // it would call a healthy drive bad.
  if (threshold == 0) return SmartAttributeStatus::Pass;
  // Current is tested first, so an attribute failing now is not reported as a past failure. With
  // threshold 45, current 60 and worst 40 give InThePast, while current 45 gives Fail because
  // equality counts.
  if (current <= threshold) return SmartAttributeStatus::Fail;
  if (worst <= threshold) return SmartAttributeStatus::InThePast;
  return SmartAttributeStatus::Pass;
}

// The id must not be 0, since that would match the first unused entry; EvaluateSmartBlocks skips
// such slots before calling. The whole block is searched by id first because the two blocks need
// not use the same slot order.
std::optional<std::uint8_t> ThresholdFor(const SmartThresholdsBlock& thresholds, int slot, std::uint8_t id) {
  for (const SmartThresholdEntry& entry : thresholds.Thresholds)
    if (entry.Id == id) return entry.Threshold;
  // An entry without an id still yields its value; if that is 0, the attribute has a threshold of
  // 0 and passes.
  if (slot >= 0 && slot < kSmartSlots && thresholds.Thresholds[slot].Id == 0) return thresholds.Thresholds[slot].Threshold;
  return std::nullopt;
}

std::string SmartRow::Cell(int column) const {
  switch (column) {
    case ColIndexId: return Caption;
    case ColCurrent: return std::to_string(Current);
    case ColWorst: return std::to_string(Worst);
    case ColThreshold: return std::to_string(Threshold);
    case ColRaw: return std::to_string(Raw);
    case ColType: return std::string(Type);
    case ColUpdate: return std::string(Update);
    case ColStatus: return std::string(StatusText(Status));
    default: return {};
  }
}

std::string_view FailureText(SmartReadFailure failure) {
  for (const auto& t : kFailureTexts)
    if (t.failure == failure) return t.korean;
  return {};
}

std::string_view FailureTextEnglish(SmartReadFailure failure) {
  for (const auto& t : kFailureTexts)
    if (t.failure == failure) return t.english;
  return {};
}

std::string_view AtaErrorText(AtaErrorCode code) {
  switch (code) {
    case AtaErrNone: return "";
    case AtaErrIo: return "input/output error";
    case AtaErrBadDrive: return "bad drive number";
    case AtaErrNoMemory: return "out of memory";
    case AtaErrNotSupported: return "not supported by the drive or its driver";
  }
  return "unknown error";
}

SmartEvaluation EvaluateSmartBlocks(const SmartValuesBlock& values, const SmartThresholdsBlock& thresholds) {
  SmartEvaluation result;
  for (int slot = 0; slot < kSmartSlots; ++slot) {
    const SmartAttributeEntry& entry = values.Attributes[slot];
    // Both figures are taken without asking the catalogue, so they do not depend on a name being
    // known. If an id occurs twice, the later slot wins.
    if (entry.Id == kPowerOnHoursId) result.PowerOnHours = entry.RawValue();
    if (entry.Id == kTemperatureId) result.Temperature = entry.Raw[0];
    if (entry.Id == 0) continue;

    SmartAttribute attribute;
    attribute.Slot = slot;
    attribute.Id = entry.Id;
    const std::string_view name = LookUpAttributeName(AttributeKey(entry.Id));
    attribute.Known = name != kUnknownAttributeName;
    if (attribute.Known) attribute.Name = name;
    attribute.Flags = entry.Flags.get();
    attribute.Current = entry.Current;
    attribute.Worst = entry.Worst;
    // Kept optional for the attribute list, so "no threshold" stays distinct from a reported 0;
    // the table row shows 0 for both.
    const std::optional<std::uint8_t> threshold = ThresholdFor(thresholds, slot, entry.Id);
    if (threshold) attribute.Threshold = *threshold;
    std::copy_n(entry.Raw, attribute.RawBytes.size(), attribute.RawBytes.begin());
    attribute.Raw = entry.RawValue();
    // Without a threshold there is nothing to fail against.
    attribute.Status = JudgeAttribute(entry.Current, entry.Worst, threshold.value_or(0));
    result.Attributes.push_back(attribute);
    // Unknown attributes end here: they are judged and listed in Attributes, but get no row and do
    // not count towards AttributeFailed or the verdict.
    if (!attribute.Known) continue;

    SmartRow row;
    row.Slot = slot;
    row.Id = entry.Id;
    row.Caption = Caption(entry.Id, name);
    row.Current = entry.Current;
    row.Worst = entry.Worst;
    row.Threshold = threshold.value_or(0);
    row.Raw = attribute.Raw;
    row.Type = entry.PreFailure() ? "Pre-fail" : "Old_age";
    row.Update = entry.UpdatedOnline() ? "Always" : "Offline";
    row.Status = attribute.Status;
    // A past failure shows the fail icon too, yet only a present one sets AttributeFailed and
    // makes the verdict BAD.
    row.ImageIndex = row.Status == SmartAttributeStatus::Pass ? kIconPass : kIconFail;
    if (row.Status == SmartAttributeStatus::Fail) result.AttributeFailed = true;
    result.Rows.push_back(std::move(row));
  }
  // Tests Attributes, not Rows, so a drive that reports only unknown attributes still counts as
  // readable and gets GOOD with an empty table.
  const bool anyAttribute = !result.Attributes.empty();
  if (!anyAttribute) {
    // A block without a single attribute is what a drive without working S.M.A.R.T.
    // answers; judging it would call an unknown drive healthy.
    result.Failure = SmartReadFailure::NoAttributes;
    return result;
  }
  result.Readable = true;
  result.Verdict = result.AttributeFailed ? kVerdictBad : kVerdictGood;
  result.VerdictColour = result.AttributeFailed ? kVerdictBadColour : kVerdictGoodColour;
  return result;
}

SmartEvaluation ShowSmartData(platform::Machine& machine, const TATA_CMD& ata, const std::string& devicePath) {
  SmartEvaluation result;
  const platform::FileHandle handle =
      machine.CreateFile(devicePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                         platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, 0);
  // Returns before any command is sent, so StatusCheck keeps its -1.
  if (!handle) {
    result.Failure = SmartReadFailure::OpenFailed;
    result.FailureError = AtaErrIo;
    return result;
  }

  std::array<std::uint8_t, kAtaBlockSize> a{};
  // The thresholds get a buffer of their own, because both blocks are needed together for the
  // evaluation.
  std::array<std::uint8_t, kAtaBlockSize> b{};
  // Drives that have S.M.A.R.T. on already may refuse to enable it again; only the reads decide.
  (void)ata.ExecuteCommand(handle.get(), kSmartDrive, a, kSmartSelect, AtaCommandKind::SmartEnableOperations);
  if (ata.ExecuteCommand(handle.get(), kSmartDrive, a, kSmartSelect, AtaCommandKind::SmartReadData) != 0) {
    result.Failure = SmartReadFailure::DataRejected;
    // Fetched right after the failing command, before the status check below sends another one.
    result.FailureError = LastAtaError();
  } else if (ata.ExecuteCommand(handle.get(), kSmartDrive, b, kSmartSelect, AtaCommandKind::SmartReadThresholds) !=
             0) {
    result.Failure = SmartReadFailure::ThresholdsRejected;
    result.FailureError = LastAtaError();
  } else {
    // Replaces the whole result, so a field set before this point would be lost; StatusCheck is
    // stored afterwards for that reason.
    result = EvaluateSmartBlocks(platform::LoadStruct<SmartValuesBlock>(a),
                                 platform::LoadStruct<SmartThresholdsBlock>(b));
  }

  // The drive's own judgement: a drive that reports a threshold exceeded is BAD whatever the
  // table says; no answer changes nothing.
  std::array<std::uint8_t, kAtaBlockSize> c{};
  // Sent even when a read was rejected.
  result.StatusCheck =
      ata.ExecuteCommand(handle.get(), kSmartDrive, c, kSmartSelect, AtaCommandKind::SmartStatusCheck);
  // Only 1 has an effect: 0 does not lift a BAD that came from the table. Readable, Failure and
  // AttributeFailed stay as they are, so BAD can stand beside rows that all pass.
  if (result.StatusCheck == 1) {
    result.Verdict = kVerdictBad;
    result.VerdictColour = kVerdictBadColour;
  }
  return result;
}

// Takes the row's caption as SmartRow holds it. Threshold and Status have fixed text colours in
// every row; the row's style decides the text colour of the other columns, bold for the raw value
// and the background of Status.
SmartCellStyle CellStyle(std::string_view caption, int column) {
  const RowStyle* style = &kRowStyles.back();
  for (const auto& s : kRowStyles)
    if (!s.caption.empty() && s.caption == caption) style = &s;
  switch (column) {
    case ColThreshold: return {kGrey, false, std::nullopt};
    case ColRaw: return {style->text, style->rawBold, std::nullopt};
    case ColStatus: return {kGreen, true, style->statusBackground};
    default: return {style->text, false, std::nullopt};
  }
}

}  // namespace device
