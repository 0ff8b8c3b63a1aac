// Anonymous peers against a real member core over loopback: what they may
// claim, how many are let in, and that they leave nothing behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/members/PresenceStates.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/LogCapture.h"
#include "transport/connection/TranserThread.h"
#include "transport/wire/WireFormat.h"

namespace tarnix::test {
namespace {

// A program without a user name whose "member" bob is asked with the
// anonymous key: its requests are anonymous ones.
struct TAnonymousPeer {
  TCoreTestHost host{""};
  THCMemberPtr bob;
  explicit TAnonymousPeer(TCoreTestHost& target) {
    host.Start();
    bob = host.AddMemberFor(target, std::string(kAnonymousKey));
  }
};

int AnonymousOnline(const TCoreTestHost& host) {
  int count = 0;
  for (const THCMemberPtr& member : host.members->Snapshot()) {
    if (member->Anonymous() && member->Online()) ++count;
  }
  return count;
}

TEST(AnonymousPeers, AChosenDisplayNameIsIgnoredAndTheMemberGoesWithItsLink) {
  TCoreTestHost bob("bob");
  bob.Start();
  bob.AddMember("carol");
  TAnonymousPeer peer(bob);
  peer.host.config.GetSetting().GetProfile().SetDispname("carol");
  peer.host.members->ConnectAll();
  THCMemberPtr seen;
  ASSERT_TRUE(PumpUntil({&peer.host, &bob}, [&] {
    seen = bob.members->FindByName(kAnonymousKey);
    return seen && seen->Online();
  }));
  EXPECT_TRUE(seen->Link()->Anonymous());
  // It calls itself carol, then changes its state; by the time the state is
  // there, the name was read before it.
  peer.bob->SendDisplayName();
  peer.host.members->SetOwnState(kStateBusy);
  ASSERT_TRUE(PumpUntil({&peer.host, &bob}, [&] { return seen->State() == kStateBusy; }));
  EXPECT_EQ(seen->Node().GetDispname(), kAnonymousKey);
  // Its link ends: so does the member.
  peer.bob->Disconnect();
  ASSERT_TRUE(PumpUntil({&peer.host, &bob}, [&] {
    return bob.members->FindByName(kAnonymousKey) == nullptr && bob.manager->Count() == 0;
  }));
  EXPECT_EQ(bob.members->Count(), 1);
}

TEST(AnonymousPeers, OnlyAFewAreLetInAtOnce) {
  TLogCapture log;
  TCoreTestHost bob("bob");
  bob.Start();
  std::vector<std::unique_ptr<TAnonymousPeer>> peers;
  for (int i = 0; i < kMaxAnonymousLinks; ++i) {
    peers.push_back(std::make_unique<TAnonymousPeer>(bob));
    peers.back()->host.members->ConnectAll();
    ASSERT_TRUE(
        PumpUntil({&peers.back()->host, &bob}, [&] { return AnonymousOnline(bob) == i + 1; }));
  }
  TAnonymousPeer extra(bob);
  extra.host.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&extra.host, &bob}, [&] {
    return log.CountStartingWith("Anonymous peer refused: ") >= 1 && extra.bob->Link() == nullptr;
  }));
  EXPECT_EQ(AnonymousOnline(bob), kMaxAnonymousLinks);
  // A slot freed by one that leaves is open again.
  peers.front()->bob->Disconnect();
  ASSERT_TRUE(PumpUntil({&peers.front()->host, &bob},
                        [&] { return AnonymousOnline(bob) == kMaxAnonymousLinks - 1; }));
  extra.host.members->ConnectAll();
  ASSERT_TRUE(
      PumpUntil({&extra.host, &bob}, [&] { return AnonymousOnline(bob) == kMaxAnonymousLinks; }));
}

TEST(AnonymousPeers, SixHundredComingsAndGoingsLeaveNoMemberBehind) {
  TCoreTestHost bob("bob");
  bob.Start();
  bob.AddMember("carol");
  TAnonymousPeer peer(bob);
  for (int cycle = 0; cycle < 600; ++cycle) {
    peer.host.members->ConnectAll();
    ASSERT_TRUE(PumpUntil({&peer.host, &bob}, [&] { return AnonymousOnline(bob) == 1; }))
        << "cycle " << cycle;
    peer.bob->Disconnect();
    ASSERT_TRUE(PumpUntil({&peer.host, &bob},
                          [&] {
                            return bob.members->Count() == 1 && bob.manager->Count() == 0 &&
                                   peer.host.manager->Count() == 0;
                          }))
        << "cycle " << cycle;
  }
}

}  // namespace
}  // namespace tarnix::test
