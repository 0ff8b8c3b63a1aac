// Two links whose task handlers call into each other at the same moment: each
// link's handler, inside its own tkArrived, opens a task on the other link.
// A link that held its task list's lock while it told its handlers would wait
// for the other link's lock while holding its own, and neither would go on.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "tests/transport/TransportHarness.h"

namespace tarnix::test {
namespace {

// Lets both handlers in together: each waits until the other has arrived.
class TMeeting {
 public:
  bool ArriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    met_.notify_all();
    return met_.wait_for(lock, kDeadline, [this] { return arrived_ >= 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  int arrived_ = 0;
};

TEST(CrossLink, HandlersOpeningTasksOnEachOtherAtOnceBothGoOn) {
  // The tasks' data outlives the links that may still be sending it.
  TMemoryStream replyA(PatternBytes(16, 1));
  TMemoryStream replyB(PatternBytes(16, 2));
  TMemoryStream callA(PatternBytes(8, 3));
  TMemoryStream callB(PatternBytes(8, 4));
  TConnectedPair first;
  TConnectedPair second;
  ASSERT_TRUE(first.Connect());
  ASSERT_TRUE(second.Connect());
  const std::shared_ptr<TTranserThread> linkA = first.outgoing;
  const std::shared_ptr<TTranserThread> linkB = second.outgoing;

  TMeeting meeting;
  std::mutex callsMutex;
  std::vector<std::future<int64_t>> calls;  // outlive the handlers: a blocked call ends later
  std::atomic<int> opened{0};
  std::atomic<int> stuck{0};
  // Inside its own tkArrived, each link's handler opens a task on the other
  // link once both handlers are inside theirs. The call runs on a helper so
  // that a blocked call ends at the deadline instead of hanging the test.
  auto crossOver = [&](TTranserThread& other, TStream* reply) {
    return [&, reply](TTranserThread&, TTranserTask& task, int code) {
      if (code != tkArrived || task.Name != "call") return;
      EXPECT_TRUE(meeting.ArriveAndWait());
      auto call = std::async(std::launch::async, [&other, reply] {
        return StartTask(other, "reply", reply, 0, {}, ptNormal, btAutoStream);
      });
      if (call.wait_for(kDeadline) != std::future_status::ready) {
        ++stuck;
        // Returning gives the lock back, so the helper finishes and the test ends.
        std::scoped_lock lock(callsMutex);
        calls.push_back(std::move(call));
        return;
      }
      if (call.get() != 0) ++opened;
    };
  };
  first.outgoingEvents.onTask = crossOver(*linkB, &replyB);
  second.outgoingEvents.onTask = crossOver(*linkA, &replyA);

  // Each link's peer opens a task that arrives on the link at about the same time.
  ASSERT_NE(StartTask(*first.Incoming(), "call", &callA, 0, {}, ptNormal, btAutoStream), 0);
  ASSERT_NE(StartTask(*second.Incoming(), "call", &callB, 0, {}, ptNormal, btAutoStream), 0);

  // Both replies reach the other link's peer.
  auto replyArrived = [](TRecorder& events) {
    return events.WaitUntil([&] {
      for (const TTaskEvent& e : events.TaskEvents()) {
        if (e.code == tkArrived && e.name == "reply") return true;
      }
      return false;
    });
  };
  EXPECT_TRUE(replyArrived(first.incomingEvents));
  EXPECT_TRUE(replyArrived(second.incomingEvents));
  EXPECT_EQ(stuck.load(), 0);
  EXPECT_EQ(opened.load(), 2);
}

}  // namespace
}  // namespace tarnix::test
