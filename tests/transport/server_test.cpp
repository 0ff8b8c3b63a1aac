// The listening server: threads from the owner, at most ten at once with the
// eleventh served when a slot frees, refused connections, closing, a port that
// cannot be bound, and one bad peer among good ones.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <latch>
#include <thread>

#include "tests/support/FakeTickClock.h"
#include "tests/transport/TransportHarness.h"
#include "transport/server/ServerSocketThread.h"
#include "transport/wire/ByteOrder.h"
#include "transport/wire/CommandPayloads.h"

namespace tarnix::test {
namespace {

using std::chrono::milliseconds;

// A server whose owner hands out incoming threads, each with its own recorder.
class TServerOwner {
 public:
  explicit TServerOwner(std::shared_ptr<const TTickClock> clock = SystemTickClock()) {
    server.SetLocalPort("0");
    server.SetOnClientConnected([this](TTranserServer&, TTranserSocket& client) {
      std::scoped_lock lock(mutex_);
      clientHosts_.push_back(client.RemoteHost());
    });
    server.SetOnGetTranserThread(
        [this, clock](TTranserServer&, TServerSocketThread& st) -> std::shared_ptr<TTranserThread> {
          if (refuse) return nullptr;
          const std::size_t running = st.ThreadCount();
          auto thread = TTranserThread::Create(st, clock);
          if (authenticate) thread->MarkAuthenticated();
          std::scoped_lock lock(mutex_);
          recorders_.emplace_back();
          thread->SetEvents(recorders_.back().Events());
          threads_.push_back(thread);
          runningAtCreation_.push_back(running);
          return thread;
        });
    EXPECT_TRUE(server.Open());
  }
  ~TServerOwner() { server.Close(); }

  std::size_t Created() {
    std::scoped_lock lock(mutex_);
    return threads_.size();
  }
  TRecorder& Recorder(std::size_t i) {
    std::scoped_lock lock(mutex_);
    return recorders_.at(i);
  }
  std::vector<std::shared_ptr<TTranserThread>> threads() {
    std::scoped_lock lock(mutex_);
    return threads_;
  }
  // The server's connection threads running when thread i was asked for.
  std::size_t RunningAtCreation(std::size_t i) {
    std::scoped_lock lock(mutex_);
    return runningAtCreation_.at(i);
  }
  std::vector<std::string> ClientHosts() {
    std::scoped_lock lock(mutex_);
    return clientHosts_;
  }

  std::atomic<bool> refuse{false};
  // Whether the owner takes every incoming peer as authenticated at once.
  std::atomic<bool> authenticate{true};
  TTranserServer server;  // declared last among the pieces the threads use: closed first

 private:
  std::mutex mutex_;
  std::deque<TRecorder> recorders_;  // guarded by mutex_; deque keeps addresses
  std::vector<std::shared_ptr<TTranserThread>> threads_;
  std::vector<std::size_t> runningAtCreation_;
  std::vector<std::string> clientHosts_;
};

// An outgoing connection with its own recorder.
struct TClient {
  TClient(int port, std::shared_ptr<const TTickClock> clock = SystemTickClock())
      : thread(TTranserThread::Create("127.0.0.1", port, std::move(clock))) {
    thread->SetEvents(events.Events());
  }
  ~TClient() {
    thread->Disconnect();
    thread->WaitFor();
  }
  TRecorder events;
  std::shared_ptr<TTranserThread> thread;
};

// Ten peers that connect in the same moment, each sending its banner after
// delay (measured by the peer from its own connect). Returns once every peer has
// sent; the peers' sockets stay open in peers.
std::vector<TRawPeer> ConnectTogetherAndSendBanners(int port, std::chrono::milliseconds delay,
                                                    const std::function<void()>& beforeSend = {}) {
  constexpr int kPeers = 10;
  std::vector<TRawPeer> peers(kPeers);
  std::latch ready(kPeers + 1);
  std::latch connected(kPeers + 1);
  std::latch send(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPeers; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      peers[i] = TRawPeer::ConnectTo(port);
      const auto at = std::chrono::steady_clock::now() + delay;
      connected.count_down();
      send.wait();
      std::this_thread::sleep_until(at);  // the peer's own pace, not synchronisation
      peers[i].SendBanner();
    });
  }
  ready.arrive_and_wait();
  connected.arrive_and_wait();
  if (beforeSend) beforeSend();
  send.count_down();
  for (auto& t : threads) t.join();
  return peers;
}

