#pragma once
// The worker-thread component: one thread at a time. Execute() runs the begin step on the
// calling (user-interface) thread, then the execute step on a worker thread; when the
// worker returns, the finish-all step runs on the user-interface thread, after everything
// the worker posted. Workers never touch widgets: they Post() display changes, which run on
// the user-interface thread in the order posted, or Synchronize() to wait for an answer.
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ui {

class TJvThread : public QObject {
  Q_OBJECT
 public:
  explicit TJvThread(QObject* parent = nullptr);
  ~TJvThread() override;  // waits for a running worker

  std::function<void()> OnBegin;
  std::function<void()> OnExecute;
  std::function<void()> OnFinishAll;

  // Starts a worker; false (and nothing runs) while one is still running.
  [[nodiscard]] bool Execute();
  [[nodiscard]] bool Running() const { return running_.load(); }

  // From the worker: run on the user-interface thread, in order. Post returns at once;
  // Synchronize returns once the step ran, and returns false without running it when the
  // component is being destroyed meanwhile (so that a worker waiting for an answer never
  // holds up the destruction). From the user-interface thread both run at once.
  void Post(std::function<void()> step);
  bool Synchronize(const std::function<void()>& step);

 private:
  struct Rendezvous;
  void Finish();

  std::thread worker_;
  std::atomic<bool> running_{false};
  std::mutex syncMutex_;
  std::shared_ptr<Rendezvous> waiting_;  // the worker's Synchronize in progress
  std::atomic<bool> closing_{false};
};

}  // namespace ui
