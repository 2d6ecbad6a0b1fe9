/*
 * Carries a worker thread's calls over to the thread this object lives on and replays them against
 * display_. Issue applies a call directly on that thread; from elsewhere it appends an Event to
 * queue_ and posts one wake-up. DrainSoon spaces the drains, and Drain takes the whole queue as
 * batch_ and passes its events to Apply. queue_, posted_ and closed_ are guarded by mutex_, while
 * batch_ and its counters belong to the receiving thread, so Flush and Shutdown must be called
 * there.
 */
#include "ui/unit2_observer.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace ui {

QueuedScanObserver::QueuedScanObserver(ScanDisplay& display, QObject* parent)
    : QObject(parent), display_(display), frameTimer_(new QTimer(this)) {
  frameTimer_->setSingleShot(true);
  connect(frameTimer_, &QTimer::timeout, this, [this] { Drain(true); });
  sinceDrain_.start();
}

// A worker may still be waiting in AskContinueAfterBad; Shutdown answers it, since a promise
// destroyed unanswered would make get() throw.
QueuedScanObserver::~QueuedScanObserver() { Shutdown(); }

bool QueuedScanObserver::OnUiThread() const { return QThread::currentThread() == thread(); }

void QueuedScanObserver::SetLabel(scan::ScanLabel label, const std::string& text) {
  Event e;
  e.kind = Kind::Label;
  e.label = label;
  e.text = text;
  Issue(std::move(e));
}

void QueuedScanObserver::PaintCell(int cell, std::uint32_t colour) {
  Event e;
  e.kind = Kind::Paint;
  e.cell = cell;
  e.colour = colour;
  Issue(std::move(e));
}

// A default Event is a map refresh, so its kind need not be set.
void QueuedScanObserver::RefreshMap() { Issue(Event{}); }

void QueuedScanObserver::SetGaugeMax(std::int64_t maximum) {
  Event e;
  e.kind = Kind::GaugeMax;
  e.number = maximum;
  Issue(std::move(e));
}

void QueuedScanObserver::StepGauge() {
  Event e;
  e.kind = Kind::GaugeStep;
  Issue(std::move(e));
}

void QueuedScanObserver::AppendLog(const std::string& line) {
  Event e;
  e.kind = Kind::Log;
  e.text = line;
  Issue(std::move(e));
}

void QueuedScanObserver::SetAlertOption(bool on) {
  Event e;
  e.kind = Kind::Alert;
  e.number = on ? 1 : 0;
  Issue(std::move(e));
}

void QueuedScanObserver::SetButtonCaption(const std::string& caption) {
  Event e;
  e.kind = Kind::Caption;
  e.text = caption;
  Issue(std::move(e));
}

void QueuedScanObserver::Notify(const scan::ScanNotice& notice) {
  Event e;
  e.kind = Kind::Notice;
  e.notice = std::make_shared<scan::ScanNotice>(notice);
  Issue(std::move(e));
}

bool QueuedScanObserver::AskContinueAfterBad() {
  // Waiting here for a queued answer would block the very thread that has to give it.
  if (OnUiThread()) return display_.AskBadBlockQuestion();
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answer->get_future();
  {
    // The lock ends with this block: held during get(), it would keep Drain from ever reaching the
    // question.
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    Event e;
    e.kind = Kind::Question;
    e.answer = std::move(answer);
    queue_.push_back(std::move(e));
    PostDrainLocked();
  }
  // The worker and the scan's timing stand still until the user answers.
  return result.get();
}

void QueuedScanObserver::Issue(Event event) {
  // A direct call overtakes whatever is still queued; a caller that needs the order calls Flush
  // first, as TForm2::JvThread1FinishAll does.
  if (OnUiThread()) {
    Apply(event);
    return;
  }
  std::lock_guard lock(mutex_);
  if (closed_) return;
  queue_.push_back(std::move(event));
  PostDrainLocked();
}

void QueuedScanObserver::PostDrainLocked() {
  // The caller holds mutex_. However many events arrive before the next drain, they share one
  // wake-up.
  if (posted_) return;
  posted_ = true;
  QMetaObject::invokeMethod(this, [this] { DrainSoon(); }, Qt::QueuedConnection);
}

