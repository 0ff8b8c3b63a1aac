// Reconnecting after a dropped link, a changed network or a wake from sleep:
// the back-off, the change sources, and two complete hosts in this process
// whose links run through test-controlled relays, with the scheduler's clock
// in the test's hand.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/members/LinkCrossing.h"
#include "core/members/NetworkChangeSources.h"
#include "core/members/ReconnectBackoff.h"
#include "core/members/ReconnectScheduler.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/FakeTickClock.h"
#include "tests/support/TcpRelay.h"
#include "transport/connection/TranserThread.h"

namespace tarnix::test {
namespace {

TEST(ReconnectBackoff, DoublesFromTwoSecondsToFiveMinutesWithinAQuarterEitherWay) {
  struct TCase {
    double random;
    std::vector<uint32_t> delays;
  };
  const TCase cases[] = {
      {0.5, {2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000}},
      {0.0, {1500, 3000, 6000, 12000, 24000, 48000, 96000, 192000, 225000, 225000}},
      {1.0, {2500, 5000, 10000, 20000, 40000, 80000, 160000, 320000, 375000, 375000}},
      {7.0, {2500, 5000}},  // a source out of range is clamped
  };
  for (const TCase& c : cases) {
    TReconnectBackoff backoff;
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
      EXPECT_EQ(backoff.NextDelay([&] { return c.random; }), c.delays[i])
          << "random " << c.random << ", step " << i;
    }
    backoff.Reset();
    EXPECT_EQ(backoff.NextDelay([] { return 0.5; }), 2000u) << "after Reset";
  }
  EXPECT_EQ(TReconnectBackoff::BaseDelay(1000), kReconnectMaxDelayMs);
}

TEST(SleepDetector, SeesOnlyAJumpOfTheClockThatCountsSleep) {
  int64_t awake = 1000;
  int64_t withSleep = 50000;
  TSleepDetector detector(TWakeClocks{[&] { return awake; }, [&] { return withSleep; }});
  awake += 10000;
  withSleep += 10000;
  EXPECT_FALSE(detector.Poll()) << "both clocks ran";
  withSleep += kSleepJumpMs - 1;
  EXPECT_FALSE(detector.Poll()) << "a jump below the threshold";
  awake += 20;
  withSleep += 20 + 3600000;
  EXPECT_TRUE(detector.Poll()) << "an hour asleep";
  EXPECT_TRUE(detector.LinksOutlived()) << "longer than the watchdog";
  EXPECT_FALSE(detector.Poll()) << "told once";
  withSleep += kSleepJumpMs;
  EXPECT_TRUE(detector.Poll()) << "a short nap";
  EXPECT_FALSE(detector.LinksOutlived()) << "shorter than the watchdog";
}

std::vector<uint8_t> NetlinkMessage(uint16_t type, uint32_t length) {
  std::vector<uint8_t> bytes(NLMSG_ALIGN(std::max<uint32_t>(length, sizeof(nlmsghdr))), 0);
  nlmsghdr header{};
  header.nlmsg_len = length;
  header.nlmsg_type = type;
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(NetworkChangeMessages, AreFoundOnlyWithinTheDatagram) {
  const uint32_t full = NLMSG_LENGTH(sizeof(ifaddrmsg));
  struct TCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool changed;
  };
  std::vector<uint8_t> truncated = NetlinkMessage(RTM_NEWADDR, full);
  truncated.resize(10);
  std::vector<uint8_t> lying = NetlinkMessage(RTM_NEWADDR, 4096);
  lying.resize(full);
  const TCase cases[] = {
      {"new address", NetlinkMessage(RTM_NEWADDR, full), true},
      {"route gone", NetlinkMessage(RTM_DELROUTE, NLMSG_LENGTH(sizeof(rtmsg))), true},
      {"link change", NetlinkMessage(RTM_NEWLINK, NLMSG_LENGTH(sizeof(ifinfomsg))), true},
      {"done only", NetlinkMessage(NLMSG_DONE, NLMSG_LENGTH(4)), false},
      {"change second",
       Joined({NetlinkMessage(NLMSG_NOOP, NLMSG_LENGTH(0)),
               NetlinkMessage(RTM_NEWROUTE, NLMSG_LENGTH(sizeof(rtmsg)))}),
       true},
      {"empty", {}, false},
      {"shorter than a header", truncated, false},
      {"length past the end", lying, false},
      {"length below a header", NetlinkMessage(RTM_NEWADDR, 4), false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(HasNetworkChangeMessage(c.bytes), c.changed) << c.what;
  }
}

TEST(NetlinkWatcher, SeesAnAddressComeUpInANetworkNamespaceOfItsOwn) {
  // The namespace is the child's own: the machine's network is not touched.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    TNetlinkWatcher watcher;
    if (!watcher.Listening()) _exit(2);
    if (watcher.Poll()) _exit(3);  // nothing happened yet
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) _exit(4);
    request.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) _exit(5);
    // The kernel's messages are queued on the socket before ioctl returns.
    _exit(watcher.Poll() ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Counts polls and reports a change when told to.
class TInjectedChange final : public INetworkChangeSource {
 public:
  explicit TInjectedChange(bool* pending) : pending_(pending) {}
  bool Poll() override { return std::exchange(*pending_, false); }
  std::string What() const override { return "injected"; }

 private:
  bool* pending_;
};

constexpr char kSharedKey[] = "0123456789abcdef0123456789abcdef";

// alice and bob, each reaching the other through a relay of its own, each
// with a scheduler on the test's clock. The random spread is fixed at its
// middle, so both sides try at the same instant and their links cross.
class ReconnectPair : public ::testing::Test {
 protected:
  ReconnectPair() {
    alice.Start();
    bob.Start();
    toBob = std::make_unique<TTcpRelay>(bob.Port());
    toAlice = std::make_unique<TTcpRelay>(alice.Port());
    bobAtAlice = alice.AddMember("bob", "127.0.0.1", toBob->Port(), kSharedKey);
    aliceAtBob = bob.AddMember("alice", "127.0.0.1", toAlice->Port(), kSharedKey);
    aliceScheduler = MakeScheduler(alice, aliceChanges);
    bobScheduler = MakeScheduler(bob, bobChanges);
  }
  ~ReconnectPair() override {
    aliceScheduler.reset();
    bobScheduler.reset();
  }

  std::unique_ptr<TReconnectScheduler> MakeScheduler(TCoreTestHost& host, int& changes) {
    TReconnectPorts ports;
    ports.clock = clock;
    ports.random = [] { return 0.5; };
    ports.lookUpAddresses = [this] { ++lookups; };
    ports.networkChanged = [&changes] { ++changes; };
    auto scheduler = std::make_unique<TReconnectScheduler>(*host.members, ports);
    scheduler->AddSource(std::make_unique<TInjectedChange>(&injected));
    scheduler->SetEnabled(true);
    return scheduler;
  }

  // Runs both hosts' main threads (queued calls and the schedulers) until
  // condition holds; the clock moves only when the test moves it.
  bool Pump(const std::function<bool()>& condition) {
    return PumpUntil({&alice, &bob}, [&] {
      aliceScheduler->Tick();
      bobScheduler->Tick();
      return condition();
    });
  }
  bool BothOnline() const {
    return bobAtAlice->LinkState() == TMemberLinkState::Online &&
           aliceAtBob->LinkState() == TMemberLinkState::Online;
  }
  bool BothIdle() const {
    return bobAtAlice->LinkState() == TMemberLinkState::Idle &&
           aliceAtBob->LinkState() == TMemberLinkState::Idle;
  }
  // Both links ended and both schedulers have seen it: a link ends on its own
  // thread, so a scheduler may see that only at its next look, which must
  // come before the clock moves.
  bool BothIdleWithTriesDue() const {
    return BothIdle() && aliceScheduler->NextTryIn(bobAtAlice->UserID()) &&
           bobScheduler->NextTryIn(aliceAtBob->UserID());
  }
  // Exactly one link between the two, and each side's member holds it.
  bool OneLinkSettled() const {
    return BothOnline() && toBob->Live() + toAlice->Live() == 1 && alice.manager->Count() == 1 &&
           bob.manager->Count() == 1;
  }
  void ConnectOnce() {
    bobAtAlice->Connect();
    ASSERT_TRUE(Pump([&] { return OneLinkSettled(); }));
  }

  std::shared_ptr<TFakeTickClock> clock = MakeFakeClock();
  TCoreTestHost alice{"alice"};
  TCoreTestHost bob{"bob"};
  std::unique_ptr<TTcpRelay> toBob;
  std::unique_ptr<TTcpRelay> toAlice;
  THCMemberPtr bobAtAlice;
  THCMemberPtr aliceAtBob;
  bool injected = false;
  int aliceChanges = 0;
  int bobChanges = 0;
  int lookups = 0;
  std::unique_ptr<TReconnectScheduler> aliceScheduler;
  std::unique_ptr<TReconnectScheduler> bobScheduler;
};

TEST_F(ReconnectPair, ACutLinkIsTriedAgainAfterTwoSecondsAndComesBackAsOneLink) {
  ConnectOnce();
  toBob->Cut();
  toAlice->Cut();
  ASSERT_TRUE(Pump([&] { return BothIdleWithTriesDue(); }));
  // Both show "connecting" while they wait, not "offline".
  EXPECT_TRUE(bobAtAlice->Retrying());
  EXPECT_TRUE(aliceAtBob->Retrying());
  EXPECT_EQ(aliceScheduler->NextTryIn(bobAtAlice->UserID()), std::optional<uint32_t>(2000));

  // Still cut at the first try: it fails and the next one waits 4 s.
  clock->Advance(1999);
  ASSERT_TRUE(Pump([] { return true; }));
  EXPECT_EQ(toBob->Accepted(), 1) << "no try before the delay";
  clock->Advance(1);
  ASSERT_TRUE(Pump([&] {
    return toBob->Refused() >= 1 && toAlice->Refused() >= 1 &&
           aliceScheduler->NextTryIn(bobAtAlice->UserID()) == std::optional<uint32_t>(4000) &&
           bobScheduler->NextTryIn(aliceAtBob->UserID()) == std::optional<uint32_t>(4000);
  }));

  // Restored: the second try of both sides, at the same instant, leaves one link.
  toBob->Restore();
  toAlice->Restore();
  clock->Advance(4000);
  // The schedulers see the link online at their next look after it settled.
  ASSERT_TRUE(Pump([&] {
    return OneLinkSettled() && !aliceScheduler->Retrying(bobAtAlice->UserID()) &&
           !bobScheduler->Retrying(aliceAtBob->UserID());
  })) << "alice's relay "
      << toBob->Live() << ", bob's relay " << toAlice->Live();
  EXPECT_NE(bobAtAlice->Link()->Incoming(), aliceAtBob->Link()->Incoming())
      << "both sides hold the same link";
  EXPECT_FALSE(bobAtAlice->Retrying());
  EXPECT_FALSE(aliceAtBob->Retrying());
}

TEST_F(ReconnectPair, ALinkThatEndedBeforeTheFirstLookIsStillTriedAgain) {
  // Online and cut before either scheduler ever looked, as when a program's
  // first link drops in its first moments.
  bobAtAlice->Connect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return OneLinkSettled(); }));
  toBob->Cut();
  toAlice->Cut();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return BothIdle(); }));
  ASSERT_TRUE(Pump([&] {
    return aliceScheduler->NextTryIn(bobAtAlice->UserID()) &&
           bobScheduler->NextTryIn(aliceAtBob->UserID());
  }));
  EXPECT_TRUE(bobAtAlice->Retrying());
  EXPECT_TRUE(aliceAtBob->Retrying());
}

