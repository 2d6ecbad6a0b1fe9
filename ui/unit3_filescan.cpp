// The file bad-sector scan of the file scan window: "파일검사시작" reads the sectors of the
// files found (or of those the filters kept) on a worker thread and lists the files that sit
// on bad sectors or could not be checked.
#include <QCheckBox>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include "ui/qt_text.h"
#include "ui/unit3.h"
#include "ui/unit3_progress.h"
#include "ui/unit3_texts.h"
#include "ui/widgets/cgauge.h"
#include "ui/widgets/jv_thread.h"
#include "ui/widgets/message_service.h"

namespace ui {

namespace {

// The result list names this many bad sectors of a file, then how many more there are.
constexpr std::size_t kListedSectors = 8;
// Log lines kept in the log box; older ones go first.
constexpr int kLogLines = 5000;

QString SectorsText(const std::vector<std::int64_t>& sectors) {
  QStringList shown;
  for (std::size_t i = 0; i < sectors.size() && i < kListedSectors; ++i) shown << QString::number(sectors[i]);
  QString text = shown.join(", ");
  if (sectors.size() > kListedSectors) text += U(" 외 %1개").arg(sectors.size() - kListedSectors);
  return text;
}

}  // namespace

void TForm3::SpeedButton1Click() {
  if (FileScanRunning()) {
    if (scanState_) scanState_->StopRequested = true;
    return;
  }
  if (Searching()) return;
  if (letter_ == 0) {
    MessageService::Warning(this, U(texts::kNoVolume));
    return;
  }
  // The files of the last search as its count showed them: all, or those the filters kept.
  const bool filtered = engine_.Filters.has_value();
  const auto& files = filtered ? engine_.SelectedFiles : engine_.AllFiles;
  if (files.empty()) {
    MessageService::Information(this, U(filtered && !engine_.AllFiles.empty() ? texts::kNoSelectedFiles
                                                                             : texts::kNoFilesYet));
    return;
  }
  scanPaths_.clear();
  scanIndexes_.clear();
  scanPaths_.reserve(files.size());
  scanIndexes_.reserve(files.size());
  for (const auto& file : files) {
    scanPaths_.push_back(search::ScanFileOf(file));
    scanIndexes_.push_back(file.Index);
  }
  StartFileScan();
}

void TForm3::StartFileScan() {
  scanState_ = std::make_unique<search::FileScanState>();
  scanProgress_ = std::make_unique<ScanProgress>(*this, *scanThread_);
  ListView1->clear();
  RichEdit1->clear();
  RichEdit1->document()->setMaximumBlockCount(kLogLines);
  CGauge1->SetMaxValue(100);
  CGauge1->SetProgress(0);
  ShowCounts({});
  SpeedButton1->setText(U(texts::kStop));
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  SpeedButton4->setEnabled(false);
  scanThread_->OnExecute = [this] {
    (void)search::RunListedFileScan(machine_, letter_, scanPaths_, *scanState_, *scanProgress_);
  };
  scanThread_->OnFinishAll = [this] { FileScanFinished(); };
  if (!scanThread_->Execute()) FileScanFinished();
}

void TForm3::FileScanFinished() {
  SpeedButton1->setText(U(texts::kFileScanStart));
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  SpeedButton4->setEnabled(true);
  StatusBar1->clearMessage();
  if (scanState_) ShowCounts(scanState_->Counts);
  CloseWhenIdle();
}

void TForm3::ShowFileOutcome(const search::FileScanOutcome& outcome) {
  // Clean files are not listed; a file that could not be checked is never shown as clean.
  const bool listed = outcome.Result == search::FileScanResult::HasBadSectors ||
                      outcome.Result == search::FileScanResult::NotChecked ||
                      (outcome.Result == search::FileScanResult::Stopped && !outcome.BadSectors.empty());
  if (!listed) return;
  const std::uint32_t index = outcome.Index < scanIndexes_.size() ? scanIndexes_[outcome.Index]
                                                                   : static_cast<std::uint32_t>(outcome.Index);
  auto* row = new QTreeWidgetItem(ListView1);
  row->setText(0, QString::number(index));
  row->setText(1, U(outcome.Path));
  row->setText(2, SectorsText(outcome.BadSectors));
  row->setText(3, U(search::ResultText(outcome.Result)));
  row->setToolTip(1, U(outcome.Path));
}

void TForm3::ShowCounts(const search::FileScanCounts& counts) {
  Label13->setText(U(texts::kCheckedCaption) + QString::number(counts.Checked));
  Label14->setText(U(texts::kWithBadCaption) + QString::number(counts.WithBadSectors));
  Label9->setText(QString::number(counts.Done));
}

}  // namespace ui
