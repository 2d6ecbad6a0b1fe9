#pragma once
// How the scan worker's observer calls reach the scan window: every call from the worker
// is queued and carried out on the window's user-interface thread in the order issued;
// the bad-block question waits for the user's answer. Calls made on the user-interface
// thread itself (the begin and finish steps, the statistics timer) are carried out at once.
//
// A fast scan issues tens of thousands of calls a second, so the queue is drained in
// batches, at most one batch a frame (kFrameMs) and in slices of a few milliseconds, so the
// window keeps answering and repaints once per batch rather than once per call; within a
// batch, a map refresh or a label text that a later call of the same batch replaces is
// skipped (nothing reaches the screen between them anyway).
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "scan/scan_observer.h"

class QTimer;

namespace ui {

// What the window does with each call, on its user-interface thread.
class ScanDisplay {
 public:
  virtual ~ScanDisplay() = default;
  virtual void ShowLabel(scan::ScanLabel label, const QString& text) = 0;
  virtual void PaintMapCell(int cell, std::uint32_t colour) = 0;
  virtual void RefreshMapPanel() = 0;
  virtual void SetGaugeMaximum(std::int64_t maximum) = 0;
  virtual void StepGaugeOnce() = 0;
  virtual void AppendLogLine(const QString& line) = 0;
  [[nodiscard]] virtual bool AskBadBlockQuestion() = 0;
  virtual void ShowAlertOption(bool on) = 0;
  virtual void ShowButtonCaption(const QString& caption) = 0;
  virtual void ShowNotice(const scan::ScanNotice& notice) = 0;
};

class QueuedScanObserver : public QObject, public scan::ScanObserver {
  Q_OBJECT
 public:
  // `display` lives on the thread of `this`.
  explicit QueuedScanObserver(ScanDisplay& display, QObject* parent = nullptr);
  ~QueuedScanObserver() override;

  void SetLabel(scan::ScanLabel label, const std::string& text) override;
  void PaintCell(int cell, std::uint32_t colour) override;
  void RefreshMap() override;
  void SetGaugeMax(std::int64_t maximum) override;
  void StepGauge() override;
  void AppendLog(const std::string& line) override;
  [[nodiscard]] bool AskContinueAfterBad() override;
  void SetAlertOption(bool on) override;
  void SetButtonCaption(const std::string& caption) override;
  void Notify(const scan::ScanNotice& notice) override;

  // User-interface thread: carries out everything queued so far, now. Does nothing when
  // called from inside a queued call (a dialog it shows); see Busy().
  void Flush();
  // A queued call is being carried out (it may be showing a dialog).
  [[nodiscard]] bool Busy() const { return draining_; }
  // Runs each time a drain has carried out everything queued (user-interface thread).
  std::function<void()> OnDrained;
  // Answers a waiting question with Cancel and drops every later call (window closing).
  void Shutdown();

  // Longest time one slice kept the user-interface thread, in milliseconds (bench figure).
  [[nodiscard]] std::int64_t LongestSliceMs() const { return longestSliceMs_; }

  static constexpr int kSliceMs = 8;
  static constexpr int kFrameMs = 16;

 private:
  enum class Kind : std::uint8_t { Label, Paint, Refresh, GaugeMax, GaugeStep, Log, Question, Alert, Caption, Notice };
  struct Event {
    Kind kind = Kind::Refresh;
    scan::ScanLabel label = scan::ScanLabel::BlockSize;
    int cell = 0;
    std::uint32_t colour = 0;
    std::int64_t number = 0;
    std::string text;
    std::shared_ptr<scan::ScanNotice> notice;
    std::shared_ptr<std::promise<bool>> answer;
  };
  static constexpr std::size_t kLabels = 8;

  [[nodiscard]] bool OnUiThread() const;
  // Queues from the worker, or carries out at once on the user-interface thread.
  void Issue(Event event);
  void Apply(const Event& event);
  void Drain(bool sliced);
  // The posted call: drains now, or once a frame has passed since the last drain.
  void DrainSoon();
  void PostDrainLocked();
  void Count(const Event& event, int delta);

  ScanDisplay& display_;
  std::mutex mutex_;
  std::deque<Event> queue_;  // filled by the worker
  bool posted_ = false;      // a drain is posted and has not started yet
  bool closed_ = false;
  // User-interface thread only.
  std::deque<Event> batch_;  // taken from queue_, being carried out
  int refreshesInBatch_ = 0;
  std::array<int, kLabels> labelsInBatch_{};
  bool draining_ = false;
  std::int64_t longestSliceMs_ = 0;
  QElapsedTimer sinceDrain_;
  QTimer* frameTimer_ = nullptr;
};

}  // namespace ui
