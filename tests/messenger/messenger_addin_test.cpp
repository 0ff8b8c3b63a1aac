// The messenger add-in over a fake messenger: registration, the session
// names and roles, and the session step against a real tarnix-service on
// loopback with two real member cores, so the side that did not invite
// really dials the other.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/members/MemberList.h"
#include "messenger/MessengerAddin.h"
#include "netservices/connection/TConnectionService.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/CoreTestHost.h"

namespace tarnix::test {
namespace {

// A messenger as the add-in sees it; records what it was asked.
class TFakeBridge final : public MessengerBridge {
 public:
  bool IsAvailable() override { return available; }
  // Logs the command line it was given, so the cases can check that the add-in quotes the program
  // path and appends " /s".
  bool RegisterApplication(const TMessengerApplication& application) override {
    calls.push_back("register " + application.commandLine);
    return registerSucceeds;
  }
  bool UnregisterApplication(const std::string& guid) override {
    calls.push_back("unregister " + guid);
    return true;
  }
  // Logs the process id it was asked about; the recorder's ports always pass 4242.
  std::optional<TMessengerSession> LaunchingSession(std::int64_t processId) override {
    calls.push_back("session " + std::to_string(processId));
    return session;
  }

  // Both flags start true, so a plain bridge registers successfully. session starts empty, so
  // QuerySession fails until a test sets it. calls keeps every request in order.
  bool available = true;
  bool registerSucceeds = true;
  std::optional<TMessengerSession> session;
  std::vector<std::string> calls;
};

// Ports that record the boxes and the waits.
struct TRecorder {
  std::vector<TRecordedBox> boxes;
  // Counts every call to the wait port; onWait receives that count after the increment, so it sees
  // 1 on the first wait.
  int waits = 0;
  std::function<void(int)> onWait;

  TMessengerAddinPorts Ports(const std::filesystem::path& programFile) {
    TMessengerAddinPorts ports;
    // Answers "section/key" so tests can see which text was picked. The one exception is
    // MSG_NOTFOUND, which returns a real format so the filled-in partner name shows up, as in "No
    // partner nobody.".
    ports.text = [](const std::string& section, const std::string& key) {
      if (key == "MSG_NOTFOUND") return std::string("No partner %s.");
      return section + "/" + key;
    };
    // Always answers 1, whatever the box type.
    ports.messageBox = [this](const std::string& text, const std::string& caption, unsigned type) {
      boxes.push_back({text, caption, type});
      return 1;
    };
    // Every wait must use kSessionRetryWaitMs. Returning true lets the step keep trying; the test
    // that returns false shows the step then stops.
    ports.wait = [this](int ms) {
      EXPECT_EQ(ms, kSessionRetryWaitMs);
      ++waits;
      if (onWait) onWait(waits);
      return true;
    };
    ports.programFile = programFile;
    // A fixed id, so the last bridge call can be checked as "session 4242".
    ports.processId = 4242;
    return ports;
  }
  // Only the box texts, in the order they were shown.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const TRecordedBox& box : boxes) texts.push_back(box.text);
    return texts;
  }
};

TEST(MessengerRegistration, EachPathShowsItsOwnOutcome) {
  struct Case {
    const char* name;
    std::string path;
    bool available;
    bool registerSucceeds;
    bool result;
    std::string text;
    std::string caption;
    std::vector<std::string> calls;
  };
  const std::string guid = kMessengerAppGuid;
  // The first two cases reject the path before the bridge is touched, so calls stays empty. "no
  // messenger" also records no call, because IsAvailable is not logged. Whenever registration is
  // attempted, unregistering comes before registering.
  const std::vector<Case> cases = {
      {"path with a byte outside 32..126",
       "/opt/t\xc3\xa4rnix/tarnix",
       true,
       true,
       false,
       "Utils/MSGR_PATH",
       "gen/EXCL",
       {}},
      {"path with a tab", "/opt/a\tb/tarnix", true, true, false, "Utils/MSGR_PATH", "gen/EXCL", {}},
      {"no messenger", "/opt/tarnix/tarnix", false, true, false, "Utils/MSGR_FAIL", "gen/ERR", {}},
      {"messenger refuses",
       "/opt/tarnix/tarnix",
       true,
       false,
       false,
       "Utils/MSGR_ALREADY",
       "gen/ERR",
       {"unregister " + guid, "register \"/opt/tarnix/tarnix\" /s"}},
      {"registered",
       "/opt/tarnix/tarnix",
       true,
       true,
       true,
       "Utils/MSGR_REG",
       "gen/CMPL",
       {"unregister " + guid, "register \"/opt/tarnix/tarnix\" /s"}},
  };
  // SCOPED_TRACE puts the case name on any failure inside this loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeBridge bridge;
    bridge.available = c.available;
    bridge.registerSucceeds = c.registerSucceeds;
    TRecorder recorder;
    THCMessengerAddin addin(bridge, recorder.Ports(c.path));
    EXPECT_EQ(addin.RegisterWithMessenger(), c.result);
    // Every outcome, success or failure, shows exactly one box.
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, c.text);
    EXPECT_EQ(recorder.boxes[0].caption, c.caption);
    // The box type is OK plus the information icon on success, or OK plus the error icon
    // otherwise.
    EXPECT_EQ(recorder.boxes[0].type,
              kAddinMbOk | (c.result ? kAddinMbIconInformation : kAddinMbIconError));
    EXPECT_EQ(bridge.calls, c.calls);
  }
}

