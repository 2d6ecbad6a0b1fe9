// The file search of the file scan window: the "검사" button, the folder choice, and the
// search on its worker thread with the progress overlay.
#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include "ui/qt_text.h"
#include "ui/unit3.h"
#include "ui/unit3_progress.h"
#include "ui/unit3_texts.h"
#include "ui/widgets/animate.h"
#include "ui/widgets/cgauge.h"
#include "ui/widgets/jv_thread.h"
#include "ui/widgets/message_service.h"

namespace ui {

void TForm3::SpeedButton4Click() {
  // Second click while a search runs: the stop request. The worker ends at its next entry
  // and its finish step shows what it found.
  if (SpeedButton4->text() != U(texts::kSearch)) {
    engine_.StopSearch = true;
    EndSearchDisplay();
    return;
  }
  // A stopped search that has not yet ended, or a file scan reading the lists.
  if (Searching() || FileScanRunning()) return;
  if (letter_ == 0) {
    MessageService::Warning(this, U(texts::kNoVolume));
    return;
  }
  const bool filtered = CheckBox1->isChecked();
  if (filtered && !Chk_FileName->isChecked() && !Chk_FileExt->isChecked() && !Chk_FileSize->isChecked() &&
      !Chk_FileAttr->isChecked() && !Chk_FileDate->isChecked() && !Chk_FilePath->isChecked()) {
    MessageService::Warning(this, U(texts::kNoFilter));
    return;
  }

  ShowOverlay(true);
  SpeedButton4->setText(U(texts::kStop));
  SpeedButton4->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  const std::string root = std::string(1, letter_) + ":\\";
  CGauge1->SetIndeterminate(false);
  CGauge1->SetProgress(0);
  CGauge2->SetIndeterminate(false);
  CGauge2->SetProgress(0);
  Label12->clear();
  ListView1->clear();
  badRows_ = 0;
  RichEdit1->clear();
  // The last file scan's figures do not belong to the files this search finds.
  Label13->setText(U(texts::kCheckedCaption));
  Label14->setText(U(texts::kWithBadCaption));
  Label9->setText("0");
  engine_.StopSearch = false;
  // The filters get the record itself; without "검색사용" no file is marked.
  engine_.Filters = filtered ? std::optional(FilterSettings()) : std::nullopt;

  switch (MessageService::YesNoCancel(this, U(filtered ? texts::kAskFiltered : texts::kAskAllFiles))) {
    case MessageAnswer::Yes:
      StartSearch(root);
      return;
    case MessageAnswer::No:
      if (const auto folder = ChooseFolder()) {
        StartSearch(*folder + "\\");
        return;
      }
      break;
    default:
      break;
  }
  EndSearchDisplay();
}

std::optional<std::string> TForm3::ChooseFolder() {
  FolderBrowser.Root = std::string(1, letter_) + ":\\";
  for (;;) {
    const auto folder = FolderBrowser.Execute(this, machine_);
    if (!folder) return std::nullopt;
    if (folder->size() != 3) return folder;
    MessageService::Warning(this, U(texts::kRootChosen));
  }
}

void TForm3::StartSearch(const std::string& startDir) {
  searchStart_ = startDir;
  searchProgress_ = std::make_unique<SearchProgress>(*this, *searchThread_);
  SpeedButton1->setEnabled(false);
  Animate1->SetActive(true);
  searchThread_->OnExecute = [this] {
    searchOutcome_ = engine_.SearchFiles(machine_, searchStart_, "*.*", true, *searchProgress_);
  };
  searchThread_->OnFinishAll = [this] { SearchFinished(); };
  if (!searchThread_->Execute()) EndSearchDisplay();
}

void TForm3::SearchFinished() {
  // Counted as the search was asked: all files, or those the filters kept.
  std::size_t count = engine_.AllFiles.size();
  if (engine_.Filters) {
    engine_.FillSelectedFiles();
    count = engine_.SelectedFiles.size();
  }
  // Entries the walk could not examine are counted beside the files: the list is incomplete.
  QString text = QString::number(count);
  QString unreadable;
  if (!engine_.Unreadable.empty()) {
    text += QString::fromUtf8(" (읽지 못한 항목 %1)").arg(engine_.Unreadable.size());
    constexpr std::size_t kShown = 20;
    for (std::size_t i = 0; i < engine_.Unreadable.size() && i < kShown; ++i)
      unreadable += QString::fromStdString(engine_.Unreadable[i].Path) +
                    QString::fromUtf8(" (오류 %1)\n").arg(engine_.Unreadable[i].Error);
  }
  Label7->setText(text);
  Label7->setToolTip(unreadable.trimmed());
  EndSearchDisplay();
  SpeedButton1->setEnabled(true);
  CloseWhenIdle();
}

void TForm3::EndSearchDisplay() {
  Animate1->SetActive(false);
  CGauge2->SetIndeterminate(false);
  ShowOverlay(false);
  SpeedButton4->setText(U(texts::kSearch));
  SpeedButton4->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
}

}  // namespace ui