// A host's main thread of its own, as in two programs: both sides decide on
// the crossing requests at the same time.
class THostThread {
 public:
  explicit THostThread(TCoreTestHost& host)
      : thread_([this, &host] {
          while (!stop_) {
            host.sync.WaitForPost(std::chrono::milliseconds(5));
            host.Drain();
          }
        }) {}
  ~THostThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ReconnectPair, BothSidesConnectingAtOnceEndWithExactlyOneLinkEveryTime) {
  THostThread aliceMain(alice);
  THostThread bobMain(bob);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    alice.sync.Post([&] { bobAtAlice->Connect(); });
    bob.sync.Post([&] { aliceAtBob->Connect(); });
    ASSERT_TRUE(WaitFor([&] { return OneLinkSettled(); }, std::chrono::seconds(20)))
        << "alice's relay " << toBob->Live() << ", bob's relay " << toAlice->Live();
    EXPECT_NE(bobAtAlice->Link()->Incoming(), aliceAtBob->Link()->Incoming())
        << "both sides hold the same link";
    alice.sync.Post([&] { bobAtAlice->Disconnect(); });
    ASSERT_TRUE(WaitFor(
        [&] { return BothIdle() && alice.manager->Count() == 0 && bob.manager->Count() == 0; },
        std::chrono::seconds(20)));
  }
}

