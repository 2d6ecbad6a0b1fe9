#include "scan/scan_report.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "scan/cp949.h"
#include "scan/text_format.h"

namespace scan {

namespace {

const std::string kRule61(61, '=');
const std::string kRule38(38, '=');

double InMB(std::int64_t sectors) { return static_cast<double>(sectors) * 512.0 / 1048576.0; }
double InGB(std::int64_t sectors) { return static_cast<double>(sectors) * 512.0 / 1073741824.0; }

// The tag after the range of a scan that did not complete.
const char* EndingTag(ScanEnding ending) {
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

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

ReportWriteResult Failure(const std::string& fileName, const std::string& reason) {
  return {false, Format("검사레포트를 저장할 수 없습니다: %s (%s)", fileName.c_str(), reason.c_str())};
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A new file beside `target` that did not exist before; empty path when none could be made.
std::filesystem::path CreateSibling(const std::filesystem::path& target, std::unique_ptr<std::FILE, FileCloser>& file,
                                    int& error) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = target;
    candidate.replace_filename("." + target.filename().string() + Format(".%08x.tmp", random()));
    file.reset(std::fopen(candidate.c_str(), "wbx"));  // x: fails rather than reuse a file
    if (file) return candidate;
    error = errno;
    if (error != EEXIST) break;
  }
  return {};
}

}  // namespace

std::vector<std::string> BuildReportLines(const ReportInputs& in) {
  std::vector<std::string> lines;
  auto add = [&](std::string line) { lines.push_back(std::move(line)); };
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
  add(Format(". 검사범위(시작섹터~종료섹터): %lld ~ %lld", ll(in.StartSector), ll(in.EndSector)));

  // A scan that completed reports its whole range; any other the sectors actually read.
  const bool completed = in.Ending == ScanEnding::Completed;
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
    for (const auto& line : in.BadLog) add(line);
  }
  add(kRule38);
  add(" ");
  add(" ");
  add(" TARVEX DRVPROBE ver2.0 검사레포트 완료.");
  add(" ");
  add(" 감사합니다. (TARVEX)");
  return lines;
}

ReportWriteResult WriteReportFile(const std::string& fileName, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) {
    bytes += Utf8ToCp949(line);
    bytes += "\r\n";
  }
  const std::filesystem::path target(fileName);
  if (target.filename().empty()) return Failure(fileName, "no file name");
  std::unique_ptr<std::FILE, FileCloser> file;
  int error = 0;
  const std::filesystem::path temporary = CreateSibling(target, file, error);
  if (!file) return Failure(fileName, Reason(error));

  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  if (!written) error = errno;
  if (std::fflush(file.get()) != 0 && written) {
    written = false;
    error = errno;
  }
  if (std::fclose(file.release()) != 0 && written) {
    written = false;
    error = errno;
  }
  std::error_code ignored;
  if (!written) {
    std::filesystem::remove(temporary, ignored);
    return Failure(fileName, Reason(error));
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, target, renamed);
  if (renamed) {
    std::filesystem::remove(temporary, ignored);
    return Failure(fileName, renamed.message());
  }
  return {true, {}};
}

ReportWriteResult WriteScanReport(const std::string& fileName, const ReportInputs& inputs,
                                  std::vector<std::string>& reportLines) {
  reportLines = BuildReportLines(inputs);
  return WriteReportFile(fileName, reportLines);
}

ReportWriteResult CheckReportWritable(const std::string& fileName) {
  const std::filesystem::path target(fileName);
  if (target.filename().empty()) return Failure(fileName, "no file name");
  std::error_code code;
  if (std::filesystem::is_directory(target, code)) return Failure(fileName, Reason(EISDIR));
  std::unique_ptr<std::FILE, FileCloser> file;
  int error = 0;
  const std::filesystem::path probe = CreateSibling(target, file, error);
  if (!file) return Failure(fileName, Reason(error));
  file.reset();
  std::filesystem::remove(probe, code);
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

bool ReportOffered(ScanEnding ending) { return ending != ScanEnding::Refused; }

}  // namespace scan
