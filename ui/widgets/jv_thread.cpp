#include "ui/widgets/jv_thread.h"

#include <QThread>
#include <utility>

namespace ui {

TJvThread::TJvThread(QObject* parent) : QObject(parent) {}

TJvThread::~TJvThread() {
  if (worker_.joinable()) worker_.join();
}

bool TJvThread::Execute() {
  if (running_.load()) return false;
  if (worker_.joinable()) worker_.join();  // a finished worker whose finish step is still queued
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

void TJvThread::Synchronize(const std::function<void()>& step) {
  if (QThread::currentThread() == thread()) {
    step();
    return;
  }
  QMetaObject::invokeMethod(this, [&step] { step(); }, Qt::BlockingQueuedConnection);
}

}  // namespace ui
