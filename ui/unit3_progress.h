#pragma once
// How the search worker's observer calls reach the file scan window: each is posted to the
// user-interface thread and carried out there in the order issued (the search reports a
// folder in 17, so this stays a trickle; the file scan gathers its reports, see
// unit3_scan_feed.h).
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

}  // namespace ui
