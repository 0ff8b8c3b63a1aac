// The start-up and shut-down sequence with the real member core: GoOnline
// connects the members (connecting to oneself shows its message and ends the
// pass), a member authenticates and the configuration is saved with its key,
// an unknown peer goes through the new-member prompt port, a member refused
// for another identity is told through the notice port, and Finalize
// disconnects the members, stops the server and saves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "core/manager/TranserManager.h"
#include "core/members/MemberList.h"
#include "core/server/Server.h"
#include "tests/startup/StartupFixture.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/FreePort.h"
#include "transport/secure/TlsPolicy.h"

namespace tarnix::test {
namespace {

// A prompt that records each asked name and keeps the answer callback in pending instead of
// calling it. The test can then accept later, after pumping has shown that the prompt was reached.
class TFakeNewPeerPrompt final : public INewPeerPromptPort {
 public:
  TNewPeerPromptShown ShowNewPeerPrompt(const std::string& userName,
                                        std::function<void(bool)> answer) override {
    names.push_back(userName);
    pending = std::move(answer);
    return {"New member", userName + " asks", 0};
  }
  std::vector<std::string> names;
  std::function<void(bool)> pending;
};

// Each notice is recorded with its text, caption and type, so the test can count notices and read
// them.
class TFakeNotices final : public INoticePort {
 public:
  void ShowNotice(const std::string& text, const std::string& caption, unsigned type) override {
    shown.push_back({text, caption, type});
  }
  std::vector<TShownMessageBox> shown;
};

class MemberCoreStartup : public StartupFixture {
 protected:
  // The same UI ports as the fake UI, except that new-peer prompts go to prompt_.
  THost& MakeContextWithPrompt() {
    TUiPorts ports = ui_.Ports();
    ports.newPeerPrompt = &prompt_;
    return MakeHost(ports);
  }

  // Runs the program's main loop and the peer's until condition holds.
  bool Pump(TCoreTestHost& peer, const std::function<bool()>& condition) {
    // Each attempt runs one pass of the program's main loop and then drains the peer, so messages
    // between the two sides keep moving while the condition is rechecked.
    return WaitFor([&] {
      loop_.RunOnce();
      peer.Drain();
      return condition();
    });
  }

  void WriteProgramConfig(int port,
                          const std::function<void(const TXMLConfigType&)>& members = {}) {
    WriteConfig([&](const TXMLConfigType& c) {
      c.GetSetting().GetRegistation().SetName("alice");
      c.GetSetting().GetProfile().SetDispname("Alice");
      c.GetSetting().GetServer().SetPort(port);
      // members is optional; an empty std::function converts to false and adds nothing.
      if (members) members(c);
    });
  }

