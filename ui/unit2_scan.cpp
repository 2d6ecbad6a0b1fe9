// TForm2: the scan itself. The start/stop button, the begin and finish steps around the
// worker, the two timers, and what the worker's observer calls do to the controls.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <chrono>

#include "scan/scan_statistics.h"

#include "ui/qt_text.h"
#include "ui/unit2.h"
#include "ui/unit2_map.h"
#include "ui/widgets/cgauge.h"
#include "ui/widgets/fitting_text.h"
#include "ui/widgets/jv_thread.h"
#include "ui/widgets/message_service.h"

namespace ui {

namespace {
// A stop not taken this long after the press is waiting for a read that has not returned.
constexpr int kStopAcknowledgeMs = 250;
constexpr const char* kWaitingForReadText = "현재 읽기에 대한 드라이브 응답을 기다리는 중…";
// The log shows the latest bad sectors; the report lists every one (BadLog keeps them all).
constexpr int kLogLinesShown = 10000;
}  // namespace

void TForm2::SpeedButton3Click() {
  if (SpeedButton3->text() == QString::fromUtf8(scan::CaptionStart) && !scanning_ && !JvThread1->Running()) {
    if (!scanPrepared_) return;
    State.StopRequested = false;
    (void)JvThread1->Execute();
    return;
  }
  State.StopRequested = true;
  // The worker stops once the drive answers its current read; a failing drive can take many
  // seconds. Say so at once, so the stop button does not look dead.
  QTimer::singleShot(kStopAcknowledgeMs, this, [this] {
    const QString waiting = QString::fromUtf8(kWaitingForReadText);
    if (!scanning_ || !JvThread1->Running()) return;
    if (RichEdit1->document()->lastBlock().text() != waiting) AppendLogLine(waiting);
  });
}

void TForm2::JvThread1Begin() {
  scanning_ = true;
  panel2Hint_.clear();
  HideBlockHint();
  scan::BeginScan(State, *observer_);
  // The previous scan's times and speed must not stand for this one until its first tick.
  ShowFitting(Label17, U("진행시간:"));
  ShowFitting(Label18, U("초당진행속도:"));
  ShowFitting(Label19, U("남은시간:"));
  Panel2->MakeSurface();
  RichEdit1->clear();
  RichEdit1->setMaximumBlockCount(kLogLinesShown);
  JvThreadTimer1->start();
  JvTTimer2->stop();
}

void TForm2::JvThread1Execute() {
  // Above normal where the system lets a process raise its threads.
  QThread::currentThread()->setPriority(QThread::HighPriority);
  const scan::ScanRequest request{request_.StartSector, request_.EndSector, request_.SectorCount,
                                  request_.DiskLastSector, request_.SelectedPath};
  (void)scan::RunSurfaceScan(machine_, request, State, *observer_);
}

void TForm2::JvThread1FinishAll() {
  if (observer_->Busy()) {
    // A queued call is showing a dialog; finish once it and the rest have been carried out.
    finishPending_ = true;
    return;
  }
  finishPending_ = false;
  observer_->Flush();  // everything the worker issued comes before the finish step
  JvThreadTimer1->stop();
  JvTTimer2->start();
  // The last figures are the scan's own, not those of the tick before it ended; a completed
  // scan has nothing left.
  scan::StatisticsTick(State, *observer_, std::chrono::system_clock::now());
  if (!State.Stopped()) ShowFitting(Label19, U("남은시간:00:00:00"));
  scan::FinishScan(State, *observer_);
  scanning_ = false;
  AskForReport();
}

void TForm2::JvThreadTimer1Timer() {
  if (!scanning_) return;
  scan::StatisticsTick(State, *observer_, std::chrono::system_clock::now());
}

void TForm2::JvTTimer2Timer() { Panel2->Refresh(); }

void TForm2::ShowLabel(scan::ScanLabel label, const QString& text) {
  QLabel* target = nullptr;
  switch (label) {
    case scan::ScanLabel::BlockSize: target = Label1; break;
    case scan::ScanLabel::PositionSectors: target = Label3; break;
    case scan::ScanLabel::BadCount: target = Label4; break;
    case scan::ScanLabel::ScanSectors: target = Label8; break;
    case scan::ScanLabel::PositionBytes: target = Label15; break;
    case scan::ScanLabel::Elapsed: target = Label17; break;
    case scan::ScanLabel::Speed: target = Label18; break;
    case scan::ScanLabel::Remaining: target = Label19; break;
  }
  if (target) ShowFitting(target, text);
}

void TForm2::PaintMapCell(int cell, std::uint32_t colour) { Panel2->PaintCell(cell, colour); }

void TForm2::RefreshMapPanel() { Panel2->Refresh(); }

void TForm2::SetGaugeMaximum(std::int64_t maximum) {
  CGauge1->SetProgress(0);
  CGauge1->SetMaxValue(maximum);
}

void TForm2::StepGaugeOnce() { CGauge1->AddProgress(1); }

void TForm2::AppendLogLine(const QString& line) {
  RichEdit1->appendPlainText(line);
  RichEdit1->verticalScrollBar()->setValue(RichEdit1->verticalScrollBar()->maximum());
}

bool TForm2::AskBadBlockQuestion() {
  QApplication::beep();  // the alert tune, where the machine has no tone generator of its own
  return MessageService::OkCancel(this, QString::fromUtf8(scan::BadBlockQuestion),
                                  QString::fromUtf8(scan::BadBlockQuestionTitle));
}

void TForm2::ShowAlertOption(bool on) { CheckBox1->setChecked(on); }

void TForm2::ShowButtonCaption(const QString& caption) { SpeedButton3->setText(caption); }

void TForm2::ShowNotice(const scan::ScanNotice& notice) {
  MessageService::Error(this, QString::fromStdString(notice.Message));
}

}  // namespace ui
