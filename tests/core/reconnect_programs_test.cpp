// Two real tarnix programs whose only way to each other is a relay per
// direction that the test cuts and restores: after a drop both come back
// online within the first steps of the back-off (the periodic reconnect would
// wait ten minutes), and they end with exactly one link between them, also
// when both try at the same moment, when one of them restarts and when the
// link went silent until the watchdog ended it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TcpRelay.h"

namespace tarnix::test {
namespace {

#ifdef TARNIX_PROGRAM
constexpr char kKey[] = "00112233445566778899aabbccddeeff";
constexpr auto kDeadline = std::chrono::seconds(40);

class ReconnectPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    const int alicePort = FreePort();
    const int bobPort = FreePort();
    ASSERT_GT(alicePort, 0);
    ASSERT_GT(bobPort, 0);
    toAlice = std::make_unique<TTcpRelay>(alicePort);
    toBob = std::make_unique<TTcpRelay>(bobPort);
    alice.Configure("alice", alicePort, "bob", toBob->Port(), kKey);
    bob.Configure("bob", bobPort, "alice", toAlice->Port(), kKey);

    ASSERT_TRUE(bob.Start());
    ASSERT_TRUE(WaitFor([&] { return bob.LogCount("Server started.") == 1; }, kDeadline)) << Logs();
    ASSERT_TRUE(alice.Start());
    ASSERT_TRUE(WaitFor([&] { return OnlineTimes(1); }, kDeadline)) << Logs();
  }

  // Each side has logged n authenticated links and exactly one link is up.
  bool OnlineTimes(int n) const {
    return alice.LogCount("Authentication OK: bob") == n &&
           bob.LogCount("Authentication OK: alice") == n && toAlice->Live() + toBob->Live() == 1;
  }
  std::string Logs() const {
    return "---- alice:\n" + alice.DebugLog() + "\n---- bob:\n" + bob.DebugLog() +
           "\n---- relays (live/accepted/refused): to alice " + Counts(*toAlice) + ", to bob " +
           Counts(*toBob);
  }
  static std::string Counts(const TTcpRelay& relay) {
    return std::to_string(relay.Live()) + "/" + std::to_string(relay.Accepted()) + "/" +
           std::to_string(relay.Refused());
  }

  TProgramCopy alice{TARNIX_PROGRAM, "reconnect alice"};
  TProgramCopy bob{TARNIX_PROGRAM, "reconnect bob"};
  std::unique_ptr<TTcpRelay> toAlice;
  std::unique_ptr<TTcpRelay> toBob;
};

TEST_F(ReconnectPrograms, ACutLinkComesBackAsOneLinkSoonAfterItIsRestored) {
  toAlice->Cut();
  toBob->Cut();
  // Both saw the drop and both tried once in vain through the cut network.
  ASSERT_TRUE(WaitFor(
      [&] {
        return alice.LogCount("Link to bob dropped; reconnecting.") == 1 &&
               bob.LogCount("Link to alice dropped; reconnecting.") == 1 &&
               toAlice->Refused() >= 1 && toBob->Refused() >= 1;
      },
      kDeadline))
      << Logs();
  toAlice->Restore();
  toBob->Restore();
  ASSERT_TRUE(WaitFor([&] { return OnlineTimes(2); }, kDeadline)) << Logs();
  EXPECT_EQ(alice.Stop(), std::optional<int>(0)) << Logs();
  EXPECT_EQ(bob.Stop(), std::optional<int>(0)) << Logs();
  // Neither side lost the restored link again before the programs ended.
  EXPECT_EQ(alice.LogCount("Link to bob dropped; reconnecting."), 1) << Logs();
}

TEST_F(ReconnectPrograms, ALinkStalledPastTheWatchdogIsEndedAsADropAndTriedAgain) {
  // The network goes silent: nothing arrives, nothing is refused.
  toAlice->Stall();
  toBob->Stall();
  const auto watchdog = std::chrono::seconds(60);
  ASSERT_TRUE(WaitFor(
      [&] {
        return alice.LogCount("Link to bob dropped; reconnecting.") == 1 &&
               bob.LogCount("Link to alice dropped; reconnecting.") == 1;
      },
      watchdog + kDeadline))
      << Logs();
  toAlice->Restore();
  toBob->Restore();
  ASSERT_TRUE(WaitFor([&] { return OnlineTimes(2); }, kDeadline)) << Logs();
}

TEST_F(ReconnectPrograms, AProgramThatRestartsIsOnlineAgainWithOneLink) {
  ASSERT_EQ(bob.Stop(), std::optional<int>(0)) << Logs();
  // bob's own exit ended its link on purpose: it was not retried as a drop.
  EXPECT_EQ(bob.LogCount("Link to alice dropped; reconnecting."), 0) << Logs();
  // For alice the peer went away: a drop, tried again while bob is gone.
  ASSERT_TRUE(WaitFor(
      [&] {
        return alice.LogCount("Link to bob dropped; reconnecting.") == 1 && toBob->Refused() >= 1;
      },
      kDeadline))
      << Logs();
  // bob stored alice's own port as she told it; the test's network is the relay.
  const TXMLConfigType bobSaved = bob.Saved();
  bobSaved.GetMemberList().Item(0).SetPort(toAlice->Port());
  bob.Save(bobSaved);
  ASSERT_TRUE(bob.Start());
  ASSERT_TRUE(WaitFor(
      [&] {
        return alice.LogCount("Authentication OK: bob") == 2 &&
               toAlice->Live() + toBob->Live() == 1 &&
               bob.LogCount("Authentication OK: alice") >= 1;
      },
      kDeadline))
      << Logs();
  EXPECT_EQ(alice.Stop(), std::optional<int>(0)) << Logs();
  EXPECT_EQ(bob.Stop(), std::optional<int>(0)) << Logs();
}
#endif

}  // namespace
}  // namespace tarnix::test
