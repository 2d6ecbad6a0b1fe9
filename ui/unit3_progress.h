#pragma once
// How the search and file scan workers' observer calls reach the file scan window: each is
// posted to the user-interface thread and carried out there in the order issued.
#include <QLabel>
#include <QStatusBar>
#include <QTextEdit>

#include "ui/qt_text.h"
#include "ui/unit3.h"
#include "ui/widgets/cgauge.h"
#include "ui/widgets/jv_thread.h"
#include "ui/widgets/message_service.h"

namespace ui {

// The search worker's progress, carried to the overlay on the user-interface thread in order.
class TForm3::SearchProgress final : public search::SearchObserver {
 public:
  SearchProgress(TForm3& form, TJvThread& thread) : form_(form), thread_(thread) {}

  void GaugeRange(std::optional<std::uint64_t> maxKiB) override {
    thread_.Post([gauge = form_.CGauge2, maxKiB] {
      gauge->SetIndeterminate(!maxKiB);
      gauge->SetMaxValue(maxKiB ? static_cast<std::int64_t>(*maxKiB) : 0);
      gauge->SetProgress(0);
    });
  }
  void GaugePosition(std::uint64_t kib) override {
    thread_.Post([gauge = form_.CGauge2, kib] { gauge->SetProgress(static_cast<std::int64_t>(kib)); });
  }
  void FolderText(const std::string& path) override {
    thread_.Post([label = form_.Label12, text = U(path)] { label->setText(text); });
  }

 private:
  TForm3& form_;
  TJvThread& thread_;
};

// The scan worker's calls, carried to the window on the user-interface thread in order.
class TForm3::ScanProgress final : public search::FileScanObserver {
 public:
  ScanProgress(TForm3& form, TJvThread& thread) : form_(form), thread_(thread) {}

  void FileStarted(std::size_t, const std::string& path) override {
    thread_.Post([bar = form_.StatusBar1, text = U(path)] { bar->showMessage(text); });
  }
  void Progress(std::int64_t done, std::int64_t total) override {
    thread_.Post([gauge = form_.CGauge1, done, total] {
      gauge->SetMaxValue(total);
      gauge->SetProgress(done);
    });
  }
  void BadSectorFound(std::int64_t, std::size_t, const std::string&) override {}  // listed per file
  void FileFinished(const search::FileScanOutcome& outcome) override {
    thread_.Post([form = &form_, outcome] { form->ShowFileOutcome(outcome); });
  }
  void CountsChanged(const search::FileScanCounts& counts) override {
    thread_.Post([form = &form_, counts] { form->ShowCounts(counts); });
  }
  void Log(const std::string& line) override {
    thread_.Post([log = form_.RichEdit1, text = U(line)] { log->append(text); });
  }
  void Notify(search::FileScanEnding, const std::string& message) override {
    thread_.Post([form = &form_, text = U(message)] { MessageService::Warning(form, text); });
  }

 private:
  TForm3& form_;
  TJvThread& thread_;
};

}  // namespace ui