TEST(TranserServer, TenPeersAtOnceAllPassWhenTheirBannersComeInTime) {
  // Fake clock: every connection is in its banner wait, 999 ms of it pass on
  // the clock, then the banners come. The wait is each connection's own.
  auto clock = MakeFakeClock();
  TServerOwner owner(clock);
  const int port = owner.server.BoundPort();
  auto peers = ConnectTogetherAndSendBanners(port, milliseconds(0), [&] {
    TRecorder waiter;
    ASSERT_TRUE(waiter.WaitUntil([&] { return owner.server.ThreadCount() == 10; }));
    for (std::size_t i = 0; i < 10; ++i) {
      ASSERT_TRUE(waiter.WaitUntil([&] { return owner.threads()[i]->State() == csHandshake; }));
    }
    clock->Advance(999);
  });
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(owner.Recorder(i).WaitUntil([&] {
      const auto n = owner.Recorder(i).Notifies();
      return !n.empty();
    }));
    EXPECT_EQ(owner.Recorder(i).Notifies().front(), tnConnected) << "connection " << i;
  }
}

TEST(TranserServer, TenPeersAtOnceWithBannersAfter300msAllPassOnRealSocketsAndTime) {
  // Real time: the fault shows only with real threads starting and real waits
  // running out. Nothing here asserts on time; all ten must pass.
  TServerOwner owner;
  auto peers = ConnectTogetherAndSendBanners(owner.server.BoundPort(), milliseconds(300));
  TRecorder waiter;
  ASSERT_TRUE(waiter.WaitUntil([&] { return owner.Created() == 10; }));
  int passed = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(owner.Recorder(i).WaitUntil([&] { return !owner.Recorder(i).Notifies().empty(); }));
    const auto notifies = owner.Recorder(i).Notifies();
    EXPECT_EQ(notifies.front(), tnConnected) << "connection " << i;
    passed += notifies.front() == tnConnected;
  }
  EXPECT_EQ(passed, 10);
}

