// TForm2: the report question after every scan, the report file and its opening in the
// desktop's text editor, and the picture of the whole window as JPEG or BMP.
#include <QBuffer>
#include <QImageWriter>
#include <QLabel>

#include <cerrno>

#include "scan/scan_report.h"
#include "scan/scan_report_target.h"
#include "ui/unit2.h"
#include "ui/widgets/message_service.h"

namespace ui {
namespace {

struct ImageKind {
  const char* Kind;  // as ExportWindowImage takes it
  const char* Format;
  const char* DefaultExt;
  const char* Filter;
};
constexpr ImageKind kImageKinds[] = {
    {"JPEG", "jpeg", "jpg", "JPEG file(*.JPG)|*.jpg|All files(*.*)|*.*"},
    {"BMP", "bmp", "bmp", "BMP file(*.BMP)|*.bmp|All files(*.*)|*.*"},
};
constexpr int kJpegQuality = 90;

}  // namespace

void TForm2::AskForReport() {
  if (!scan::ReportOffered(State.Ending)) return;
  if (!MessageService::YesNo(this, QString::fromStdString(scan::ReportQuestion(State.Ending)))) return;
  SaveDialog1.DefaultExt = QString::fromUtf8(scan::ReportDefaultExtension);
  SaveDialog1.Filter = QString::fromUtf8(scan::ReportFilter);
  if (!SaveDialog1.Execute(this)) return;
  WriteScanReport(SaveDialog1.FileName);
}

scan::ReportInputs TForm2::CollectReportInputs() const {
  scan::ReportInputs in;
  in.ModelLine = Label6->text().toStdString();
  in.BusTypeLine = Label5->text().toStdString();
  in.FirmwareLine = Label7->text().toStdString();
  in.ElapsedLine = Label17->text().toStdString();
  in.BadCountLine = Label4->text().toStdString();
  in.Vendor = drive_.Vendor;
  in.SerialNumber = drive_.SerialNumber;
  in.DriveLetters = drive_.DriveLetters;
  in.ScanStartText = State.ScanStartText;
  in.ScanEndText = State.ScanEndText;
  in.StartSector = request_.StartSector;
  in.EndSector = request_.EndSector;
  in.SectorCount = request_.SectorCount;
  in.BytesScanned = State.BytesScanned.load();
  in.BadLog = State.BadLog;
  in.Ending = State.Ending;
  return in;
}

void TForm2::WriteScanReport(const QString& fileName) {
  const scan::ReportWriteResult written =
      scan::WriteScanReport(fileName.toStdString(), CollectReportInputs(), State.ReportLines);
  if (!written.Ok) {
    MessageService::Error(this, QString::fromStdString(written.Error));
    return;
  }
  // The desktop's text editor; whether it starts is not this window's to check.
  (void)machine_.ShellOpen(fileName.toStdString());
}

bool TForm2::ExportWindowImage(const QString& kind) {
  const ImageKind* chosenKind = nullptr;
  for (const ImageKind& k : kImageKinds)
    if (kind == QLatin1String(k.Kind)) chosenKind = &k;
  if (!chosenKind) return false;

  SaveDialog1.FileName.clear();
  SaveDialog1.DefaultExt = QString::fromLatin1(chosenKind->DefaultExt);
  SaveDialog1.Filter = QString::fromLatin1(chosenKind->Filter);
  const bool chosen = SaveDialog1.Execute(this);
  // Whatever the answer: the dialog must have vanished and the window repainted.
  PumpMessagesFor(kExportWaitMs);
  if (!chosen) return false;

  const QString fileName = SaveDialog1.FileName;
  auto refuse = [&](const QString& why) {
    MessageService::Error(this, QString::fromUtf8("그림 파일을 저장할 수 없습니다.\n\n%1\n(%2)").arg(fileName, why));
    return false;
  };
  // A device, FIFO or folder, or a link the kernel will not follow (another user's in a
  // sticky shared folder), is refused before anything is taken or written.
  const scan::FileWriteResult target = scan::CheckFileTarget(fileName.toStdString());
  if (!target.Ok) return refuse(QString::fromStdString(target.Reason));

  const QImage picture = grab(rect()).toImage().convertToFormat(QImage::Format_RGB888);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, chosenKind->Format);
  if (chosenKind->Format == std::string_view("jpeg")) writer.setQuality(kJpegQuality);
  if (!writer.write(picture)) return refuse(writer.errorString());
  const scan::FileWriteResult written = scan::WriteFileTarget(fileName.toStdString(), [&](std::FILE* file) {
    const auto size = static_cast<std::size_t>(encoded.size());
    return std::fwrite(encoded.constData(), 1, size, file) == size ? 0 : (errno != 0 ? errno : EIO);
  });
  if (!written.Ok) return refuse(QString::fromStdString(written.Reason));
  return true;
}

void TForm2::SpeedButton1Click() { (void)ExportWindowImage("JPEG"); }
void TForm2::SpeedButton4Click() { (void)ExportWindowImage("BMP"); }

}  // namespace ui
