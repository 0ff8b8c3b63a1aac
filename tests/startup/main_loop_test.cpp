// The main-thread glue: posted calls and periodic callbacks, and the
// shutdown signals turned into a readable pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "app/startup/MainLoop.h"
#include "app/startup/ShutdownSignals.h"

namespace tarnix::test {
namespace {

TEST(MainLoopTest, PostedCallsRunOnTheMainThreadInPostingOrder) {
  TMainLoop loop;
  std::vector<int> order;
  std::vector<bool> onMain;
  // Each thread is joined before the next one starts, so the posts arrive strictly as 0, 1, 2 and
  // the expected order does not depend on scheduling.
  for (int i = 0; i < 3; ++i) {
    std::thread([&, i] {
      EXPECT_FALSE(loop.IsMainThread());
      loop.Post([&, i] {
        order.push_back(i);
        onMain.push_back(loop.IsMainThread());
      });
    }).join();
  }
  // Posting only queues the call; nothing runs until the main thread drains the queue.
  EXPECT_TRUE(order.empty());
  loop.RunOnce();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
}

TEST(MainLoopTest, AThrowingCallIsReportedAndTheOthersStillRun) {
  TMainLoop loop;
  std::vector<std::string> errors;
  // onError receives the exception's class name and its message separately; the test joins them to
  // check both at once.
  loop.onError = [&](const std::string& cls, const std::string& message) {
    errors.push_back(cls + ": " + message);
  };
  int ran = 0;
  // The first call throws, yet the second call in the same pass still runs and ran reaches 1.
  loop.Post([] { throw std::runtime_error("bad call"); });
  loop.Post([&] { ++ran; });
  loop.RunOnce();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(errors, (std::vector<std::string>{"std::runtime_error: bad call"}));
}

TEST(MainLoopTest, CallsPostedWhileRunningWaitForTheNextPassAndNestedPassesDoNothing) {
  TMainLoop loop;
  int outer = 0;
  int inner = 0;
  loop.Post([&] {
    ++outer;
    // This call is posted while a pass is running, so that pass leaves it queued. The nested
    // RunOnce returns without running it, which is why inner is still 0 after the first pass.
    loop.Post([&] { ++inner; });
    loop.RunOnce();  // nested: ignored
  });
  loop.RunOnce();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 0);
  loop.RunOnce();
  EXPECT_EQ(inner, 1);
}

TEST(MainLoopTest, APostWakesTheLoopAndRunPostedLeavesTheTimersForTheirTick) {
  TMainLoop loop;
  std::atomic<int> wakes{0};
  // The counter is atomic because the wake callback is called on the posting thread, not on the
  // main thread.
  loop.SetWake([&] { ++wakes; });
  int ticks = 0;
  loop.AddTimer([&] { ++ticks; });
  std::vector<int> order;
  std::thread([&] {
    loop.Post([&] { order.push_back(1); });
    loop.Post([&] { order.push_back(2); });
  }).join();
  EXPECT_EQ(wakes, 1) << "the first post of a batch wakes the loop";
  loop.RunPosted();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // RunPosted drains only the posted calls, so the timer has not ticked yet.
  EXPECT_EQ(ticks, 0);

  // A nested RunPosted does nothing; the call waits for the next pass.
  loop.Post([&] {
    order.push_back(3);
    loop.Post([&] { order.push_back(4); });
    loop.RunPosted();
  });
  // A post made while the queue is empty starts a new batch and wakes the loop again: 1 becomes 2.
  EXPECT_EQ(wakes, 2);
  loop.RunPosted();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(wakes, 3) << "a call posted by a running call wakes the loop again";
  // RunOnce runs both the queued call 4 and the timers, so ticks becomes 1 here.
  loop.RunOnce();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ticks, 1);

  // An empty callback turns waking off, so the next post leaves the count at 3.
  loop.SetWake({});
  loop.Post([] {});
  EXPECT_EQ(wakes, 3);
}

TEST(MainLoopTest, TimersRunEveryPassUntilRemoved) {
  TMainLoop loop;
  int a = 0;
  int b = 0;
  // idB is declared before AddTimer, so the lambda captures it by reference and reads the id that
  // has been assigned by the time it runs.
  int idB = 0;
  loop.AddTimer([&] { ++a; });
  idB = loop.AddTimer([&] {
    ++b;
    loop.RemoveTimer(idB);  // a timer may remove itself
  });
  loop.RunOnce();
  loop.RunOnce();
  // Timer a ran on both passes, while b removed itself during the first pass and ran only once.
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

TEST(ShutdownSignalsTest, EachSignalBecomesAReadablePipe) {
  TShutdownSignals signals;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(raise(sig), 0);
    pollfd pfd{signals.ReadFd(), POLLIN, 0};
    // Poll waits up to 10 seconds for the pipe to become readable; a result of 1 means the signal
    // reached the read end.
    ASSERT_EQ(poll(&pfd, 1, 10000), 1) << sig;
    // TakeSignals hands over the pending signals once; a second call right after returns an empty
    // list.
    EXPECT_EQ(signals.TakeSignals(), std::vector<int>{sig});
    EXPECT_TRUE(signals.TakeSignals().empty());
  }
}

TEST(ShutdownSignalsTest, PreviousHandlersComeBack) {
  struct sigaction before {};
  // Passing a null new action only reads the current SIGHUP handler, so the comparison afterwards
  // shows that the destructor put it back.
  sigaction(SIGHUP, nullptr, &before);
  { TShutdownSignals signals; }
  struct sigaction after {};
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace tarnix::test
