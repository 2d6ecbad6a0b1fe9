/*
 * Runs a step on a std::thread and brings its results back as queued calls to the thread this
 * object lives in, which therefore needs an event loop. The worker queues Finish as its last act,
 * behind the steps it posted. For Synchronize, worker, queued step and destructor meet in a shared
 * Rendezvous.
 */
#include "ui/widgets/jv_thread.h"

#include <QThread>
#include <condition_variable>
#include <utility>

namespace ui {

TJvThread::TJvThread(QObject* parent) : QObject(parent) {}

struct TJvThread::Rendezvous {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool abandoned = false;  // the worker stopped waiting; the step must not run
};

TJvThread::~TJvThread() {
  // Set before the lock: a later Synchronize sees it and gives up, and one already waiting is
  // woken below. Notifying under the meeting's mutex keeps the wake-up from falling between the
  // worker's check and its sleep.
  closing_ = true;
  {
    std::lock_guard lock(syncMutex_);
    if (waiting_) {
      std::lock_guard inner(waiting_->mutex);
      waiting_->changed.notify_all();
    }
  }
  if (worker_.joinable()) worker_.join();
}

bool TJvThread::Execute() {
  if (running_.load()) return false;
  if (worker_.joinable()) worker_.join();  // a finished worker whose finish step is still queued
  // Set before OnBegin, so an Execute() from inside the begin step is refused.
  running_ = true;
  if (OnBegin) OnBegin();
  worker_ = std::thread([this] {
    if (OnExecute) OnExecute();
    QMetaObject::invokeMethod(this, [this] { Finish(); }, Qt::QueuedConnection);
  });
  return true;
}

void TJvThread::Finish() {
  if (worker_.joinable()) worker_.join();
  // Cleared before OnFinishAll, so that step can start the next worker.
  running_ = false;
  if (OnFinishAll) OnFinishAll();
}

void TJvThread::Post(std::function<void()> step) {
  if (QThread::currentThread() == thread()) {
    step();
    return;
  }
  QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

bool TJvThread::Synchronize(const std::function<void()>& step) {
  if (QThread::currentThread() == thread()) {
    step();
    return true;
  }
  auto meeting = std::make_shared<Rendezvous>();
  {
    std::lock_guard lock(syncMutex_);
    if (closing_) return false;
    waiting_ = meeting;
  }
  // The step is copied: a worker that stops waiting must not leave it dangling.
  QMetaObject::invokeMethod(
      this,
      [meeting, step] {
        {
          std::lock_guard lock(meeting->mutex);
          if (meeting->abandoned) return;
        }
        step();
        std::lock_guard lock(meeting->mutex);
        meeting->finished = true;
        meeting->changed.notify_all();
      },
      Qt::QueuedConnection);
  bool ran = false;
  {
    std::unique_lock lock(meeting->mutex);
    meeting->changed.wait(lock, [&] { return meeting->finished || closing_.load(); });
    // Read under the lock that also sets `abandoned`, so the step and the worker agree on whether
    // it ran.
    ran = meeting->finished;
    if (!ran) meeting->abandoned = true;
  }
  std::lock_guard lock(syncMutex_);
  waiting_.reset();
  return ran;
}

}  // namespace ui
