// Peers that try to make one connection hold too much: host messages before
// authentication, thousands of task announcements, and a peer that reads but
// never acknowledges. Each runs against a real incoming connection on 127.0.0.1
// driven by a raw peer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/FakeTickClock.h"
#include "tests/support/LogCapture.h"
#include "tests/transport/TransportHarness.h"
#include "transport/wire/CommandPayloads.h"

namespace tarnix::test {
namespace {

using std::chrono::milliseconds;

// A listening server whose single incoming connection a raw peer drives. Host
// messages are accepted into a sink, as the member core does.
class HostilePeer : public ::testing::Test {
 protected:
  void Open(bool authenticated) {
    server_.SetLocalPort("0");
    server_.SetOnGetTranserThread([this, authenticated](TTranserServer&, TServerSocketThread& st) {
      auto thread = TTranserThread::Create(st, clock_);
      if (authenticated) thread->MarkAuthenticated();
      thread->SetEvents(events_.Events());
      std::scoped_lock lock(mutex_);
      thread_ = thread;
      return thread;
    });
    events_.onTask = [this](TTranserThread& thread, TTranserTask& task, int code) {
      if (code == tkArrived && task.Name == kInternalTaskName) {
        thread.AcceptTask(task.UID, &sink_, 0);
      }
    };
    ASSERT_TRUE(server_.Open());
    peer_ = TRawPeer::ConnectTo(server_.BoundPort());
    ASSERT_EQ(peer_.Read(kBannerSize).size(), kBannerSize);
    peer_.SendBanner();
    ASSERT_TRUE(events_.WaitUntil([this] {
      const auto thread = Thread();
      return thread && thread->State() == csEstablished;
    }));
  }
  void TearDown() override { server_.Close(); }

  std::shared_ptr<TTranserThread> Thread() {
    std::scoped_lock lock(mutex_);
    return thread_;
  }
  int ReceivingTasks() {
    const auto thread = Thread();
    TTranserTaskList::TLock lock(thread->Tasks());
    return thread->Engine().ReceivingCount();
  }
  static std::vector<uint8_t> Announcement(int64_t uid, std::string name, int64_t size) {
    const uint8_t bufferType = name == kInternalTaskName ? btAutoStream : btStream;
    return BuildNewTaskPayload({uid, std::move(name), size, bufferType, {}});
  }
  // Commands from the peer, numbered in order.
  std::vector<uint8_t> Command(uint8_t type, std::span<const uint8_t> data) {
    return BuildFrame(TFrameKind::Cmd, nextId_++, type, data);
  }
  // Reads frames, acknowledging every command, until match says stop; false
  // when the connection ended first.
  bool ReadAcking(const std::function<bool(const TRawFrame&)>& match) {
    TRawFrame frame;
    while (peer_.ReadFrame(frame)) {
      if (frame.kind == TFrameKind::Cmd) peer_.SendFrame(TFrameKind::Ack, frame.id, 0, {});
      if (match(frame)) return true;
    }
    return false;
  }
  static bool IsDenied(const TRawFrame& frame) {
    return frame.kind == TFrameKind::Cmd && frame.type == tcDenyTask &&
           ParseDenyTaskPayload(frame.data).code == trDenied;
  }

  std::shared_ptr<TFakeTickClock> clock_ = MakeFakeClock();
  TRecorder events_;
  TSinkStream sink_;
  TRawPeer peer_;
  uint32_t nextId_ = 0;
  TTranserServer server_;  // closed first