// Connects and at once resets (or, with reset false, closes) the connection.
void ConnectAndHangUp(int port, bool reset) {
  TRawPeer peer = TRawPeer::ConnectTo(port);
  if (reset) {
    const linger abort{1, 0};
    setsockopt(peer.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
}

TEST(TranserServer, FloodOfHungUpConnectionsFreesEachSlotAtOnceAndAMemberGetsIn) {
  // The server's clock never moves: a slot is freed only because its peer's
  // reset or close is seen, never because the banner wait ran out.
  auto still = MakeFakeClock();
  TServerOwner owner(still);
  const int port = owner.server.BoundPort();
  constexpr int kFlood = 300;
  std::unique_ptr<TClient> member;
  for (int i = 0; i < kFlood; ++i) {
    ConnectAndHangUp(port, i % 3 != 0);
    if (i == kFlood / 2) {
      member = std::make_unique<TClient>(port);
      member->thread->Start();
    }
  }
  ASSERT_TRUE(member->events.WaitNotify(tnConnected));
  TRecorder waiter;
  // Every hung-up connection ended; only the member's is left.
  ASSERT_TRUE(waiter.WaitUntil([&] { return owner.server.ThreadCount() == 1; }));
  const std::size_t served = owner.Created();
  // A thread asked for just before the count was read may not have told
  // anything yet: the server counts it only once it has it.
  for (std::size_t i = 0; i < served; ++i) {
    ASSERT_TRUE(owner.Recorder(i).WaitUntil([&] { return !owner.Recorder(i).Notifies().empty(); }))
        << "connection " << i;
  }
  int invalid = 0;
  int connected = 0;
  std::string others;  // what the connections told that were neither
  for (std::size_t i = 0; i < served; ++i) {
    const auto notifies = owner.Recorder(i).Notifies();
    invalid += !notifies.empty() && notifies.front() == tnProtocolInvalid;
    connected += !notifies.empty() && notifies.front() == tnConnected;
    if (notifies.empty() ||
        (notifies.front() != tnProtocolInvalid && notifies.front() != tnConnected)) {
      others += " #" + std::to_string(i) + ":";
      for (const int code : notifies) others += " " + std::to_string(code);
    }
  }
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(invalid + connected, static_cast<int>(served)) << "others:" << others;
  RecordProperty("hung_up_connections_served", static_cast<int>(served) - 1);
}

TEST(TranserServer, PartialBannerIsHeldOnlyForTheOneSecondWait) {
  auto clock = MakeFakeClock();
  TServerOwner owner(clock);
  TRawPeer slow = TRawPeer::ConnectTo(owner.server.BoundPort());
  ASSERT_EQ(slow.Read(kBannerSize).size(), kBannerSize);
  slow.Send(kBanner.substr(0, 1));
  TRecorder waiter;
  ASSERT_TRUE(waiter.WaitUntil([&] { return owner.Created() == 1; }));
  clock->Advance(999);
  // Two looks at the clock after the move: the wait went on after the first,
  // and a wait that had ended there would have told it before the second.
  const uint64_t mark = clock->Reads();
  ASSERT_TRUE(clock->WaitForReadsAfter(mark, 2));
  EXPECT_TRUE(owner.Recorder(0).Notifies().empty());
  clock->Advance(1);
  ASSERT_TRUE(owner.Recorder(0).WaitEnded());
  EXPECT_EQ(owner.Recorder(0).Notifies(),
            (std::vector<int>{tnProtocolInvalid, tnDisconnected, -1}));
  EXPECT_TRUE(slow.WaitClosed());
}

TEST(TranserServer, BannerInPiecesWithinTheWaitPasses) {
  auto clock = MakeFakeClock();
  TServerOwner owner(clock);
  TRawPeer peer = TRawPeer::ConnectTo(owner.server.BoundPort());
  ASSERT_EQ(peer.Read(kBannerSize).size(), kBannerSize);
  peer.Send(kBanner.substr(0, 10));
  clock->Advance(600);
  peer.Send(kBanner.substr(10));
  TRecorder waiter;
  ASSERT_TRUE(waiter.WaitUntil([&] { return owner.Created() == 1; }));
  ASSERT_TRUE(owner.Recorder(0).WaitNotify(tnConnected));
}

TEST(TranserServer, TenSilentConnectionsKeepAMemberOutOnlyForTheBannerWait) {
  auto clock = MakeFakeClock();
  TServerOwner owner(clock);
  const int port = owner.server.BoundPort();
  std::vector<TRawPeer> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(TRawPeer::ConnectTo(port));
  TRecorder waiter;
  ASSERT_TRUE(waiter.WaitUntil([&] { return owner.server.ThreadCount() == 10; }));
  TClient member(port, MakeFakeClock());
  member.thread->Start();
  clock->Advance(1000);
  ASSERT_TRUE(member.events.WaitNotify(tnConnected));
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(owner.Recorder(i).WaitEnded());
    EXPECT_EQ(owner.Recorder(i).Notifies().front(), tnProtocolInvalid);
  }
}

TEST(TranserServer, UnauthenticatedSquattersGiveWayToAMemberAndEndAtTheDeadline) {
  auto clock = MakeFakeClock();
  TServerOwner owner(clock);
  owner.authenticate = false;
  const int port = owner.server.BoundPort();
  // Ten peers pass the banner check, then send pings (and, to the owner, a
  // name it does not know) and never authenticate.
  std::vector<TRawPeer> squatters;
  for (int i = 0; i < 10; ++i) {
    squatters.push_back(TRawPeer::ConnectTo(port));
    ASSERT_EQ(squatters.back().Read(kBannerSize).size(), kBannerSize);
    squatters.back().SendBanner();
    ASSERT_TRUE(owner.Recorder(static_cast<std::size_t>(i)).WaitNotify(tnConnected));
    clock->Advance(100);  // the first is the oldest
  }
  for (auto& squatter : squatters)
    squatter.SendFrame(TFrameKind::Cmd, 0, tcPing, BuildPingPayload(1));
  clock->Advance(kEvictUnauthenticatedAfterMs);
  // A member arrives while all ten slots are held: the oldest squatter goes.
  owner.authenticate = true;
  TClient member(port, MakeFakeClock());
  member.thread->Start();
  ASSERT_TRUE(member.events.WaitNotify(tnConnected));
  ASSERT_TRUE(owner.Recorder(0).WaitEnded());
  EXPECT_EQ(owner.Created(), 11u);
  for (std::size_t i = 1; i < 10; ++i) {
    EXPECT_EQ(owner.Recorder(i).Notifies(), (std::vector<int>{tnConnected})) << i;
  }
  // Pings do not extend the deadline: thirty seconds after its accept, every
  // squatter has been ended; the member's link stays.
  clock->Advance(kAuthenticationTimeoutMs);
  for (std::size_t i = 1; i < 10; ++i) ASSERT_TRUE(owner.Recorder(i).WaitEnded());
  TRecorder waiter;
  ASSERT_TRUE(waiter.WaitUntil([&] { return owner.server.ThreadCount() == 1; }));
  EXPECT_EQ(owner.Recorder(10).Notifies(), (std::vector<int>{tnConnected}));
}

TEST(TranserServer, AnonymousPeersOutliveTheDeadlineButGiveWayToAMember) {
  auto clock = MakeFakeClock();
  TServerOwner owner(clock);
  owner.authenticate = false;
  const int port = owner.server.BoundPort();
  std::vector<TRawPeer> anonymous;
  for (int i = 0; i < 10; ++i) {
    anonymous.push_back(TRawPeer::ConnectTo(port));
    ASSERT_EQ(anonymous.back().Read(kBannerSize).size(), kBannerSize);
    anonymous.back().SendBanner();
    ASSERT_TRUE(owner.Recorder(static_cast<std::size_t>(i)).WaitNotify(tnConnected));
    owner.threads()[static_cast<std::size_t>(i)]->MarkAnonymous();
    clock->Advance(100);  // the first is the oldest
  }
  // Let in: past the authentication deadline they stay (checked below), but
  // their slots count as unauthenticated: a member gets the oldest one.
  clock->Advance(kAuthenticationTimeoutMs);
  owner.authenticate = true;
  TClient member(port, MakeFakeClock());
  member.thread->Start();
  ASSERT_TRUE(member.events.WaitNotify(tnConnected));
  ASSERT_TRUE(owner.Recorder(0).WaitEnded());
  for (std::size_t i = 1; i < 10; ++i) {
    EXPECT_EQ(owner.Recorder(i).Notifies(), (std::vector<int>{tnConnected})) << i;
  }
}

// An unauthenticated peer whose link is held for the user's answer, with the
// authentication deadline already past.
struct THeldPeer {
  std::shared_ptr<TFakeTickClock> clock = MakeFakeClock();
  TServerOwner owner{clock};
  TRawPeer peer;
  std::shared_ptr<TTranserThread> thread;

  bool HoldPastTheDeadline() {
    owner.authenticate = false;
    peer = TRawPeer::ConnectTo(owner.server.BoundPort());
    if (peer.Read(kBannerSize).size() != kBannerSize) return false;
    peer.SendBanner();
    if (!owner.Recorder(0).WaitNotify(tnConnected)) return false;
    thread = owner.threads()[0];
    thread->SetAuthenticationHold(true);
    clock->Advance(kAuthenticationTimeoutMs + 1);
    return true;
  }
};

TEST(TranserServer, PeerHeldForTheUsersAnswerOutlivesTheDeadlineUntilLetGo) {
  THeldPeer held;
  ASSERT_TRUE(held.HoldPastTheDeadline());
  TTranserThread& thread = *held.thread;
  // Any three looks at the clock in a row hold the end of a turn of the loop;
  // the two after it show the bounds check of the next turn let the link go
  // on (a link ended there would look at the clock at most once more).
  const uint64_t mark = held.clock->Reads();
  ASSERT_TRUE(held.clock->WaitForReadsAfter(mark, 5));
  EXPECT_FALSE(thread.State() == csClosed);
  thread.SetAuthenticationHold(false);
  ASSERT_TRUE(held.owner.Recorder(0).WaitEnded());
}

TEST(TranserServer, PeerRefusedAfterTheDeadlineStillGetsTheAnswer) {
  TMemoryStream answer(PatternBytes(8));  // outlives the link that sends it
  THeldPeer held;
  ASSERT_TRUE(held.HoldPastTheDeadline());
  TTranserThread& thread = *held.thread;
  // The user answers long after the deadline: the answer still goes out.
  thread.ReleaseAuthenticationHold(kRefusalGraceMs);
  ASSERT_NE(thread.NewTask("internal", &answer, 0, {}, ptDefault, btAutoStream), nullptr);
  TRawFrame frame;
  ASSERT_TRUE(held.peer.ReadFrameUntil(
      frame, [](const TRawFrame& f) { return f.kind == TFrameKind::Cmd && f.type == tcNewTask; }));
  EXPECT_FALSE(thread.State() == csClosed);
  // And the link ends once the grace has run out.
  held.clock->Advance(kRefusalGraceMs + 1);
  ASSERT_TRUE(held.owner.Recorder(0).WaitEnded());
}

TEST(TranserServer, EleventhConnectionIsServedWhenASlotFrees) {
  TServerOwner owner;
  const int port = owner.server.BoundPort();
  ASSERT_GT(port, 0);
  std::vector<std::unique_ptr<TClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<TClient>(port));
    clients.back()->thread->Start();
  }
  for (auto& c : clients) ASSERT_TRUE(c->events.WaitNotify(tnConnected));
  EXPECT_EQ(owner.server.ThreadCount(), 10u);
  // The eleventh waits in the backlog; its clock stands still so its own
  // banner wait does not run out meanwhile.
  auto still = MakeFakeClock();
  TClient eleventh(port, still);
  eleventh.thread->Start();
  // Connected into the backlog: it waits for the server's banner.
  ASSERT_TRUE(eleventh.events.WaitUntil([&] { return eleventh.thread->State() == csHandshake; }));
  EXPECT_FALSE(owner.Created() > 10);
  EXPECT_EQ(owner.server.ThreadCount(), 10u);
  clients.front()->thread->Disconnect();
  ASSERT_TRUE(eleventh.events.WaitNotify(tnConnected));
  EXPECT_EQ(owner.Created(), 11u);
  // It was taken only once the first one's slot had been given back.
  EXPECT_LT(owner.RunningAtCreation(10), 10u);
  EXPECT_EQ(owner.server.ThreadCount(), 10u);
  EXPECT_EQ(owner.ClientHosts().front(), "127.0.0.1");
}