void QueuedScanObserver::DrainSoon() {
  const qint64 since = sinceDrain_.elapsed();
  if (since >= kFrameMs) {
    Drain(true);
    return;
  }
  // With the last drain 5 ms ago the timer runs for 11 ms. posted_ stays true meanwhile, so new
  // events post nothing more.
  if (!frameTimer_->isActive()) frameTimer_->start(static_cast<int>(kFrameMs - since));
}

void QueuedScanObserver::Count(const Event& event, int delta) {
  if (event.kind == Kind::Refresh) refreshesInBatch_ += delta;
  if (event.kind == Kind::Label) labelsInBatch_[static_cast<std::size_t>(event.label)] += delta;
}

void QueuedScanObserver::Apply(const Event& e) {
  switch (e.kind) {
    case Kind::Label: display_.ShowLabel(e.label, QString::fromStdString(e.text)); break;
    case Kind::Paint: display_.PaintMapCell(e.cell, e.colour); break;
    case Kind::Refresh: display_.RefreshMapPanel(); break;
    case Kind::GaugeMax: display_.SetGaugeMaximum(e.number); break;
    case Kind::GaugeStep: display_.StepGaugeOnce(); break;
    case Kind::Log: display_.AppendLogLine(QString::fromStdString(e.text)); break;
    case Kind::Question: {
      const bool ok = display_.AskBadBlockQuestion();
      if (e.answer) e.answer->set_value(ok);
      break;
    }
    case Kind::Alert: display_.ShowAlertOption(e.number != 0); break;
    case Kind::Caption: display_.ShowButtonCaption(QString::fromStdString(e.text)); break;
    case Kind::Notice:
      if (e.notice) display_.ShowNotice(*e.notice);
      break;
  }
}

void QueuedScanObserver::Flush() {
  frameTimer_->stop();
  Drain(false);
}

void QueuedScanObserver::Drain(bool sliced) {
  if (draining_) {
    // Called from inside a dialog that a queued call shows: the outer drain carries on
    // with the rest, in order, once the dialog has closed.
    std::lock_guard lock(mutex_);
    posted_ = false;
    return;
  }
  draining_ = true;
  QElapsedTimer slice;
  slice.start();
  bool more = false;
  for (;;) {
    if (batch_.empty()) {
      std::lock_guard lock(mutex_);
      posted_ = false;
      batch_.swap(queue_);
      refreshesInBatch_ = 0;
      labelsInBatch_.fill(0);
      for (const Event& e : batch_) Count(e, +1);
      if (batch_.empty()) break;
    }
    // The event leaves batch_ before it is carried out: a dialog may run Shutdown, which answers
    // the questions left in batch_, and this one must be answered only once.
    const Event e = std::move(batch_.front());
    batch_.pop_front();
    Count(e, -1);
    // A later refresh or text of the same label in this batch makes this one invisible.
    const bool replaced = (e.kind == Kind::Refresh && refreshesInBatch_ > 0) ||
                          (e.kind == Kind::Label && labelsInBatch_[static_cast<std::size_t>(e.label)] > 0);
    // The counters now cover only later events: of three refreshes the first two see 2 and 1 and
    // are skipped, the third sees 0 and runs.
    if (!replaced) Apply(e);
    if (sliced && slice.elapsed() >= kSliceMs) {
      std::lock_guard lock(mutex_);
      more = !batch_.empty() || !queue_.empty();
      if (more && !closed_) {
        // A slice that began with leftovers never passed the swap, so posted_ may still be true
        // and would suppress this post.
        posted_ = false;
        PostDrainLocked();
      }
      break;
    }
  }
  longestSliceMs_ = std::max<std::int64_t>(longestSliceMs_, slice.elapsed());
  sinceDrain_.restart();
  draining_ = false;
  // Comes after draining_ is lowered, so the callback finds Busy() false and may call Flush.
  if (!more && OnDrained) OnDrained();
}

void QueuedScanObserver::Shutdown() {
  std::lock_guard lock(mutex_);
  // Set under the same lock as the clearing, so no question can join the queue after the waiting
  // ones were answered.
  closed_ = true;
  for (auto* events : {&queue_, &batch_})
    for (Event& e : *events)
      if (e.answer) e.answer->set_value(false);
  queue_.clear();
  batch_.clear();
}

}  // namespace ui