 private:
  std::mutex mutex_;
  std::shared_ptr<TTranserThread> thread_;  // guarded by mutex_
};

TEST_F(HostilePeer, LargeHostMessagesBeforeAuthenticationAreDeniedAndNothingIsHeld) {
  Open(false);
  constexpr int kTasks = 64;
  std::vector<uint8_t> burst;
  for (int i = 1; i <= kTasks; ++i) {
    const auto frame = Command(tcNewTask, Announcement(i, "internal", kMaxHostMessageLength - 1));
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  peer_.Send(burst);
  int denied = 0;
  ASSERT_TRUE(ReadAcking([&](const TRawFrame& f) { return IsDenied(f) && ++denied == kTasks; }));
  EXPECT_EQ(events_.CountTask(tkArrived), 0);
  EXPECT_EQ(ReceivingTasks(), 0);
  RecordProperty("large_host_messages_denied", denied);

  // A small one (an authentication request) is taken; a second at the same
  // time is not.
  peer_.Send(Command(tcNewTask, Announcement(1000, "internal", 100)));
  ASSERT_TRUE(events_.WaitTask(tkArrived, 1000));
  peer_.Send(Command(tcNewTask, Announcement(1001, "internal", 100)));
  ASSERT_TRUE(ReadAcking(
      [&](const TRawFrame& f) { return IsDenied(f) && ParseDenyTaskPayload(f.data).uid == 1001; }));
  // Any other task waits for authentication.
  peer_.Send(Command(tcNewTask, Announcement(1002, "chat", 10)));
  ASSERT_TRUE(ReadAcking(
      [&](const TRawFrame& f) { return IsDenied(f) && ParseDenyTaskPayload(f.data).uid == 1002; }));
  EXPECT_EQ(ReceivingTasks(), 1);
}

TEST_F(HostilePeer, AFrameLeftUnfinishedBeforeAuthenticationEndsTheLinkAtTheLimit) {
  TLogCapture log;
  Open(false);
  // All of a command but its last byte, then nothing: the rest is not waited
  // for past the authentication limit (the socket's own wait is 60 s).
  const std::vector<uint8_t> frame = Command(tcPing, BuildPingPayload(1));
  peer_.Send(std::span(frame).first(frame.size() - 1));
  ASSERT_TRUE(events_.WaitUntil(
      [&] { return Thread()->Socket().BytesReceived() == kBannerSize + frame.size() - 1; }));
  clock_->Advance(kAuthenticationTimeoutMs + 1);
  ASSERT_TRUE(events_.WaitEnded());
  EXPECT_EQ(log.CountStartingWith("Not authenticated within 30 s: "), 1);
  EXPECT_TRUE(events_.Errors().empty());
}

TEST_F(HostilePeer, ThousandsOfTasksAreDeniedPastTheCapAndPingsAreStillAnswered) {
  Open(true);
  constexpr int kTasks = 5000;
  std::vector<uint8_t> burst;
  for (int i = 1; i <= kTasks; ++i) {
    const auto frame = Command(tcNewTask, Announcement(i, "flood", 10));
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  std::thread sender([&] { peer_.Send(burst); });
  int denied = 0;
  const bool allDenied = ReadAcking(
      [&](const TRawFrame& f) { return IsDenied(f) && ++denied == kTasks - kMaxOpenTasks; });
  sender.join();
  ASSERT_TRUE(allDenied);
  EXPECT_EQ(events_.CountTask(tkArrived), kMaxOpenTasks);
  EXPECT_EQ(ReceivingTasks(), kMaxOpenTasks);

  // With the cap's worth of tasks open, a ping is still answered.
  const auto sent = std::chrono::steady_clock::now();
  peer_.Send(Command(tcPing, BuildPingPayload(4242)));
  ASSERT_TRUE(ReadAcking([](const TRawFrame& f) {
    return f.kind == TFrameKind::Cmd && f.type == tcPong &&
           ParsePingPayload(tcPong, f.data) == 4242;
  }));
  const auto pongMs =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent).count();
  RecordProperty("tasks_denied", denied);
  RecordProperty("pong_ms_with_1024_tasks", static_cast<int>(pongMs));
  EXPECT_EQ(Thread()->State(), csEstablished);
}

TEST_F(HostilePeer, PeerThatNeverAcknowledgesIsEndedAtTheKeptCommandCap) {
  TLogCapture log;
  Open(true);
  std::atomic<bool> ended{false};
  // Pings, each answered by a pong that is kept until acknowledged.
  std::thread sender([&] {
    for (int i = 0; i < 2 * kMaxKeptCommands && !ended; ++i) {
      peer_.Send(Command(tcPing, BuildPingPayload(static_cast<uint32_t>(i))));
    }
  });
  int pongs = 0;
  TRawFrame frame;
  while (peer_.ReadFrame(frame)) pongs += frame.kind == TFrameKind::Cmd && frame.type == tcPong;
  ended = true;
  sender.join();
  ASSERT_TRUE(events_.WaitEnded());
  EXPECT_EQ(log.CountStartingWith("Peer acknowledges nothing: "), 1);
  EXPECT_TRUE(events_.Errors().empty());
  // Ended at the cap: nothing is written past it, however many pongs queued
  // up while the peer was slow to read.
  EXPECT_LE(pongs, kMaxKeptCommands + 1);
  RecordProperty("pongs_before_end", pongs);
}

}  // namespace
}  // namespace tarnix::test
