// Members on secure links: two hosts link over TLS and pin each other's
// identity; a member that comes back with another identity, or plain, is
// refused on both sides; a relay that ends TLS on both sides with its own
// identity (a man in the middle who knows the shared key) is refused once the
// member is pinned, and at the first link when the member came from an
// invitation; a peer that speaks only the plain protocol is reached plain.
#include <gtest/gtest.h>

#include <thread>

#include "core/members/MemberIdentity.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/LogCapture.h"
#include "transport/connection/TranserThread.h"
#include "transport/secure/TlsPolicy.h"
#include "transport/server/TranserServer.h"

namespace tarnix {
namespace {

using test::PumpUntil;
using test::TCoreTestHost;

// Records what the person is told about identities.
struct TIdentityTold {
  std::mutex mutex;
  std::vector<std::string> told;  // guarded by mutex: "name fingerprint"
  void Attach(TCoreTestHost& host) {
    host.context.ports.identityChanged = [this](int32_t, const std::string& name,
                                                const std::string& fingerprint) {
      std::scoped_lock lock(mutex);
      told.push_back(name + " " + fingerprint);
    };
  }
  std::vector<std::string> Told() {
    std::scoped_lock lock(mutex);
    return told;
  }
};

// Two hosts with identities that know each other and have met once over TLS.
struct TPinnedPair {
  TCoreTestHost alice{"alice"};
  TCoreTestHost bob{"bob"};
  std::string aliceFingerprint = alice.EnableSecureLinks();
  std::string bobFingerprint = bob.EnableSecureLinks();
  THCMemberPtr bobAtAlice;
  THCMemberPtr aliceAtBob;

  TPinnedPair() {
    alice.Start();
    bob.Start();
    bobAtAlice = alice.AddMemberFor(bob);
    aliceAtBob = bob.AddMember("alice");
  }
  bool Meet() {
    alice.members->ConnectAll();
    return PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Online() && aliceAtBob->Online(); });
  }
  bool Part() {
    bobAtAlice->Disconnect();
    return PumpUntil({&alice, &bob}, [&] {
      return !bobAtAlice->Link() && !aliceAtBob->Link() && alice.manager->Count() == 0 &&
             bob.manager->Count() == 0;
    });
  }
};

TEST(SecureMembers, FirstTlsLinkPinsBothIdentitiesAndKeepsThemAcrossLinks) {
  test::TLogCapture log;
  TPinnedPair pair;
  ASSERT_TRUE(pair.Meet());
  EXPECT_TRUE(pair.bobAtAlice->Link()->Secure());
  EXPECT_EQ(pair.bobAtAlice->Node().GetFingerprint(), pair.bobFingerprint);
  EXPECT_EQ(pair.aliceAtBob->Node().GetFingerprint(), pair.aliceFingerprint);
  EXPECT_FALSE(pair.bobAtAlice->Node().GetVerified());
  EXPECT_TRUE(log.Contains("Identity pinned: bob"));
  ASSERT_TRUE(pair.Part());
  // Again, now pinned on both sides: the same identities pass.
  ASSERT_TRUE(pair.Meet());
  EXPECT_EQ(log.CountStartingWith("Identity changed"), 0);
}

// The same user name on another program: a new identity (a new machine, or
// someone else who learned the name and the key).
std::unique_ptr<TCoreTestHost> Impostor(const std::string& name, bool withIdentity) {
  auto host = std::make_unique<TCoreTestHost>(name);
  if (withIdentity) host->EnableSecureLinks();
  host->Start();
  return host;
}