TEST(MessengerRegistration, RegisteringTwiceSucceedsBothTimesAndUnregisteringIsSilent) {
  TFakeBridge bridge;
  TRecorder recorder;
  THCMessengerAddin addin(bridge, recorder.Ports("/opt/tarnix/tarnix"));
  EXPECT_TRUE(addin.RegisterWithMessenger());
  EXPECT_TRUE(addin.RegisterWithMessenger());
  // Each registration unregisters and then registers, so two registrations give four bridge calls.
  EXPECT_EQ(bridge.calls.size(), 4u);
  EXPECT_TRUE(addin.UnregisterFromMessenger());
  bridge.available = false;
  EXPECT_FALSE(addin.UnregisterFromMessenger());
  // Only the two registrations showed boxes; neither unregister added one, even the one that
  // failed.
  EXPECT_EQ(recorder.boxes.size(), 2u);

  // The bridge the program ships has no messenger: the first start does not ask.
  TNoMessengerBridge none;
  THCMessengerAddin shipped(none, recorder.Ports("/opt/tarnix/tarnix"));
  EXPECT_FALSE(shipped.MessengerAvailable());
}

// SessionName keeps the text before the first "@". A name with no "@" gives an empty string, the
// same as an empty input.
TEST(MessengerSession, NamesAreCutAtTheFirstAtAndTheLowFourFlagBitsGiveTheRole) {
  EXPECT_EQ(SessionName("alice@example.org"), "alice");
  EXPECT_EQ(SessionName("a@b@c"), "a");
  EXPECT_EQ(SessionName("@host"), "");
  EXPECT_EQ(SessionName("nohost"), "");
  EXPECT_EQ(SessionName(""), "");

  // Only an exact "/s" as the first argument after the program counts. Case matters, later
  // arguments are allowed, and "/s" further along is not enough.
  EXPECT_TRUE(IsSessionLaunch({"tarnix", "/s"}));
  EXPECT_TRUE(IsSessionLaunch({"tarnix", "/s", "/debug"}));
  EXPECT_FALSE(IsSessionLaunch({"tarnix", "/S"}));
  EXPECT_FALSE(IsSessionLaunch({"tarnix", "/debug", "/s"}));
  EXPECT_FALSE(IsSessionLaunch({"tarnix"}));

  TFakeBridge bridge;
  TRecorder recorder;
  THCMessengerAddin addin(bridge, recorder.Ports("/opt/tarnix/tarnix"));
  std::string mine, partner;
  bool inviter = false;
  EXPECT_FALSE(addin.QuerySession(mine, partner, inviter));  // no session
  // The role comes from the low four bits: 0x31 masks to 1 and invites like 1 does, while 0x10
  // masks to 0 and does not invite, like 0 and 2.
  for (const auto& [flags, invites] : std::vector<std::pair<std::uint32_t, bool>>{
           {1, true}, {0x31, true}, {0, false}, {2, false}, {0x10, false}}) {
    bridge.session = TMessengerSession{"me@host", "you@host", flags};
    ASSERT_TRUE(addin.QuerySession(mine, partner, inviter));
    EXPECT_EQ(mine, "me");
    EXPECT_EQ(partner, "you");
    EXPECT_EQ(inviter, invites) << flags;
  }
  EXPECT_EQ(bridge.calls.back(), "session 4242");
}