TEST_F(ReconnectPair, AnEndAskedForIsNotRetried) {
  ConnectOnce();
  bobAtAlice->Disconnect();  // the reconnect menu item and the exit end links this way
  // The other side saw its peer close the link: for it that is a drop. The
  // link ends on its own thread, so it may be seen only at a later look.
  ASSERT_TRUE(Pump([&] { return BothIdle() && bobScheduler->Retrying(aliceAtBob->UserID()); }));
  ASSERT_TRUE(Pump([] { return true; }));  // alice's scheduler has looked at the ended link
  EXPECT_FALSE(aliceScheduler->Retrying(bobAtAlice->UserID()));
  EXPECT_FALSE(bobAtAlice->Retrying());

  // A deleted member is forgotten.
  bob.members->Delete(bob.members->IndexOf(aliceAtBob.get()), true);
  clock->Advance(10000);
  ASSERT_TRUE(Pump([] { return true; }));
  EXPECT_FALSE(bobScheduler->Retrying(aliceAtBob->UserID()));
  EXPECT_EQ(toAlice->Accepted(), 0) << "bob never tried: the member was deleted";
}

TEST_F(ReconnectPair, ANetworkChangeLogsInAgainAndTriesAtOnceWithTheBackoffRestarted) {
  ConnectOnce();
  toBob->Cut();
  toAlice->Cut();
  ASSERT_TRUE(Pump([&] { return BothIdleWithTriesDue(); }));
  // Two failed tries: the next one would wait 8 s.
  for (uint32_t step : {2000u, 4000u}) {
    const int refused = toBob->Refused();
    clock->Advance(step);
    ASSERT_TRUE(Pump([&] {
      return toBob->Refused() > refused && bobAtAlice->LinkState() == TMemberLinkState::Idle &&
             aliceScheduler->NextTryIn(bobAtAlice->UserID());
    })) << "after "
        << step << " ms: refused " << toBob->Refused() << " (was " << refused << "), link state "
        << static_cast<int>(bobAtAlice->LinkState()) << ", next try "
        << (aliceScheduler->NextTryIn(bobAtAlice->UserID()) ? "set" : "none") << ", retrying "
        << aliceScheduler->Retrying(bobAtAlice->UserID());
  }
  ASSERT_EQ(aliceScheduler->NextTryIn(bobAtAlice->UserID()), std::optional<uint32_t>(8000));
  EXPECT_EQ(aliceChanges, 0);

  toBob->Restore();
  toAlice->Restore();
  injected = true;  // the watcher saw the change
  ASSERT_TRUE(Pump([] { return true; }));
  EXPECT_EQ(aliceChanges, 0) << "acted on once the messages settled";
  clock->Advance(kNetworkSettleMs);
  ASSERT_TRUE(Pump([&] { return OneLinkSettled(); }));
  EXPECT_EQ(aliceChanges + bobChanges, 1) << "one source, one change, seen by the first to poll";
  EXPECT_EQ(lookups, 0) << "both members have fixed addresses";
}