TEST(SecureMembers, AMemberWithAnotherIdentityIsRefusedBeforeTheKeyGoesAndToldOnce) {
  test::TLogCapture log;
  TPinnedPair pair;
  TIdentityTold aliceTold;
  aliceTold.Attach(pair.alice);
  ASSERT_TRUE(pair.Meet());
  ASSERT_TRUE(pair.Part());

  const auto newBob = Impostor("bob", true);
  const THCMemberPtr aliceAtNewBob = newBob->AddMember("alice");
  const std::string newFingerprint = newBob->context.tls->OwnFingerprint();
  pair.bobAtAlice->SetPort(newBob->Port());
  const int requestsBefore = log.CountStartingWith("Trying authentication to bob");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    pair.alice.members->ConnectAll();
    ASSERT_TRUE(PumpUntil({&pair.alice, newBob.get()}, [&] {
      return log.CountStartingWith("Identity changed: bob") == attempt &&
             !pair.bobAtAlice->Link() && pair.alice.manager->Count() == 0 &&
             newBob->manager->Count() == 0;
    }));
  }
  EXPECT_EQ(log.CountStartingWith("Trying authentication to bob"), requestsBefore);
  EXPECT_FALSE(aliceAtNewBob->Online());
  EXPECT_TRUE(aliceAtNewBob->Node().GetAuth().empty()) << "the key never reached it";
  EXPECT_EQ(aliceTold.Told(), std::vector<std::string>{"bob " + newFingerprint});
  EXPECT_EQ(pair.bobAtAlice->OfferedIdentity(), newFingerprint);
  EXPECT_EQ(pair.bobAtAlice->Node().GetFingerprint(), pair.bobFingerprint) << "still the old pin";

  // The person compared the new fingerprint and accepts it: bob links again.
  ASSERT_TRUE(pair.bobAtAlice->AcceptOfferedIdentity());
  EXPECT_EQ(pair.bobAtAlice->Node().GetFingerprint(), newFingerprint);
  EXPECT_FALSE(pair.bobAtAlice->Node().GetVerified());
  aliceAtNewBob->Node().SetAuth(pair.bobAtAlice->Node().GetAuth());
  pair.alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&pair.alice, newBob.get()}, [&] { return pair.bobAtAlice->Online(); }));
}

TEST(SecureMembers, BobRefusesAnAliceWithAnotherIdentityEvenWithTheRightKey) {
  test::TLogCapture log;
  TPinnedPair pair;
  ASSERT_TRUE(pair.Meet());
  ASSERT_TRUE(pair.Part());
  const auto newAlice = Impostor("alice", true);
  const THCMemberPtr bobAtNewAlice =
      newAlice->AddMemberFor(pair.bob, pair.bobAtAlice->Node().GetAuth());
  newAlice->members->ConnectAll();
  ASSERT_TRUE(PumpUntil({newAlice.get(), &pair.bob}, [&] {
    return log.CountStartingWith("Identity changed: alice") > 0 && !bobAtNewAlice->Link() &&
           newAlice->manager->Count() == 0;
  }));
  EXPECT_FALSE(pair.aliceAtBob->Online());
  EXPECT_FALSE(bobAtNewAlice->Online());
  EXPECT_TRUE(newAlice->Boxes().empty()) << "a refusal, not a wrong key";
}

TEST(SecureMembers, APinnedMemberIsNeverLinkedPlainInEitherDirection) {
  test::TLogCapture log;
  TPinnedPair pair;
  ASSERT_TRUE(pair.Meet());
  ASSERT_TRUE(pair.Part());
  // Bob now speaks only the plain protocol.
  const auto plainBob = Impostor("bob", false);
  const THCMemberPtr aliceAtPlainBob =
      plainBob->AddMemberFor(pair.alice, pair.bobAtAlice->Node().GetAuth());
  // Alice offers TLS, is answered plain, and does not retry plain.
  pair.bobAtAlice->SetPort(plainBob->Port());
  pair.alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&pair.alice, plainBob.get()}, [&] {
    return log.CountStartingWith("Identity changed: bob") > 0 && !pair.bobAtAlice->Link() &&
           pair.alice.manager->Count() == 0;
  }));
  EXPECT_EQ(pair.bobAtAlice->OfferedIdentity(), kPlainIdentity);
  EXPECT_FALSE(pair.bobAtAlice->SpeaksPlain());
  // Plain bob reaches alice: she refuses him.
  plainBob->members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&pair.alice, plainBob.get()}, [&] {
    return log.CountStartingWith("Identity changed: bob") > 1 && !aliceAtPlainBob->Link() &&
           plainBob->manager->Count() == 0;
  }));
  EXPECT_FALSE(pair.bobAtAlice->Online());
  EXPECT_FALSE(aliceAtPlainBob->Online());
}