#if defined(TARNIX_SERVICE_PROGRAM)

// Two member cores logged in at one real connection service.
class SessionStepTest : public testing::Test {
 protected:
  // A port of 0 means the service process did not come up; its output is shown to explain why.
  // Each client logs in with its own core's port, so the service knows where that member can be
  // reached.
  void SetUp() override {
    ASSERT_GT(service_.Port(), 0) << service_.Output();
    alice_.Start();
    bob_.Start();
    alice_.SetNewPeerAnswer(true);
    aliceClient_ = Client(alice_);
    bobClient_ = Client(bob_);
    ASSERT_TRUE(aliceClient_->Login("alice", "alice-pw", false, alice_.Port()));
    ASSERT_TRUE(bobClient_->Login("bob", "bob-pw", false, bob_.Port()));
  }

  // The listening port is read from the host on every call, not copied once at creation.
  std::unique_ptr<TConnectionService> Client(TCoreTestHost& host) {
    TConnectionServiceSettings settings;
    settings.serviceUrl = service_.BaseUrl() + "serv.php";
    settings.agent = "tarnix-test";
    settings.listeningPort = [&host] { return host.Port(); };
    return std::make_unique<TConnectionService>(*host.members, std::move(settings));
  }

  // The add-in of bob's program.
  std::unique_ptr<THCMessengerAddin> BobAddin() {
    // Bob's add-in is wired to bob's client, member list and services. Repaints are only counted.
    TMessengerAddinPorts ports = recorder_.Ports("/opt/tarnix/tarnix");
    ports.connectionService = [this] { return bobClient_.get(); };
    ports.members = [this] { return bob_.members.get(); };
    ports.services = [this] { return &bob_.services; };
    ports.repaint = [this] { ++repaints_; };
    return std::make_unique<THCMessengerAddin>(bridge_, std::move(ports));
  }

  // service_ is declared first, so it is built before the hosts and clients and destroyed after
  // them.
  TServiceProcess service_{TARNIX_SERVICE_PROGRAM};
  TCoreTestHost alice_{"alice", "alice-pw"};
  TCoreTestHost bob_{"bob", "bob-pw"};
  std::unique_ptr<TConnectionService> aliceClient_;
  std::unique_ptr<TConnectionService> bobClient_;
  TFakeBridge bridge_;
  TRecorder recorder_;
  int repaints_ = 0;
};

TEST_F(SessionStepTest, PartnerFoundOnTheSecondTryBecomesAMemberAndTheNonInviterConnects) {
  std::vector<std::intptr_t> sessions;
  // Records the wParam of every MakeSession call; the test expects exactly one, carrying the new
  // member's UserID.
  bob_.services.CreateService("messenger/MakeSession", [&](std::intptr_t wParam, std::intptr_t) {
    sessions.push_back(wParam);
    return std::intptr_t{0};
  });
  // Alice announces her session only while bob waits for the first time.
  recorder_.onWait = [&](int wait) {
    if (wait == 1) {
      EXPECT_EQ(aliceClient_->CreateSession("alicesess"), 200);
    }
  };
  ASSERT_TRUE(BobAddin()->OpenSessionWithPartner("bobsess", "alicesess", false));
  EXPECT_EQ(recorder_.waits, 1);
  // The first box shows the lookup result, here "alice", with an empty caption.
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{"alice"});
  EXPECT_EQ(recorder_.boxes[0].caption, "");
  // Bob announced his own session too.
  EXPECT_EQ(aliceClient_->GetSession("bobsess"), "bob");

  const THCMemberPtr member = bob_.members->FindByName("alice");
  ASSERT_TRUE(member);
  EXPECT_EQ(member->Node().GetDispname(), "alice");
  EXPECT_EQ(sessions, std::vector<std::intptr_t>{member->UserID()});
  EXPECT_EQ(repaints_, 1);
  // Bob did not invite: he dials alice at the address the service knows.
  ASSERT_TRUE(WaitFor([&] {
    alice_.Drain();
    bob_.Drain();
    return member->Online();
  })) << service_.Output();
}

