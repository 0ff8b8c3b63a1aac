// A real tarnix program and a peer that speaks only the plain protocol (a
// member core without an identity, in this process): the program offers TLS,
// is answered with the plain banner and links plain; the peer connects plain
// and is answered plain. Neither side pins anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/CoreTestHost.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramCopy.h"
#include "tests/support/TempFolder.h"
#include "transport/connection/TranserThread.h"

namespace tarnix::test {
namespace {

TEST(PlainPeerProgram, AProgramAndAPlainPeerReachEachOtherBothWays) {
#ifndef TARNIX_PROGRAM
  GTEST_SKIP() << "the tarnix program is built only with the user interface";
#else
  const std::string key = "0123456789abcdef0123456789abcdef";
  TCoreTestHost bob("bob");  // the plain peer
  bob.Start();
  const THCMemberPtr aliceAtBob = bob.AddMember("alice", "", 0, key);

  TProgramCopy alice(TARNIX_PROGRAM, "plain peer alice");
  const int alicePort = FreePort();
  alice.Configure("alice", alicePort, "bob", bob.Port(), key);
  ASSERT_TRUE(alice.Start());
  // The program reaches the peer: TLS offered, plain banner back, plain again.
  ASSERT_TRUE(PumpUntil(
      {&bob}, [&] { return aliceAtBob->Online(); }, std::chrono::seconds(60)))
      << alice.DebugLog();
  EXPECT_FALSE(aliceAtBob->Link()->Secure());
  ASSERT_TRUE(
      WaitFor([&] { return alice.LogHas("Authentication OK: bob"); }, std::chrono::seconds(60)))
      << alice.DebugLog();
  EXPECT_TRUE(alice.LogHas("Plain protocol only: bob")) << alice.DebugLog();

  // The peer reaches the program: its plain banner is answered plain.
  aliceAtBob->Disconnect();
  ASSERT_TRUE(PumpUntil({&bob}, [&] { return !aliceAtBob->Link(); }));
  aliceAtBob->SetAddress("127.0.0.1");
  aliceAtBob->SetPort(alicePort);
  const int before = alice.LogCount("Authentication OK: bob");
  // The program may reach the peer first again (it reconnects); either way
  // the next link is plain and authenticated.
  aliceAtBob->Connect();
  ASSERT_TRUE(PumpUntil(
      {&bob},
      [&] { return aliceAtBob->Online() && alice.LogCount("Authentication OK: bob") > before; },
      std::chrono::seconds(60)))
      << alice.DebugLog();
  EXPECT_FALSE(aliceAtBob->Link()->Secure());
  ASSERT_EQ(alice.Stop(), std::optional<int>(0)) << alice.DebugLog();
  EXPECT_TRUE(alice.Saved().GetMemberList().Item(0).GetFingerprint().empty());
#endif
}

}  // namespace
}  // namespace tarnix::test
