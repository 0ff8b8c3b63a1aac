// THCSyncTimer: posting order across threads, the exception rule, the Busy
// guard, waking the loop on a post, and that every call's record is freed
// whether it ran, threw or was discarded.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/sync/SyncTimer.h"

namespace tarnix {
namespace {

// Counts how many copies of a captured payload are alive.
struct Payload {
  explicit Payload(int& alive) : alive_(alive) { ++alive_; }
  ~Payload() { --alive_; }
  int& alive_;
};

TEST(SyncTimer, CallsFromSeveralThreadsRunInPostingOrderOnTheDrainingThread) {
  THCSyncTimer timer;
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;
  // Three threads post one after another; the order of posting is the order of running.
  for (int i = 0; i < 3; ++i) {
    std::thread poster([&, i] {
      timer.Post([&, i] {
        ran.push_back("call " + std::to_string(i));
        threads.push_back(std::this_thread::get_id());
      });
    });
    poster.join();
  }
  EXPECT_EQ(timer.Pending(), 3u);
  timer.Drain();
  EXPECT_EQ(ran, (std::vector<std::string>{"call 0", "call 1", "call 2"}));
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(timer.Pending(), 0u);
}

TEST(SyncTimer, AThrowingCallEndsTheDrainAndTheRestRunAtTheNextTick) {
  THCSyncTimer timer;
  std::vector<int> ran;
  int alive = 0;
  timer.Post([&] { ran.push_back(1); });
  timer.Post([&, p = std::make_shared<Payload>(alive)] {
    ran.push_back(2);
    throw std::runtime_error("call failed");
  });
  timer.Post([&] { ran.push_back(3); });
  EXPECT_EQ(alive, 1);

  EXPECT_NO_THROW(timer.Drain());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(alive, 0) << "the record of the call that threw is freed";
  EXPECT_FALSE(timer.Busy());

  timer.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(SyncTimer, ANestedDrainDoesNothingAndCallsPostedDuringADrainRunInIt) {
  THCSyncTimer timer;
  std::vector<std::string> ran;
  timer.Post([&] {
    ran.push_back("outer");
    EXPECT_TRUE(timer.Busy());
    timer.Post([&] { ran.push_back("posted while draining"); });
    timer.Drain();  // a nested message loop: must not run anything
    ran.push_back("outer end");
  });
  timer.Post([&] { ran.push_back("second"); });
  timer.Drain();
  EXPECT_EQ(ran,
            (std::vector<std::string>{"outer", "outer end", "second", "posted while draining"}));
}

TEST(SyncTimer, ClearQueueAndDestructionDiscardWithoutRunning) {
  int alive = 0;
  bool ran = false;
  {
    THCSyncTimer timer;
    timer.Post([&ran, p = std::make_shared<Payload>(alive)] { ran = true; });
    timer.ClearQueue();
    EXPECT_EQ(alive, 0);
    timer.Post([&ran, p = std::make_shared<Payload>(alive)] { ran = true; });
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_FALSE(ran);
}

TEST(SyncTimer, APostWakesTheLoopOncePerDrainAndKeepsTheOrder) {
  THCSyncTimer timer;
  std::atomic<int> wakes{0};
  std::thread::id wakingThread;
  timer.SetWake([&] {
    ++wakes;
    wakingThread = std::this_thread::get_id();
  });
  std::vector<int> ran;
  std::thread([&] {
    timer.Post([&] { ran.push_back(1); });
    timer.Post([&] { ran.push_back(2); });
  }).join();
  EXPECT_EQ(wakes, 1) << "one wake stands for every post until a drain";
  EXPECT_NE(wakingThread, std::this_thread::get_id()) << "the posting thread wakes the loop";
  timer.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  // A call posted while draining is run by that drain: no further wake.
  timer.Post([&] {
    ran.push_back(3);
    timer.Post([&] { ran.push_back(4); });
  });
  EXPECT_EQ(wakes, 2);
  timer.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(wakes, 2);

  // After a throwing call the rest waits for the timer; new posts add no wake
  // until a drain has emptied the queue.
  timer.Post([] { throw std::runtime_error("call failed"); });
  timer.Post([&] { ran.push_back(5); });
  EXPECT_EQ(wakes, 3);
  timer.Drain();
  timer.Post([&] { ran.push_back(6); });
  EXPECT_EQ(wakes, 3);
  timer.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  timer.Post([&] { ran.push_back(7); });
  EXPECT_EQ(wakes, 4);

  // ClearQueue, and an empty wake turns waking off.
  timer.ClearQueue();
  timer.Post([] {});
  EXPECT_EQ(wakes, 5);
  timer.SetWake({});
  timer.Drain();
  timer.Post([] {});
  EXPECT_EQ(wakes, 5);
}

TEST(SyncTimer, WaitForPostWakesWhenAnotherThreadPosts) {
  THCSyncTimer timer;
  EXPECT_FALSE(timer.WaitForPost(std::chrono::milliseconds(0)));  // nothing queued: no wait
  std::thread poster([&] { timer.Post([] {}); });
  EXPECT_TRUE(timer.WaitForPost(std::chrono::seconds(30)));
  poster.join();
}

TEST(SyncTimer, ADelayedCallWaitsForItsTimeAndIsDiscardedLikeTheRest) {
  THCSyncTimer timer;
  std::vector<std::string> ran;
  int alive = 0;
  timer.PostAfter(std::chrono::hours(1),
                  [&, p = std::make_shared<Payload>(alive)] { ran.push_back("later"); });
  timer.PostAfter(std::chrono::milliseconds(0), [&] { ran.push_back("due"); });
  timer.Post([&] { ran.push_back("now"); });
  timer.Drain();
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "due"})) << "a due call joins after the queue";
  EXPECT_EQ(alive, 1);
  timer.ClearQueue();
  EXPECT_EQ(alive, 0) << "the call not yet due is discarded too";
  timer.Drain();
  EXPECT_EQ(ran.size(), 2u);
}

}  // namespace
}  // namespace tarnix