// Alice's session exists before the step begins, so no wait happens. As inviter, bob adds the
// member but neither links nor starts connecting.
TEST_F(SessionStepTest, TheInviterAddsTheMemberButDoesNotConnect) {
  ASSERT_EQ(aliceClient_->CreateSession("alicesess"), 200);
  ASSERT_TRUE(BobAddin()->OpenSessionWithPartner("bobsess", "alicesess", true));
  const THCMemberPtr member = bob_.members->FindByName("alice");
  ASSERT_TRUE(member);
  EXPECT_FALSE(member->Link());
  EXPECT_FALSE(member->Connecting());
  EXPECT_EQ(recorder_.waits, 0);
}

// An existing member named "alice" is reused, so the member count does not change.
TEST_F(SessionStepTest, AnExistingMemberIsUsedAndNoneIsAdded) {
  bob_.AddMember("alice");
  const int before = bob_.members->Count();
  ASSERT_EQ(aliceClient_->CreateSession("alicesess"), 200);
  ASSERT_TRUE(BobAddin()->OpenSessionWithPartner("bobsess", "alicesess", true));
  EXPECT_EQ(bob_.members->Count(), before);
}

// Every try fails. The boxes are the empty lookup result, then the not-found text with the
// "gen/ERR" caption, and no member is added.
TEST_F(SessionStepTest, APartnerNeverFoundEndsAfterSixTriesWithNotFound) {
  EXPECT_FALSE(BobAddin()->OpenSessionWithPartner("bobsess", "nobody", false));
  EXPECT_EQ(recorder_.waits, kSessionTries);
  EXPECT_EQ(recorder_.Texts(), (std::vector<std::string>{"", "No partner nobody."}));
  EXPECT_EQ(recorder_.boxes[1].caption, "gen/ERR");
  EXPECT_EQ(bob_.members->Count(), 0);
}

// The wait reports that the program is ending, so the step returns false at once and shows no box
// at all, not even not-found.
TEST_F(SessionStepTest, AWaitThatReportsTheProgramEndingStopsTheStep) {
  TMessengerAddinPorts ports = recorder_.Ports("/opt/tarnix/tarnix");
  ports.connectionService = [this] { return bobClient_.get(); };
  ports.members = [this] { return bob_.members.get(); };
  ports.wait = [](int) { return false; };
  THCMessengerAddin addin(bridge_, std::move(ports));
  EXPECT_FALSE(addin.OpenSessionWithPartner("bobsess", "nobody", false));
  EXPECT_TRUE(recorder_.boxes.empty());
}

// With empty names the add-in asks the bridge for the session. When there is none, it shows
// MSG_SESSFAIL from the "main" section.
TEST_F(SessionStepTest, AnEmptyPartnerReadsTheSessionFromTheMessenger) {
  const std::unique_ptr<THCMessengerAddin> addin = BobAddin();
  // No session: MSG_SESSFAIL.
  EXPECT_FALSE(addin->OpenSessionWithPartner("", "", false));
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{"main/MSG_SESSFAIL"});
  // A partner without "@" has an empty session name: the step ends quietly.
  bridge_.session = TMessengerSession{"bob@x", "alice", 0};
  EXPECT_FALSE(addin->OpenSessionWithPartner("", "", false));
  EXPECT_EQ(recorder_.boxes.size(), 1u);
  // A real session: the names and the role come from the messenger.
  ASSERT_EQ(aliceClient_->CreateSession("alicesess"), 200);
  // Flags 1 makes bob the inviter, so the member is added without a link.
  bridge_.session = TMessengerSession{"bobsess@x", "alicesess@y", 1};
  EXPECT_TRUE(addin->OpenSessionWithPartner("", "", false));
  EXPECT_EQ(aliceClient_->GetSession("bobsess"), "bob");
  const THCMemberPtr member = bob_.members->FindByName("alice");
  ASSERT_TRUE(member);
  EXPECT_FALSE(member->Link());  // flags 1: bob invited, so he does not dial
}

#endif

}  // namespace
}  // namespace tarnix::test