TEST(TranserServer, PeerWithoutABannerEndsAfterOneSecondAndFreesItsSlot) {
  auto clock = MakeFakeClock();
  TServerOwner owner(clock);
  TRawPeer silent = TRawPeer::ConnectTo(owner.server.BoundPort());
  ASSERT_TRUE(silent.Read(kBannerSize).size() == kBannerSize);
  EXPECT_EQ(owner.server.ThreadCount(), 1u);
  clock->Advance(1000);
  ASSERT_TRUE(owner.Recorder(0).WaitEnded());
  EXPECT_EQ(owner.Recorder(0).Notifies(),
            (std::vector<int>{tnProtocolInvalid, tnDisconnected, -1}));
  ASSERT_TRUE(owner.Recorder(0).WaitUntil([&] { return owner.server.ThreadCount() == 0; }));
  EXPECT_TRUE(silent.WaitClosed());
}

TEST(TranserServer, ClosingEndsEveryIncomingConnectionThroughItsFinalSteps) {
  TServerOwner owner;
  std::vector<std::unique_ptr<TClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TClient>(owner.server.BoundPort()));
    clients.back()->thread->Start();
    ASSERT_TRUE(clients.back()->events.WaitNotify(tnConnected));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(owner.Recorder(i).WaitUntil([&] { return owner.server.ThreadCount() == 3; }));
  }
  owner.server.Close();  // returns once all three have ended
  EXPECT_FALSE(owner.server.Active());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(owner.Recorder(i).Notifies(),
              (std::vector<int>{tnConnected, tnDisconnecting, tnDisconnected, -1}));
  }
  for (auto& c : clients) EXPECT_TRUE(c->events.WaitEnded());
}