  TFakeNewPeerPrompt prompt_;
};

TEST_F(MemberCoreStartup, ConnectingToOneselfShowsItsMessageAndEndsThePass) {
  const int port = FreePort();
  WriteProgramConfig(port, [&](const TXMLConfigType& c) {
    // The stored member "me" points through localhost at the program's own port, so going online
    // connects to itself.
    AddStoredMember(c, "me", "localhost", port);
    AddStoredMember(c, "later", "127.0.0.1", FreePort());
  });
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  ASSERT_EQ(ui_.messageBox.shown.size(), 1u);
  EXPECT_EQ(ui_.messageBox.shown[0].text, "This member is this program itself.");
  EXPECT_EQ(ui_.messageBox.shown[0].caption, "Connection");
  EXPECT_EQ(ui_.messageBox.shown[0].type, kMbOk | kMbIconError);
  EXPECT_EQ(ctx.connectionManager->Count(), 0) << "the member after the failing one was not tried";
  EXPECT_TRUE(log_.Contains("Server started."));
  // The failed connection ends only the connecting pass: start-up still succeeds and the server
  // keeps listening.
  EXPECT_TRUE(ctx.server->Listening());
  ExitProgram(ctx, true);
  EXPECT_TRUE(log_.Contains("Terminating server..."));
}

TEST_F(MemberCoreStartup, AMemberComesOnlineIsSavedWithItsKeyAndIsDisconnectedAtFinalize) {
  TCoreTestHost bob("bob");
  bob.Start();
  // bob has to know alice in advance, so the link is accepted on his side without a prompt.
  const THCMemberPtr aliceAtBob = bob.AddMember("alice");
  WriteProgramConfig(FreePort(), [&](const TXMLConfigType& c) {
    AddStoredMember(c, "bob", "127.0.0.1", bob.Port());
  });
  THost& ctx = MakeContext();
  ASSERT_TRUE(Start(ctx));
  THCMemberList* members = ctx.members ? &*ctx.members : nullptr;
  ASSERT_NE(members, nullptr);
  const THCMemberPtr bobAtAlice = members->FindByName("bob");
  // The condition also compares the saved configuration's key with the live one, so the wait lasts
  // until the authentication key has been saved to disk, not only until both sides are online.
  ASSERT_TRUE(Pump(bob, [&] {
    return bobAtAlice->Online() && aliceAtBob->Online() &&
           aliceAtBob->Node().GetDispname() == "Alice" &&
           SavedConfig().GetMemberList().Item(0).GetAuth() == bobAtAlice->Node().GetAuth();
  }));
  // The agreed key is 32 lowercase hex characters, and both ends hold the same one.
  EXPECT_TRUE(std::regex_match(bobAtAlice->Node().GetAuth(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(aliceAtBob->Node().GetAuth(), bobAtAlice->Node().GetAuth());
  EXPECT_TRUE(ui_.messageBox.shown.empty());

  ExitProgram(ctx, true);
  EXPECT_GE(log_.IndexOf("Disconnecting..bob"), 0);
  // Each member is disconnected before the server is terminated.
  EXPECT_LT(log_.IndexOf("Disconnecting..bob"), log_.IndexOf("Terminating server..."));
  EXPECT_FALSE(ctx.members);
  EXPECT_FALSE(ctx.server);
  // The peer notices the dropped link only after it drains, so this waits rather than checking
  // once.
  EXPECT_TRUE(WaitFor([&] {
    bob.Drain();
    return aliceAtBob->Link() == nullptr;
  }));
  // The key saved at finalize is still the one both sides agreed on.
  EXPECT_EQ(SavedConfig().GetMemberList().Item(0).GetAuth(), aliceAtBob->Node().GetAuth());
}

TEST_F(MemberCoreStartup, AnUnknownPeerIsAskedAboutThroughThePromptPort) {
  const int port = FreePort();
  // No stored members: bob is unknown to alice and must connect to her himself.
  WriteProgramConfig(port);
  THost& ctx = MakeContextWithPrompt();
  ASSERT_TRUE(Start(ctx));
  TCoreTestHost bob("bob");
  bob.Start();
  const THCMemberPtr aliceAtBob = bob.AddMember("alice", "127.0.0.1", port);
  aliceAtBob->Connect();
  ASSERT_TRUE(Pump(bob, [&] { return static_cast<bool>(prompt_.pending); }));
  EXPECT_EQ(prompt_.names, (std::vector<std::string>{"bob"}));
  // Answering yes through the kept callback lets the program add bob and bring the link online.
  prompt_.pending(true);
  ASSERT_TRUE(Pump(bob, [&] {
    const THCMemberPtr added = ctx.members->FindByName("bob");
    return added && added->Online() && aliceAtBob->Online();
  }));
  EXPECT_EQ(ctx.members->FindByName("bob")->Node().GetAuth(), aliceAtBob->Node().GetAuth());
  ExitProgram(ctx, true);
}

// Bob's identity is not the one pinned for him: the link is refused and the
// person is told once, without a box that holds the main loop.
TEST_F(MemberCoreStartup, AMemberWithAnotherIdentityIsToldThroughTheNoticePort) {
  TCoreTestHost bob("bob");
  const std::string bobFingerprint = bob.EnableSecureLinks();
  bob.Start();
  bob.AddMember("alice");
  // A pin of kFingerprintLength 'A' characters cannot match bob's real fingerprint, so every
  // secure link from him is refused.
  const std::string pinned = std::string(kFingerprintLength, 'A');
  WriteProgramConfig(FreePort(), [&](const TXMLConfigType& c) {
    AddStoredMember(c, "bob", "127.0.0.1", bob.Port());
    c.GetMemberList().Item(0).SetFingerprint(pinned);
  });
  TFakeNotices notices;
  TUiPorts ports = ui_.Ports();
  ports.notice = &notices;
  THost& ctx = MakeHost(ports);
  ASSERT_TRUE(Start(ctx));
  // If no TLS context was built, the failure message shows identityError.
  ASSERT_TRUE(ctx.coreContext.tls) << ctx.identityError;
  const THCMemberPtr bobAtAlice = ctx.members->FindByName("bob");
  ASSERT_TRUE(Pump(bob, [&] { return !notices.shown.empty(); }));
  ASSERT_EQ(notices.shown.size(), 1u);
  const std::string& text = notices.shown[0].text;
  EXPECT_NE(text.find("bob"), std::string::npos) << text;
  // The notice quotes bob's offered fingerprint in the form GroupFingerprint gives it.
  EXPECT_NE(text.find(GroupFingerprint(bobFingerprint)), std::string::npos) << text;
  EXPECT_EQ(notices.shown[0].caption, "Identity changed");
  EXPECT_EQ(notices.shown[0].type, kMbOk | kMbIconWarning);
  EXPECT_TRUE(ui_.messageBox.shown.empty());
  // The refusal keeps the pinned value and records the offered one separately, so nothing is
  // re-pinned silently.
  EXPECT_EQ(bobAtAlice->Node().GetFingerprint(), pinned);
  EXPECT_EQ(bobAtAlice->OfferedIdentity(), bobFingerprint);

  // Told once per identity: a second refusal of the same one stays quiet.
  bobAtAlice->Connect();
  // The wait ends once the second refusal is logged and the link is gone, which shows that the
  // repeated refusal was handled without a second notice.
  ASSERT_TRUE(Pump(bob, [&] {
    return log_.CountStartingWith("Identity changed: bob") >= 2 && bobAtAlice->Link() == nullptr;
  }));
  EXPECT_EQ(notices.shown.size(), 1u);
  ExitProgram(ctx, true);
}

}  // namespace
}  // namespace tarnix::test
