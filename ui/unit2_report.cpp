// TForm2: the report question after every scan, the report file and its opening in the
// desktop's text editor, and the picture of the whole window as JPEG or BMP.
#include <QImageWriter>
#include <QLabel>
#include <QSaveFile>

#include "scan/scan_report.h"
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

  const QImage picture = grab(rect()).toImage().convertToFormat(QImage::Format_RGB888);
  // Written beside the target and renamed over it, so a failed write leaves no broken file.
  QSaveFile file(SaveDialog1.FileName);
  QString error;
  if (file.open(QIODevice::WriteOnly)) {
    QImageWriter writer(&file, chosenKind->Format);
    if (chosenKind->Format == std::string_view("jpeg")) writer.setQuality(kJpegQuality);
    if (!writer.write(picture)) error = writer.errorString();
    else if (!file.commit()) error = file.errorString();
  } else {
    error = file.errorString();
  }
  if (!error.isEmpty()) {
    MessageService::Error(this, QString::fromUtf8("그림 파일을 저장할 수 없습니다.\n\n%1\n(%2)")
                                    .arg(SaveDialog1.FileName, error));
    return false;
  }
  return true;
}

void TForm2::SpeedButton1Click() { (void)ExportWindowImage("JPEG"); }
void TForm2::SpeedButton4Click() { (void)ExportWindowImage("BMP"); }

}  // namespace ui
