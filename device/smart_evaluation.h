#pragma once
// The S.M.A.R.T. view's content as data: the attribute rows with the view's columns, the
// verdict, the temperature and power-on hours, and the colours of the table. The window and
// the CLI only display it.
//
// A drive whose data cannot be read (cannot be opened, rejects the SMART commands, or sends
// no attribute) is never judged: its verdict stays "NONE" and the evaluation says why.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/ata_cmd.h"
#include "platform/machine.h"

namespace device {

// The table's columns, in order.
constexpr std::array<std::string_view, 8> kSmartColumns{"Index-ID", "Current",  "Worst",  "Threshold",
                                                         "RAW[dec]", "Type", "Update", "Status"};
enum SmartColumn : int { ColIndexId, ColCurrent, ColWorst, ColThreshold, ColRaw, ColType, ColUpdate, ColStatus };

enum class SmartAttributeStatus { Pass, InThePast, Fail };
[[nodiscard]] std::string_view StatusText(SmartAttributeStatus status);  // "PASS", "In_the_past", "FAIL"
// FAIL when current <= threshold, else In_the_past when worst <= threshold, else PASS. A
// threshold of 0 means "always passing": such an attribute never fails, now or in the past.
[[nodiscard]] SmartAttributeStatus JudgeAttribute(std::uint8_t current, std::uint8_t worst, std::uint8_t threshold);

// The threshold of the attribute in values slot `slot` with id `id`: the threshold entry
// with the same id; when the entry in the same slot carries no id (some drives leave the
// ids out), that slot's value. Nothing when the block names no threshold for the id.
[[nodiscard]] std::optional<std::uint8_t> ThresholdFor(const SmartThresholdsBlock& thresholds, int slot,
                                                       std::uint8_t id);

// Icons of the status column.
constexpr int kIconPass = 0;
constexpr int kIconFail = 1;

struct SmartRow {
  int Slot = 0;  // attribute slot in the data block
  std::uint8_t Id = 0;
  std::string Caption;  // "[C2]-HDA temperature"
  unsigned Current = 0;
  unsigned Worst = 0;
  unsigned Threshold = 0;
  std::uint64_t Raw = 0;     // raw bytes 0-5, raw byte 0 least significant
  std::string_view Type;     // "Pre-fail" / "Old_age"
  std::string_view Update;   // "Always" / "Offline"
  SmartAttributeStatus Status = SmartAttributeStatus::Pass;
  int ImageIndex = kIconPass;

  // The text of one column, as the table shows it.
  [[nodiscard]] std::string Cell(int column) const;
};

// Every attribute the drive reports, known to the catalogue or not, as monitoring output
// wants it; the table shows only the known ones (SmartRow).
struct SmartAttribute {
  int Slot = 0;
  std::uint8_t Id = 0;
  bool Known = false;         // the catalogue has a name for the id
  std::string_view Name;      // the catalogue's name; empty when unknown
  std::uint16_t Flags = 0;
  unsigned Current = 0;
  unsigned Worst = 0;
  std::optional<unsigned> Threshold;  // none: the thresholds block names none for this id
  std::array<std::uint8_t, 6> RawBytes{};  // raw byte 0 first
  std::uint64_t Raw = 0;
  SmartAttributeStatus Status = SmartAttributeStatus::Pass;
};

// Why a drive's data could not be read.
enum class SmartReadFailure {
  None,
  OpenFailed,          // the drive could not be opened
  DataRejected,        // SMART READ DATA failed
  ThresholdsRejected,  // SMART READ ATTRIBUTE THRESHOLDS failed
  NoAttributes,        // the data block holds no attribute
  NoAtaCommands,       // the drive answers no ATA command at all (no pass-through on its path)
};

// Verdict texts and label colours (toolkit colour values: red in the low byte).
constexpr std::string_view kVerdictNone = "NONE";  // the label's design text
constexpr std::string_view kVerdictGood = "GOOD";
constexpr std::string_view kVerdictBad = "BAD";
constexpr std::uint32_t kVerdictNoneColour = 0x00D500;  // RGB(0,213,0)
constexpr std::uint32_t kVerdictGoodColour = 0x00FF00;  // RGB(0,255,0)
constexpr std::uint32_t kVerdictBadColour = 0x0000FF;   // RGB(255,0,0)

struct SmartEvaluation {
  bool Readable = false;
  SmartReadFailure Failure = SmartReadFailure::None;
  AtaErrorCode FailureError = AtaErrNone;  // the ATA layer's code of the failing command
  std::string_view Verdict = kVerdictNone;
  std::uint32_t VerdictColour = kVerdictNoneColour;
  bool AttributeFailed = false;      // some listed attribute is "FAIL"
  int StatusCheck = -1;              // SMART RETURN STATUS: 0 fine, 1 threshold exceeded, -1 no answer
  std::vector<SmartRow> Rows;              // the known attributes, as the table shows them
  std::vector<SmartAttribute> Attributes;  // every non-empty slot, in slot order
  std::uint64_t PowerOnHours = 0;    // raw value of attribute 0x09
  unsigned Temperature = 0;          // raw byte 0 of attribute 0xC2
};

// Why the data could not be read: a line for the window (Korean) and one for the CLI.
[[nodiscard]] std::string_view FailureText(SmartReadFailure failure);
[[nodiscard]] std::string_view FailureTextEnglish(SmartReadFailure failure);
[[nodiscard]] std::string_view AtaErrorText(AtaErrorCode code);

// Rows, figures and verdict of two blocks that were read; the verdict is "BAD" when an
// attribute fails, else "GOOD". A block without any attribute is not judged ("NONE").
[[nodiscard]] SmartEvaluation EvaluateSmartBlocks(const SmartValuesBlock& values, const SmartThresholdsBlock& thresholds);

// The whole fill: opens devicePath, enables S.M.A.R.T., reads the data and the thresholds
// (drive 0, select 2), sends SMART RETURN STATUS, and evaluates. A drive reporting a
// threshold exceeded is "BAD" too.
[[nodiscard]] SmartEvaluation ShowSmartData(platform::Machine& machine, const TATA_CMD& ata,
                                            const std::string& devicePath);

// Colours of the table's cells.
struct SmartCellStyle {
  std::uint32_t TextColour = 0;
  bool Bold = false;
  std::optional<std::uint32_t> Background;
};
[[nodiscard]] SmartCellStyle CellStyle(std::string_view caption, int column);

}  // namespace device
