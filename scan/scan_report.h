#pragma once
// The scan report: a text file in code page 949 with CR LF after every line, naming the
// drive, the range, the times, the totals and every bad sector found.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scan/scan_observer.h"

namespace scan {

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
  std::span<const std::string> BadLog;
  ScanEnding Ending = ScanEnding::Completed;
};

// The report's lines (UTF-8, without line ends). A scan that did not complete reports the
// sectors actually read, tagged with why it ended ("[사용자정지]" for the user's stop).
[[nodiscard]] std::vector<std::string> BuildReportLines(const ReportInputs& inputs);

struct ReportWriteResult {
  bool Ok = false;
  std::string Error;  // one line for the user when not Ok
};

// Writes the lines in CP949 with CR LF: into a temporary file beside `fileName`, then renamed
// over it, so a failed write leaves no half-written report behind.
[[nodiscard]] ReportWriteResult WriteReportFile(const std::string& fileName, const std::vector<std::string>& lines);

// Builds the report into `reportLines` (the scan state's ReportLines) and writes it. Opening
// it in a text editor (Machine::ShellOpen) is the caller's, after a successful write.
[[nodiscard]] ReportWriteResult WriteScanReport(const std::string& fileName, const ReportInputs& inputs,
                                                std::vector<std::string>& reportLines);

// Whether a report file can be made at `fileName` (its folder exists and takes new files),
// so a long scan is not run for a report that cannot be saved. Leaves nothing behind.
[[nodiscard]] ReportWriteResult CheckReportWritable(const std::string& fileName);

// The question after a scan (a Yes/No warning box), by how the scan ended.
[[nodiscard]] std::string ReportQuestion(ScanEnding ending);
// Whether a report is offered at all (not for a request that was refused outright).
[[nodiscard]] bool ReportOffered(ScanEnding ending);

// Save dialog of the report.
inline constexpr const char* ReportDefaultExtension = "txt";
inline constexpr const char* ReportFilter = "Text file(*.txt)|*.txt|All files(*.*)|*.*";

}  // namespace scan