TEST(SecureMembers, APeerThatSpeaksOnlyPlainIsReachedPlainAndNotPinned) {
  test::TLogCapture log;
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");  // no identity: the plain protocol only
  alice.EnableSecureLinks();
  alice.Start();
  bob.Start();
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  const THCMemberPtr aliceAtBob = bob.AddMember("alice");
  alice.members->ConnectAll();
  ASSERT_TRUE(
      PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Online() && aliceAtBob->Online(); }));
  EXPECT_TRUE(log.Contains("Plain protocol only: bob"));
  EXPECT_FALSE(bobAtAlice->Link()->Secure());
  EXPECT_TRUE(bobAtAlice->Node().GetFingerprint().empty());
  EXPECT_TRUE(bobAtAlice->SpeaksPlain());

  // And bob reaches alice, whose side answers his plain banner plain.
  bobAtAlice->Disconnect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return !bobAtAlice->Link() && alice.manager->Count() == 0 && bob.manager->Count() == 0;
  }));
  aliceAtBob->SetAddress("127.0.0.1");
  aliceAtBob->SetPort(alice.Port());
  aliceAtBob->Connect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return aliceAtBob->Online(); }));
  EXPECT_FALSE(aliceAtBob->Link()->Secure());
}

// A relay on the path that ends TLS on both sides with an identity of its own
// and forwards the plain protocol between them: it knows the shared key (it
// passes the request through), but not the pinned identities.
class TInterceptingRelay {
 public:
  explicit TInterceptingRelay(int targetPort)
      : identity_(std::make_shared<const TTlsContext>(TTlsIdentity::Generate())) {
    server_.SetLocalPort("0");
    server_.SetOnGetTranserThread([this, targetPort](TTranserServer&, TServerSocketThread& st) {
      // The victim's side: accepted with the relay's identity.
      auto inner = TTranserThread::Create(st);
      inner->MarkAuthenticated();
      inner->SetTls(identity_, false);
      auto outer = TTranserThread::Create("127.0.0.1", targetPort);
      outer->SetTls(identity_, true);
      Splice(inner, outer);
      Splice(outer, inner);
      outer->Start();
      std::scoped_lock lock(mutex_);
      threads_.push_back(inner);
      threads_.push_back(outer);
      return inner;
    });
    EXPECT_TRUE(server_.Open());
  }
  ~TInterceptingRelay() {
    std::vector<TTranserThreadPtr> threads;
    {
      std::scoped_lock lock(mutex_);
      threads.swap(threads_);
    }
    for (const auto& thread : threads) thread->Disconnect();
    for (const auto& thread : threads) thread->WaitFor(std::chrono::seconds(20));
    server_.Close();
  }
  int Port() const { return server_.BoundPort(); }
  int Links() const {
    std::scoped_lock lock(mutex_);
    return static_cast<int>(threads_.size() / 2);
  }

 private:
  // Every task from one side is replayed to the other, data and all.
  static void Splice(const TTranserThreadPtr& from, const TTranserThreadPtr& to) {
    TTranserEvents events;
    std::weak_ptr<TTranserThread> target = to;
    events.OnTaskNotify = [target](TTranserThread& self, TTranserTask& task, int code) {
      if (code == tkArrived) self.AcceptTask(task.UID, new TMemoryStream(), 0);
      if (code == tkFinished && task.Result == trCompleted) {
        if (const auto peer = target.lock()) {
          auto* copy = new TMemoryStream(static_cast<TMemoryStream*>(task.Stream)->Data());
          TTranserTaskList::TLock lock(peer->Tasks());
          if (peer->NewTask(task.Name, copy, 0, {}, ptDefault, btAutoStream) == nullptr) {
            delete copy;
          }
        }
      }
      if (code == tkFreed) delete task.Stream;
    };
    events.OnTranserEnd = [target](TTranserThread&) {
      if (const auto peer = target.lock()) peer->Disconnect();
    };
    from->SetEvents(std::move(events));
  }

