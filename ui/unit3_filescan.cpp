// The file bad-sector scan of the file scan window: "파일검사시작" reads the sectors of the
// files found (or of those the filters kept) on a worker thread and lists the files that sit
// on bad sectors or could not be checked.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "ui/qt_text.h"
#include "ui/unit3.h"
#include "ui/unit3_scan_feed.h"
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
// How often the window takes in what the worker gathered, and for how long at most: small
// takes until the time is used, so the thread is back at its events within a frame or two,
// whatever the rate at which files end.
constexpr int kFeedMs = 100;
constexpr qint64 kFeedBudgetMs = 15;
constexpr std::size_t kRowsPerTake = 200;
constexpr std::size_t kLogLinesPerTake = 100;
// Rows of files that could not be checked are greyed, bad files stand out in red.
const QColor kNotCheckedText(128, 128, 128);
const QColor kBadText(192, 0, 0);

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
  scanFeed_ = std::make_unique<FileScanFeed>(static_cast<std::size_t>(kLogLines));
  ListView1->clear();
  badRows_ = 0;
  RichEdit1->clear();
  RichEdit1->document()->setMaximumBlockCount(kLogLines);
  CGauge1->SetMaxValue(100);
  CGauge1->SetProgress(0);
  ShowCounts({});
  SpeedButton1->setText(U(texts::kStop));
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  SpeedButton4->setEnabled(false);
  fileScanShown_ = true;
  scanWorkerDone_ = false;
  scanThread_->OnExecute = [this] {
    (void)search::RunListedFileScan(machine_, letter_, scanPaths_, *scanState_, *scanFeed_);
  };
  scanThread_->OnFinishAll = [this] { FileScanFinished(); };
  if (!feedTimer_) {
    feedTimer_ = new QTimer(this);
    feedTimer_->setInterval(kFeedMs);
    connect(feedTimer_, &QTimer::timeout, this, &TForm3::ShowFeed);
  }
  feedTimer_->start();
  if (!scanThread_->Execute()) FileScanFinished();
}

void TForm3::FileScanFinished() {
  scanWorkerDone_ = true;
  ShowFeed();
}

void TForm3::ShowFeed() {
  if (!scanFeed_ || showingFeed_) return;
  QElapsedTimer spent;
  spent.start();
  do {
    FileScanFeed::Batch batch = scanFeed_->Take(kRowsPerTake, kLogLinesPerTake);
    if (batch.CurrentFile) StatusBar1->showMessage(U(*batch.CurrentFile));
    if (batch.Progress) {
      CGauge1->SetMaxValue(batch.Progress->second);
      CGauge1->SetProgress(batch.Progress->first);
    }
    if (batch.Counts) ShowCounts(*batch.Counts);
    ShowFileOutcomes(batch.Listed);
    AppendLogLines(batch.LogLines);
    for (const std::string& notice : batch.Notices) {
      showingFeed_ = true;
      MessageService::Warning(this, U(notice));
      showingFeed_ = false;
    }
  } while (!scanFeed_->Empty() && spent.elapsed() < kFeedBudgetMs);
  if (scanWorkerDone_ && scanFeed_->Empty()) EndFileScanDisplay();
}

void TForm3::EndFileScanDisplay() {
  if (!fileScanShown_) return;
  fileScanShown_ = false;
  if (feedTimer_) feedTimer_->stop();
  SpeedButton1->setText(U(texts::kFileScanStart));
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  SpeedButton4->setEnabled(true);
  StatusBar1->clearMessage();
  if (scanState_) ShowCounts(scanState_->Counts);
  CloseWhenIdle();
}

void TForm3::ShowFileOutcomes(const std::vector<search::FileScanOutcome>& outcomes) {
  if (outcomes.empty()) return;
  // Files with bad sectors go above those that could not be checked, so the answer is on top
  // however many files could not be placed.
  QList<QTreeWidgetItem*> bad;
  QList<QTreeWidgetItem*> notChecked;
  for (const search::FileScanOutcome& outcome : outcomes) {
    const std::uint32_t index = outcome.Index < scanIndexes_.size() ? scanIndexes_[outcome.Index]
                                                                     : static_cast<std::uint32_t>(outcome.Index);
    auto* row = new QTreeWidgetItem;
    row->setText(0, QString::number(index));
    row->setText(1, U(outcome.Path));
    row->setText(2, SectorsText(outcome.BadSectors));
    row->setText(3, U(search::ResultText(outcome.Result)));
    row->setToolTip(1, U(outcome.Path));
    const bool hasBad = !outcome.BadSectors.empty() || outcome.Result == search::FileScanResult::HasBadSectors;
    for (int column = 0; column < ListView1->columnCount(); ++column)
      row->setForeground(column, hasBad ? kBadText : kNotCheckedText);
    (hasBad ? bad : notChecked).append(row);
  }
  ListView1->setUpdatesEnabled(false);
  if (!bad.isEmpty()) {
    ListView1->insertTopLevelItems(badRows_, bad);
    badRows_ += static_cast<int>(bad.size());
  }
  if (!notChecked.isEmpty()) ListView1->addTopLevelItems(notChecked);
  ListView1->setUpdatesEnabled(true);
}

void TForm3::AppendLogLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // One edit block for the whole take: the document lays out and trims once, not per line.
  QTextCursor cursor(RichEdit1->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (const std::string& line : lines) {
    if (!RichEdit1->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(U(line));
  }
  cursor.endEditBlock();
  RichEdit1->verticalScrollBar()->setValue(RichEdit1->verticalScrollBar()->maximum());
}

void TForm3::ShowCounts(const search::FileScanCounts& counts) {
  Label13->setText(U(texts::kCheckedCaption) + QString::number(counts.Checked) +
                   (counts.NotChecked > 0 ? U(texts::kNotCheckedCount).arg(counts.NotChecked) : QString()));
  Label14->setText(U(texts::kWithBadCaption) + QString::number(counts.WithBadSectors));
  Label9->setText(QString::number(counts.Done));
}

}  // namespace ui
