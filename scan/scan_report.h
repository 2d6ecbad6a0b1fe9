#pragma once
// The scan report: a text file in code page 949 with CR LF after every line, naming the
// drive, the range, the times, the totals and every bad sector found.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/bad_sector_log.h"
#include "scan/scan_observer.h"

namespace scan {

// The scan's bad-sector log as the report reads it (nothing: no bad sectors).
class BadLogRef {
 public:
  BadLogRef() = default;
  BadLogRef(const BadSectorLog& log) : log_(&log) {}  // NOLINT(google-explicit-constructor): in.BadLog = State.BadLog
  [[nodiscard]] const BadSectorLog* get() const { return log_; }
  [[nodiscard]] bool empty() const { return !log_ || log_->empty(); }

 private:
  const BadSectorLog* log_ = nullptr;
};

struct ReportInputs {
  // The scan window's lines as shown at the end of the scan.
  std::string ModelLine;     // Label6: the model, with " [X:]" when chosen through a letter
  std::string BusTypeLine;   // Label5: "버스타입: " + BusType
  std::string FirmwareLine;  // Label7: "펌웨어: " + Revision
  std::string ElapsedLine;   // Label17: "진행시간:" and the time of the last statistics tick
  std::string BadCountLine;  // Label4: "배드카운트:" and the count
  // The drive's record.
  std::string Vendor;
  std::string SerialNumber;
  std::string DriveLetters;
  // The scan.
  std::string ScanStartText;
  std::string ScanEndText;
  std::int64_t StartSector = 0;
  std::int64_t EndSector = 0;
  std::int64_t SectorCount = 0;
  std::int64_t BytesScanned = 0;
  BadLogRef BadLog;
  ScanEnding Ending = ScanEnding::Completed;
};

// Calls fn(line, fromBadLog) for each line of the report in order (UTF-8, without line
// ends); fromBadLog marks the lines of the bad-sector list, made from BadLog one at a time.
// A scan that did not complete reports the sectors actually read, tagged with why it ended
// ("[사용자정지]" for the user's stop).
void ForEachReportLine(const ReportInputs& inputs, const std::function<void(std::string_view, bool)>& fn);

// Every line of the report (for short reports and tests).
[[nodiscard]] std::vector<std::string> BuildReportLines(const ReportInputs& inputs);

struct ReportWriteResult {
  bool Ok = false;
  std::string Error;  // one line for the user when not Ok
};

// Writes the lines in CP949 with CR LF to `fileName`, which must be a regular file, a new
// one, or a symbolic link to either (scan_report_target.h): the file is made complete
// beside the target and then put in its place, so a failed write leaves the old one whole.
[[nodiscard]] ReportWriteResult WriteReportFile(const std::string& fileName, const std::vector<std::string>& lines);

// Builds the report and writes it, streaming the bad-sector list from BadLog so that a disk
// with millions of bad sectors costs no memory per line. `reportLines` (the scan state's
// ReportLines) receives every other line of the report; the list itself stays in BadLog.
// Opening the file in a text editor (Machine::ShellOpen) is the caller's, after a
// successful write.
[[nodiscard]] ReportWriteResult WriteScanReport(const std::string& fileName, const ReportInputs& inputs,
                                                std::vector<std::string>& reportLines);

// Whether a report can be written to `fileName` (a file it may replace or make, and the
// CP949 converter), so a long scan is not run for a report that cannot be saved. Leaves
// nothing behind.
[[nodiscard]] ReportWriteResult CheckReportWritable(const std::string& fileName);

// The question after a scan (a Yes/No warning box), by how the scan ended.
[[nodiscard]] std::string ReportQuestion(ScanEnding ending);
// Whether a report is offered at all (not for a request that was refused outright).
[[nodiscard]] bool ReportOffered(ScanEnding ending);

// Save dialog of the report.
inline constexpr const char* ReportDefaultExtension = "txt";
inline constexpr const char* ReportFilter = "Text file(*.txt)|*.txt|All files(*.*)|*.*";

}  // namespace scan
