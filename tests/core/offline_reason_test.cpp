// Why a member is not online, as its connection-state page tells it: no
// address known, the connection refused, refused by the member; and nothing
// once it is online. Two real member cores over 127.0.0.1.
#include <gtest/gtest.h>

#include "tests/support/CoreTestHost.h"

namespace tarnix::test {
namespace {

TEST(OfflineReason, EachFailedTrySaysWhy) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();

  const THCMemberPtr nowhere = alice.AddMember("carol");
  nowhere->Connect();
  EXPECT_EQ(nowhere->OfflineReason(), TOfflineReason::kNoAddress);

  // A port nobody listens on: bob's own, once bob's core is gone.
  int closedPort = 0;
  {
    TCoreTestHost gone("dave");
    gone.Start();
    closedPort = gone.Port();
  }
  const THCMemberPtr closed = alice.AddMember("dave", "127.0.0.1", closedPort);
  closed->Connect();
  EXPECT_TRUE(PumpUntil({&alice}, [&] {
    return closed->OfflineReason() == TOfflineReason::kRefused && closed->Link() == nullptr;
  }));

  // Bob knows alice by another key: he refuses her.
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob, "key-of-alice");
  const THCMemberPtr aliceAtBob = bob.AddMember("alice", "", 0, "key-of-bob");
  bobAtAlice->Connect();
  EXPECT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return bobAtAlice->OfflineReason() == TOfflineReason::kRefusedByMember &&
           bobAtAlice->Link() == nullptr;
  }));
  EXPECT_FALSE(bobAtAlice->Online());
}

TEST(OfflineReason, IsClearedOnceTheMemberIsOnline) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  bob.AddMember("alice");  // no address, no port
  bobAtAlice->SetOfflineReason(TOfflineReason::kNoAnswer);
  bobAtAlice->Connect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Online(); }));
  EXPECT_EQ(bobAtAlice->OfflineReason(), TOfflineReason::kNone);
}

}  // namespace
}  // namespace tarnix::test