  const TTlsContextPtr identity_;
  TTranserServer server_;
  mutable std::mutex mutex_;
  std::vector<TTranserThreadPtr> threads_;  // guarded by mutex_
};

TEST(SecureMembers, AnInterceptingRelayIsRefusedOncePinned) {
  test::TLogCapture log;
  TPinnedPair pair;
  ASSERT_TRUE(pair.Meet());
  ASSERT_TRUE(pair.Part());
  const int requestsBefore = log.CountStartingWith("Trying authentication to bob");
  TInterceptingRelay relay(pair.bob.Port());
  pair.bobAtAlice->SetAddress("127.0.0.1");
  pair.bobAtAlice->SetPort(relay.Port());
  pair.alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&pair.alice, &pair.bob}, [&] {
    return log.CountStartingWith("Identity changed: bob") > 0 && !pair.bobAtAlice->Link();
  }));
  EXPECT_FALSE(pair.bobAtAlice->Online());
  EXPECT_FALSE(pair.aliceAtBob->Online());
  EXPECT_EQ(log.CountStartingWith("Trying authentication to bob"), requestsBefore)
      << "the key never went";
}

TEST(SecureMembers, AnInvitationPinsBeforeTheFirstLink) {
  test::TLogCapture log;
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.EnableSecureLinks();
  const std::string bobFingerprint = bob.EnableSecureLinks();
  alice.Start();
  bob.Start();
  const std::optional<TInvitation> invitation =
      ParseInvitation("  " + MakeInvitation("bob", bobFingerprint) + "\n");
  ASSERT_TRUE(invitation.has_value());
  EXPECT_EQ(invitation->name, "bob");
  EXPECT_EQ(invitation->fingerprint, bobFingerprint);
  bob.AddMember("alice");

  // Through an intercepting relay at the very first link: refused.
  TInterceptingRelay relay(bob.Port());
  const THCMemberPtr bobAtAlice = alice.AddMember(invitation->name, "127.0.0.1", relay.Port());
  bobAtAlice->Node().SetFingerprint(invitation->fingerprint);
  alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return log.CountStartingWith("Identity changed: bob") > 0 && !bobAtAlice->Link();
  }));
  EXPECT_FALSE(log.Contains("Trying authentication to bob"));

  // Directly: accepted.
  bobAtAlice->SetPort(bob.Port());
  bobAtAlice->Connect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Online(); }));
  EXPECT_EQ(bobAtAlice->Node().GetFingerprint(), bobFingerprint);
}

TEST(SecureMembers, InvitationTextIsParsedWithCare) {
  const std::string fingerprint = TTlsIdentity::Generate().Fingerprint();
  const std::string good = MakeInvitation("carol smith", fingerprint);
  EXPECT_EQ(good.rfind("tarnix:carol smith#", 0), 0u) << good;
  struct TCase {
    std::string text;
    bool valid;
  };
  const TCase cases[] = {
      {good, true},
      {"tarnix:a#b#" + fingerprint, true},  // the last '#' separates
      {"tarnix:#" + fingerprint, false},
      {"tarnix:carol", false},
      {"tarnix:carol#" + fingerprint.substr(3), false},
      {"mailto:carol#" + fingerprint, false},
      {"tarnix:ca\nrol#" + fingerprint, false},
      {"tarnix:" + std::string(300, 'x') + "#" + fingerprint, false},
      {"", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseInvitation(c.text).has_value(), c.valid) << c.text;
}

}  // namespace
}  // namespace tarnix
