// A thread with a bound on its helper calls (the window's) never waits longer than the
// bound, behind another thread's long request or for its own slow answer, and the
// conversation stays in step afterwards.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <set>
#include <thread>

#include "platform/errors.h"
#include "platform/remote/helper_connection.h"

namespace {

using namespace platform;
using namespace platform::remote;

// A helper that answers request n (from 1) with n, holding the requests the test names
// until it releases them.
class SlowHelper {
 public:
  SlowHelper(UniqueFd end, std::set<int> held) : end_(std::move(end)), held_(std::move(held)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~SlowHelper() {
    Release();
    ::shutdown(end_.Get(), SHUT_RDWR);
    thread_.join();
  }
  void WaitReceived(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return received_ >= n; });
  }
  int Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }

 private:
  void Serve() {
    for (;;) {
      Message request;
      if (ReceiveMessage(end_.Get(), request, false) != ReceiveStatus::Ok) return;
      int n = 0;
      {
        std::unique_lock lock(mutex_);
        n = ++received_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return held_.count(n) == 0; });
      }
      PayloadWriter w;
      w.U32(static_cast<std::uint32_t>(n));
      if (!SendMessage(end_.Get(), ReplyTypeOf(static_cast<MessageType>(request.Type)), w.Bytes())) return;
    }
  }

  UniqueFd end_;
  std::set<int> held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int received_ = 0;
  std::thread thread_;
};

struct Bounded {
  explicit Bounded(std::chrono::milliseconds bound) { HelperConnection::BoundCallsOnThisThread(bound); }
  ~Bounded() { HelperConnection::BoundCallsOnThisThread(std::chrono::milliseconds{0}); }
};

std::uint32_t NumberOf(const std::optional<Message>& answer) {
  PayloadReader r(answer->Payload);
  std::uint32_t n = 0;
  EXPECT_TRUE(r.U32(n));
  return n;
}

struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  int fds[2] = {-1, -1};
};

TEST(HelperBound, AWindowCallBehindAWorkersLongRequestIsBusyNotFrozen) {
  Pair pair;
  HelperConnection connection{UniqueFd(pair.fds[0])};
  SlowHelper helper(UniqueFd(pair.fds[1]), {1});
  std::optional<Message> workerAnswer;
  std::thread worker([&] { workerAnswer = connection.Call(MessageType::Eject, PayloadWriter()); });
  helper.WaitReceived(1);  // the worker holds the connection
  {
    const Bounded window(std::chrono::milliseconds{50});
    EXPECT_FALSE(connection.Call(MessageType::LogicalDrives, PayloadWriter()));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
  }
  EXPECT_EQ(helper.Received(), 1);  // never sent
  helper.Release();
  worker.join();
  ASSERT_TRUE(workerAnswer);
  EXPECT_EQ(NumberOf(workerAnswer), 1u);
  const auto next = connection.Call(MessageType::LogicalDrives, PayloadWriter());
  ASSERT_TRUE(next);
  EXPECT_EQ(NumberOf(next), 2u);
}

TEST(HelperBound, AWindowCallsOwnSlowAnswerTimesOutAndIsDroppedLater) {
  Pair pair;
  HelperConnection connection{UniqueFd(pair.fds[0])};
  SlowHelper helper(UniqueFd(pair.fds[1]), {1});
  {
    const Bounded window(std::chrono::milliseconds{50});
    EXPECT_FALSE(connection.Call(MessageType::VolumeInformation, PayloadWriter()));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  }
  EXPECT_FALSE(connection.Broken());
  helper.Release();
  // The late answer to request 1 is read and dropped; this call gets its own.
  const auto next = connection.Call(MessageType::LogicalDrives, PayloadWriter());
  ASSERT_TRUE(next);
  EXPECT_EQ(NumberOf(next), 2u);
}

}  // namespace