TEST_F(ReconnectPair, AfterASleepLongerThanTheWatchdogOnlineLinksAreEndedAndTriedAtOnce) {
  ConnectOnce();
  const TTranserThreadPtr before = bobAtAlice->Link();
  aliceScheduler->NetworkChanged("woke", true);
  clock->Advance(kNetworkSettleMaxMs);
  // No back-off step passes on the clock: alice tries again at once.
  ASSERT_TRUE(Pump([&] { return OneLinkSettled() && bobAtAlice->Link() != before; }));
  EXPECT_EQ(toBob->Accepted(), 2);
}

TEST_F(ReconnectPair, AMemberWithoutAddressIsLookedUpAtMostOnceAMinute) {
  const THCMemberPtr carol = alice.AddMember("carol");  // no fixed address, nobody answers
  aliceScheduler->NetworkChanged("test");
  clock->Advance(kNetworkSettleMaxMs);
  ASSERT_TRUE(Pump([] { return true; }));
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(carol->Retrying());
  uint32_t waited = kNetworkSettleMaxMs;
  // Tries at 2, 4, 8, 16, 32 s: the look-up comes again only after a minute.
  while (waited < kAddressLookupIntervalMs + kNetworkSettleMaxMs) {
    const std::optional<uint32_t> next = aliceScheduler->NextTryIn(carol->UserID());
    ASSERT_TRUE(next);
    clock->Advance(*next);
    waited += *next;
    ASSERT_TRUE(Pump([] { return true; }));
    EXPECT_EQ(lookups, waited - kNetworkSettleMaxMs >= kAddressLookupIntervalMs ? 2 : 1)
        << "after " << waited << " ms";
  }
  EXPECT_FALSE(carol->Retrying()) << "after five tries the member shows offline again";
}

}  // namespace
}  // namespace tarnix::test