TEST(TranserServer, ConnectionWithoutAThreadIsAcceptedAndClosedAtOnce) {
  TServerOwner owner;
  owner.refuse = true;
  TRawPeer refused = TRawPeer::ConnectTo(owner.server.BoundPort());
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_EQ(owner.Created(), 0u);
  owner.refuse = false;
  TClient later(owner.server.BoundPort());
  later.thread->Start();
  EXPECT_TRUE(later.events.WaitNotify(tnConnected));
}

TEST(TranserServer, PortThatCannotBeBoundIsReportedWithoutRaising) {
  TServerOwner first;
  TTranserServer second;
  second.SetLocalPort(std::to_string(first.server.BoundPort()));
  EXPECT_FALSE(second.Open());
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.BoundPort(), 0);
  second.SetLocalPort("eighty");
  EXPECT_FALSE(second.Open());
  second.Close();  // harmless when not listening
}

TEST(TranserServer, OnePeerBreakingABoundLeavesTheOthersRunning) {
  // The task's streams outlive the links: the receiving side may still be
  // writing the last chunks when the sender reports its task finished.
  TSinkStream sink;
  TMemoryStream data(PatternBytes(70000));
  TServerOwner owner;
  TClient good(owner.server.BoundPort());
  good.thread->Start();
  ASSERT_TRUE(good.events.WaitNotify(tnConnected));
  TRawPeer bad = TRawPeer::ConnectTo(owner.server.BoundPort());
  bad.Read(kBannerSize);
  bad.SendBanner();
  std::vector<uint8_t> lie(kCmdMarker.begin(), kCmdMarker.end());
  lie.resize(kFrameHeaderSize);
  lie[kFrameTypeOffset] = tcTaskData;
  PutI32(lie.data() + kFrameLengthOffset, 1 << 30);
  bad.Send(lie);
  ASSERT_TRUE(owner.Recorder(1).WaitEnded());
  ASSERT_EQ(owner.Recorder(1).Errors().size(), 1u);
  EXPECT_NE(owner.Recorder(1).Errors()[0].find("frame data length 1073741824"), std::string::npos);
  // The good connection still carries a task.
  owner.Recorder(0).onTask = [&](TTranserThread& thread, TTranserTask& task, int code) {
    if (code == tkArrived) thread.AcceptTask(task.UID, &sink, 0);
  };
  const int64_t uid = StartTask(*good.thread, "after", &data, 0, {}, ptCompressed, btStream);
  ASSERT_NE(uid, 0);
  ASSERT_TRUE(good.events.WaitTask(tkFinished, uid));
  EXPECT_EQ(good.events.Task(tkFinished, uid).result, trCompleted);
  EXPECT_EQ(owner.Recorder(0).Notifies(), (std::vector<int>{tnConnected}));
}

}  // namespace
}  // namespace tarnix::test
