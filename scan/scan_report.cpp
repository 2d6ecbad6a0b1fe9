/*
 * Produces the scan report as a stream of lines and writes it to a file. ForEachReportLine is the
 * one source of the report's text: BuildReportLines collects it, while WriteScanReport sends it to
 * the file and keeps part of it in memory. Both file writers go through WriteLines, which opens
 * the converter and lets a ReportEncoder convert and buffer each line. CheckReportWritable tests
 * the target and the converter without producing a report.
 */
#include "scan/scan_report.h"

#include <cerrno>
#include <cstdio>

#include "scan/cp949.h"
#include "scan/scan_report_target.h"
#include "scan/text_format.h"

namespace scan {

namespace {

const std::string kRule61(61, '=');
const std::string kRule38(38, '=');

// Converts to double before multiplying, which keeps the fraction: 1024 sectors are 0.5 MB.
double InMB(std::int64_t sectors) { return static_cast<double>(sectors) * 512.0 / 1048576.0; }
double InGB(std::int64_t sectors) { return static_cast<double>(sectors) * 512.0 / 1073741824.0; }

// The tag after the range of a scan that did not complete.
const char* EndingTag(ScanEnding ending) {
  // Each tag starts with a space because it is printed directly after the range's unit.
  switch (ending) {
    case ScanEnding::Completed: return "";
    case ScanEnding::StoppedByUser: return " [사용자정지]";
    case ScanEnding::DeviceGone: return " [장치연결끊김]";
    case ScanEnding::ReadError: return " [읽기오류정지]";
    case ScanEnding::OpenFailed: return " [장치열기실패]";
    case ScanEnding::Refused: return " [검사거부]";
  }
  return "";
}

ReportWriteResult Failure(const std::string& fileName, const std::string& reason) {
  return {false, Format("검사레포트를 저장할 수 없습니다: %s (%s)", fileName.c_str(), reason.c_str())};
}

constexpr const char* kNoConverter = "CP949 문자 변환기가 없습니다 (glibc의 gconv 모듈)";
constexpr std::size_t kFlushBytes = 1 << 16;

// Writes lines in CP949, each ended by CR LF, through one converter and one buffer.
class ReportEncoder {
 public:
  ReportEncoder(Cp949Converter& converter, std::FILE* file) : converter_(converter), file_(file) {
    // The buffer holds fewer than 65536 bytes before each line, so twice that spares a
    // reallocation unless a single line is about 64 KB long.
    buffer_.reserve(kFlushBytes * 2);
  }
  void Line(std::string_view utf8) {
    converter_.Append(utf8, buffer_);
    buffer_ += "\r\n";
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  // 0, or the errno of the first failed write.
  [[nodiscard]] int Finish() {
    // Writes the remainder below the flush threshold. The class has no destructor that does so, so
    // leaving out Finish would lose the report's tail.
    Flush();
    return error_;
  }

 private:
  void Flush() {
    // After the first failure nothing more is written, but the buffer is still cleared, so memory
    // stays bounded while the producer runs on. EIO stands in when errno is 0, so a failed write
    // never reads as success.
    if (error_ == 0 && !buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      error_ = errno != 0 ? errno : EIO;
    buffer_.clear();
  }
  Cp949Converter& converter_;
  std::FILE* file_;
  std::string buffer_;
  int error_ = 0;
};

ReportWriteResult WriteLines(const std::string& fileName,
                             const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
  // Opened before the target, so a missing converter fails without touching the file.
  auto converter = Cp949Converter::Open();
  if (!converter) return Failure(fileName, kNoConverter);
  const FileWriteResult written = WriteFileTarget(fileName, [&](std::FILE* file) {
    ReportEncoder encoder(*converter, file);
    produce([&](std::string_view line) { encoder.Line(line); });
    return encoder.Finish();
  });
  if (!written.Ok) return Failure(fileName, written.Reason);
  return {true, {}};
}

}  // namespace

// The flag passed to fn is true only for bad-sector lines. The views may point into temporaries,
// so fn must copy a text it wants to keep.
void ForEachReportLine(const ReportInputs& in, const std::function<void(std::string_view, bool)>& fn) {
  auto add = [&](const std::string& line) { fn(line, false); };
  const auto ll = [](std::int64_t v) { return static_cast<long long>(v); };

  add(kRule61);
  add(std::string(12, ' ') + "TARVEX DRVPROBE Ver 2.0 검사레포트" + std::string(15, ' '));
  add(kRule61);
  add(". 검사모델(드라이브) : " + in.ModelLine);
  add(". " + in.BusTypeLine);
  add(". " + in.FirmwareLine);
  add(". 제조사 : " + in.Vendor);
  add(". 시리얼넘버 : " + in.SerialNumber);
  add(". 로컬리스트 : " + in.DriveLetters);
  add(kRule61);
  add(". 검사시작(일자/시간): " + in.ScanStartText);
  add(". 검사종료(일자/시간): " + in.ScanEndText);
  add(". 검사" + in.ElapsedLine);
  add(".");
  // Prints the requested range whatever the ending; the MB and GB lines below shrink to what was
  // read.
  add(Format(". 검사범위(시작섹터~종료섹터): %lld ~ %lld", ll(in.StartSector), ll(in.EndSector)));

  // A scan that completed reports its whole range; any other the sectors actually read.
  const bool completed = in.Ending == ScanEnding::Completed;
  // For a scan stopped after 1048576 bytes from sector 2048, done is 2048 and end is 4096, printed
  // as 1.0MB ~ 2.0MB.
  const std::int64_t done = completed ? in.SectorCount : in.BytesScanned / 512;
  const std::int64_t end = completed ? in.EndSector : in.StartSector + done;
  const char* tag = EndingTag(in.Ending);
  add(Format(". 검사범위(시작(MB)~종료(MB)): %.1fMB ~ %.1fMB%s", InMB(in.StartSector), InMB(end), tag));
  add(Format(". 검사범위(시작(GB)~종료(GB)): %.1fGB ~ %.1fGB%s", InGB(in.StartSector), InGB(end), tag));
  add(".");
  add(".");
  add(Format(". 검사완료(검사된 전체섹터) : %lld", ll(done)));
  add(Format(". 검사완료(검사된 전체(MB)) : %.1fMB", InMB(done)));
  add(Format(". 검사완료(검사된 전체(GB)) : %.1fGB", InGB(done)));
  add(".");

  add(".");
  add(".");
  add(". " + in.BadCountLine);
  if (!in.BadLog.empty()) {
    add(kRule38);
    add("==>>>>> 검사된 배드섹터 리스트 <<<<<==");
    add(kRule38);
    // The log's mutex is held while fn runs, so fn must not call the log.
    in.BadLog.get()->ForEach([&](std::int64_t sector) { fn(BadSectorLog::LineOf(sector), true); });
  }
  add(kRule38);
  add(" ");
  add(" ");
  add(" TARVEX DRVPROBE ver2.0 검사레포트 완료.");
  add(" ");
  add(" 감사합니다. (TARVEX)");
}

std::vector<std::string> BuildReportLines(const ReportInputs& in) {
  std::vector<std::string> lines;
  ForEachReportLine(in, [&](std::string_view line, bool) { lines.emplace_back(line); });
  return lines;
}

ReportWriteResult WriteReportFile(const std::string& fileName, const std::vector<std::string>& lines) {
  return WriteLines(fileName, [&](const auto& line) {
    for (const auto& l : lines) line(l);
  });
}

ReportWriteResult WriteScanReport(const std::string& fileName, const ReportInputs& inputs,
                                  std::vector<std::string>& reportLines) {
  // Cleared first, so no lines of an earlier report remain when the write fails.
  reportLines.clear();
  return WriteLines(fileName, [&](const auto& line) {
    ForEachReportLine(inputs, [&](std::string_view text, bool fromBadLog) {
      // Bad-sector lines go only to the file; otherwise a disk with millions of them would fill
      // memory with strings.
      if (!fromBadLog) reportLines.emplace_back(text);
      line(text);
    });
  });
}

ReportWriteResult CheckReportWritable(const std::string& fileName) {
  // The target is checked first, so its reason is the one shown when the converter is missing too.
  const FileWriteResult target = CheckFileTarget(fileName);
  if (!target.Ok) return Failure(fileName, target.Reason);
  if (!Cp949Available()) return Failure(fileName, kNoConverter);
  return {true, {}};
}

std::string ReportQuestion(ScanEnding ending) {
  switch (ending) {
    case ScanEnding::Completed:
    case ScanEnding::OpenFailed:  // the failure was shown already; the question stays as after a full scan
      return "\n 검사가 모두끝났습니다! 검사레포트를 저장하시겠습니까?";
    case ScanEnding::StoppedByUser: return "\n 사용자요청으로 검사가 끝났습니다! 검사레포트를 저장하시겠습니까?";
    case ScanEnding::DeviceGone:
    case ScanEnding::ReadError:
    case ScanEnding::Refused: return "\n 장치 오류로 검사가 중단되었습니다! 검사레포트를 저장하시겠습니까?";
  }
  return {};
}

// An OpenFailed scan read nothing either, yet its report is still offered.
bool ReportOffered(ScanEnding ending) { return ending != ScanEnding::Refused; }

}  // namespace scan
