// Two complete hosts in one process, connected over 127.0.0.1: key exchange,
// authentication with a known member, a wrong key, an unknown peer accepted or
// denied, an anonymous peer, a peer that leaves, the post-authentication
// exchange (display name, state, picture, link parameters, version) and the
// saved configuration.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>

#include "config/hcConfig.h"
#include "core/manager/BuddyIcon.h"
#include "core/members/PresenceStates.h"
#include "sdk/HCRecords.h"
#include "tests/support/BitmapBytes.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/LogCapture.h"
#include "transport/connection/TranserThread.h"
#include "transport/wire/HostMessages.h"

namespace tarnix {
namespace {

using test::PumpUntil;
using test::TCoreTestHost;

// Compares whole lines only, so a timeline entry that merely starts with the text does not count.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives the position of the first exact match, or -1 when the line is absent; the tests compare
// these positions to check the order in which events were recorded.
int IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  const auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

// The member named name in the host's configuration file as it was last saved.
std::string SavedAuthOf(const TCoreTestHost& host, const std::string& name) {
  // Reads the configuration file from disk rather than host.config, so a member counts only once a
  // save has written it. The first entry with a matching name wins. "<absent>" tells a missing
  // entry apart from one saved with an empty key, as carol's is below.
  const TXMLConfigType saved = LoadConfig(ConfigFile::ForProgramFolder(host.Folder()));
  const TXMLMemberListType list = saved.GetMemberList();
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Item(i).GetName() == name) return list.Item(i).GetAuth();
  }
  return "<absent>";
}

TEST(ConnectE2E, EmptyKeysAreGeneratedAdoptedAndBothSidesGoOnlineWithTheirProfiles) {
  test::TLogCapture log;
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  // The two sides offer different buffer sizes so the test can check that the smaller one, 32767,
  // ends up on both links.
  alice.config.GetSetting().GetSender().SetBuffersize(65536);
  bob.config.GetSetting().GetSender().SetBuffersize(32767);
  alice.Start();
  bob.Start();
  // Alice's own picture is written before any link exists, so the post-authentication exchange can
  // send it. Bob goes busy beforehand, so the state alice receives is not the default online
  // state.
  const std::vector<uint8_t> picture = test::MakeBitmap(4, 3);
  test::WriteFile(OwnBuddyIconPath(alice.Folder()), std::string(picture.begin(), picture.end()));
  bob.members->SetOwnState(kStateBusy);

  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  // Neither entry carries a key, so the connecting side has to generate one.
  const THCMemberPtr aliceAtBob = bob.AddMember("alice");  // no address, no port
  alice.members->ConnectAll();
  // The state is read before any pumping, and connecting may already have moved on by then, so
  // either of the two early states is accepted.
  const TMemberLinkState started = bobAtAlice->LinkState();
  EXPECT_TRUE(started == TMemberLinkState::Connecting ||
              started == TMemberLinkState::Authenticating);

  // ASSERT rather than EXPECT, so that if the link never comes up the test stops before it reads
  // nodes and links that are not there.
  ASSERT_TRUE(
      PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Online() && aliceAtBob->Online(); }));
  // The key alice generated and stored for bob; bob's entry must end up holding the same text.
  const std::string key = bobAtAlice->Node().GetAuth();
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
  EXPECT_EQ(aliceAtBob->Node().GetAuth(), key) << "the receiving side adopts the key";
  EXPECT_TRUE(log.Contains("Trying authentication to bob"));
  EXPECT_TRUE(log.Contains("Authentication OK: alice"));
  EXPECT_TRUE(log.Contains("Authentication OK: bob"));

  // The post-authentication exchange of both sides, then the saves.
  const auto picturePath = BuddyIconPath(bob.Folder(), "alice");
  // The results of the exchange arrive in no fixed order, so one predicate waits for all of them
  // at once: names, states, versions, the saved picture file, the learned port, the agreed buffer
  // size and both saved configuration files.
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return aliceAtBob->Node().GetDispname() == "alice display" &&
           bobAtAlice->Node().GetDispname() == "bob display" && bobAtAlice->State() == kStateBusy &&
           aliceAtBob->State() == kStateOnline && aliceAtBob->Version() != TMemberVersion{} &&
           bobAtAlice->Version() != TMemberVersion{} && std::filesystem::exists(picturePath) &&
           aliceAtBob->Node().GetPort() == alice.Port() &&
           bobAtAlice->Link()->BufferSize() == 32767 && SavedAuthOf(alice, "bob") == key &&
           SavedAuthOf(bob, "alice") == key;
  }));
  // The stored picture holds exactly the bytes of alice's file, with nothing added or converted.
  EXPECT_EQ(test::ReadFile(picturePath), std::string(picture.begin(), picture.end()));
  EXPECT_FALSE(std::filesystem::exists(BuddyIconPath(alice.Folder(), "bob")))
      << "bob has no picture";
  const TMemberVersion expected = ParseProgramVersion(kProgramVersion);
  EXPECT_EQ(aliceAtBob->Version(), expected);
  // Link parameters: 65536 against 32767 gives 32767 on both links; bob's entry
  // for alice had neither address nor port, so it learns both.
  EXPECT_EQ(aliceAtBob->Link()->BufferSize(), 32767);
  // Bob learns alice's address from the connection itself, hence the loopback address.
  EXPECT_EQ(aliceAtBob->Node().GetAddr(), "127.0.0.1");
  EXPECT_EQ(bobAtAlice->Node().GetPort(), bob.Port());
  EXPECT_EQ(bobAtAlice->Node().GetAddr(), "127.0.0.1");

  // "member/transernotify" 1 comes before the main window's handler.
  const std::string id = std::to_string(bobAtAlice->UserID());
  // The timeline is alice's ordered record of notifications, so comparing positions checks the
  // order in which the handlers ran.
  const auto timeline = alice.Timeline();
  EXPECT_LT(IndexOf(timeline, "transernotify " + id + " 1"),
            IndexOf(timeline, "authenticated " + id));
  EXPECT_TRUE(Contains(timeline, "notify " + id + " 1"));
}

TEST(ConnectE2E, WrongKeyIsRefusedAndTheConnectingSideShowsInvalidKey) {
  test::TLogCapture log;
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  // Each side holds a different non-empty key, so no key is generated and the comparison fails.
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob, "key-of-alice");
  const THCMemberPtr aliceAtBob = bob.AddMember("alice", "", 0, "key-of-bob");
  alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&alice, &bob},
                        [&] { return !alice.Boxes().empty() && bobAtAlice->Link() == nullptr; }));
  const auto boxes = alice.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Invalid key for bob.");
  EXPECT_EQ(boxes[0].caption, "mainform/CONNECTION_ERROR");
  EXPECT_EQ(boxes[0].type, 0x10u);
  EXPECT_FALSE(bobAtAlice->Online());
  EXPECT_FALSE(aliceAtBob->Online());
  // A refused attempt leaves the key bob has stored for alice unchanged.
  EXPECT_EQ(aliceAtBob->Node().GetAuth(), "key-of-bob");
  EXPECT_TRUE(log.Contains("Authentication NG: alice"));
  EXPECT_TRUE(log.Contains("Authentication NG: bob"));
  EXPECT_TRUE(bob.Boxes().empty());
}

// Fault mended: the receiving side used to drop a member's working link before
// comparing the key, so anyone who knew a user name could knock that member
// offline. Now the old link is replaced only for a peer that has the key.
TEST(ConnectE2E, AWrongKeyUnderAKnownNameLeavesTheWorkingLinkAlone) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  // A third host that uses the same own name as alice but does not hold her key.
  TCoreTestHost impostor("alice");
  alice.Start();
  bob.Start();
  impostor.Start();
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  const THCMemberPtr aliceAtBob = bob.AddMember("alice");
  alice.members->ConnectAll();
  ASSERT_TRUE(
      PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Online() && aliceAtBob->Online(); }));
  // The link pointer is kept so that its identity can be compared after the impostor's attempt.
  const TTranserThreadPtr workingLink = aliceAtBob->Link();

  // "guessed" differs from the generated key that alice and bob now share.
  const THCMemberPtr bobAtImpostor = impostor.AddMemberFor(bob, "guessed");
  impostor.members->ConnectAll();
  // The impostor's message box shows its attempt has been answered; only after that is the
  // untouched working link checked.
  ASSERT_TRUE(PumpUntil({&alice, &bob, &impostor}, [&] { return !impostor.Boxes().empty(); }));
  EXPECT_EQ(aliceAtBob->Link(), workingLink);
  EXPECT_TRUE(aliceAtBob->Online());
  EXPECT_TRUE(aliceAtBob->Connected());
  EXPECT_TRUE(bobAtAlice->Online());

  // The real alice, connecting again with the key, does replace the old link.
  const THCMemberPtr secondBob = alice.AddMemberFor(bob);
  secondBob->Node().SetName("bob");
  secondBob->Node().SetAuth(bobAtAlice->Node().GetAuth());
  secondBob->Connect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return secondBob->Online() && aliceAtBob->Online() && aliceAtBob->Link() != workingLink;
  }));
  // The link that was replaced also ends on alice's side, on her first entry for bob.
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Link() == nullptr; }))
      << "the replaced link ended on both sides";
}

TEST(ConnectE2E, AnUnknownPeerAcceptedByTheUserBecomesAMember) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  // Makes bob's host answer "yes" to the prompt about an unknown peer.
  bob.SetNewPeerAnswer(true);
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    // The predicate also waits for bob's saved file, because the new member is written to disk
    // only after it is added.
    const THCMemberPtr added = bob.members->FindByName("alice");
    // The link parameters (with the port) follow the display name in their own message.
    return bobAtAlice->Online() && added && added->Online() &&
           added->Node().GetDispname() == "alice display" &&
           added->Node().GetPort() == alice.Port() && SavedAuthOf(bob, "alice") != "<absent>";
  }));
  // Exactly one prompt, carrying the name the peer gave and the key it offered.
  const auto prompts = bob.NewPeers();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].name, "alice");
  EXPECT_EQ(prompts[0].key, bobAtAlice->Node().GetAuth());
  const THCMemberPtr added = bob.members->FindByName("alice");
  EXPECT_EQ(added->Node().GetAuth(), bobAtAlice->Node().GetAuth());
  EXPECT_EQ(added->Node().GetPort(), alice.Port()) << "link parameters of a member without address";
  EXPECT_FALSE(added->Anonymous());
  EXPECT_EQ(SavedAuthOf(bob, "alice"), bobAtAlice->Node().GetAuth());
}

TEST(ConnectE2E, AnUnknownPeerDeniedGetsResultTwoAndNoMessageBox) {
  test::TLogCapture log;
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  // With the answer "no", alice's link ends and her log records the failure, but no message box
  // appears on either side and bob adds no member.
  bob.SetNewPeerAnswer(false);
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return !bob.NewPeers().empty() && bobAtAlice->Link() == nullptr &&
           log.Contains("Authentication NG: bob");
  }));
  EXPECT_TRUE(alice.Boxes().empty());
  EXPECT_EQ(bob.members->Count(), 0);
  EXPECT_FALSE(bobAtAlice->Online());
}

TEST(ConnectE2E, AnUnansweredPromptLeavesThePeerWaitingAndAnAnswerAfterItLeftDoesNothing) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return !bob.NewPeers().empty(); }));
  EXPECT_EQ(bobAtAlice->LinkState(), TMemberLinkState::Authenticating);
  // The request is copied before alice leaves, so it can still be answered after bob's manager has
  // dropped the link.
  const TNewPeerRequest request = bob.NewPeers()[0];
  bobAtAlice->Disconnect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return bob.manager->Count() == 0; }));
  // Answering "yes" after the link is gone adds nothing to bob's members.
  bob.manager->AcceptNewPeer(true, request);
  EXPECT_EQ(bob.members->Count(), 0);
}

TEST(ConnectE2E, ALaterNewMemberRequestEndsTheLinkOfTheRequestItReplaces) {
  test::TLogCapture log;
  TCoreTestHost alice("alice");
  TCoreTestHost carol("carol");
  TCoreTestHost bob("bob");
  alice.Start();
  carol.Start();
  bob.Start();
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  const THCMemberPtr bobAtCarol = carol.AddMemberFor(bob);
  alice.members->ConnectAll();
  // Alice's request has to be pending before carol connects; only then is carol's request the
  // later one that ends alice's link.
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] { return bob.NewPeers().size() == 1; }));
  carol.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&alice, &carol, &bob}, [&] {
    return bob.NewPeers().size() == 2 && bobAtAlice->Link() == nullptr;
  }));
  EXPECT_EQ(log.CountStartingWith("New-member request replaced by a later one: "), 1);
  EXPECT_EQ(bobAtCarol->LinkState(), TMemberLinkState::Authenticating);
  // The pending request is still answered normally.
  bob.manager->AcceptNewPeer(true, bob.NewPeers()[1]);
  ASSERT_TRUE(PumpUntil({&carol, &bob}, [&] { return bobAtCarol->Online(); }));
}

TEST(ConnectE2E, AnAnonymousPeerIsOnlineAtOnceAndNeverSaved) {
  test::TLogCapture log;
  TCoreTestHost anonymous("");
  TCoreTestHost bob("bob");
  anonymous.Start();
  bob.Start();
  // An empty own name and the anonymous key make the request anonymous.
  const THCMemberPtr bobAtAnonymous = anonymous.AddMemberFor(bob, "@@fahpahgwn");
  bob.AddMember("carol");
  anonymous.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&anonymous, &bob}, [&] {
    const THCMemberPtr m = bob.members->FindByName("@@fahpahgwn");
    return m && m->Online();
  }));
  const THCMemberPtr m = bob.members->FindByName("@@fahpahgwn");
  EXPECT_TRUE(m->Anonymous());
  EXPECT_EQ(m->Node().GetAuth(), "@@fahpahgwn");
  EXPECT_EQ(m->Node().GetDispname(), "@@fahpahgwn");
  EXPECT_TRUE(bob.NewPeers().empty());
  EXPECT_FALSE(log.Contains("Authentication OK: @@fahpahgwn"));
  // The save runs while the anonymous member is online. Carol, who has no key, is saved with an
  // empty key, but the anonymous member is not saved at all.
  SaveConfig(bob.config);
  EXPECT_EQ(SavedAuthOf(bob, "@@fahpahgwn"), "<absent>");
  EXPECT_EQ(SavedAuthOf(bob, "carol"), "");
  EXPECT_TRUE(m->Online()) << "the save does not touch the anonymous member";
  // No result message comes back to an anonymous peer.
  EXPECT_TRUE(PumpUntil({&anonymous, &bob}, [&] { return bob.sync.Pending() == 0; }));
  EXPECT_FALSE(bobAtAnonymous->Online());
}

TEST(ConnectE2E, APeerThatLeavesIsOfflineAndPluginsHearOfItBeforeTheMainWindow) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  const THCMemberPtr aliceAtBob = bob.AddMember("alice");
  alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return bobAtAlice->Online() && aliceAtBob->Online() && aliceAtBob->State() == kStateOnline;
  }));
  bobAtAlice->Disconnect();
  const std::string id = std::to_string(aliceAtBob->UserID());
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return Contains(bob.Timeline(), "disconnected " + id) && bobAtAlice->Link() == nullptr;
  }));
  // Going offline resets the stored state to 0, clears the link and returns the link state to
  // Idle.
  EXPECT_EQ(aliceAtBob->State(), 0);
  EXPECT_FALSE(aliceAtBob->Online());
  EXPECT_EQ(aliceAtBob->Link(), nullptr);
  EXPECT_EQ(aliceAtBob->LinkState(), TMemberLinkState::Idle);
  const auto timeline = bob.Timeline();
  // On bob's side the plugin notification with code 9 comes before the one with code 10, and code
  // 10 comes before the main window's "disconnected".
  const int event = IndexOf(timeline, "transernotify " + id + " 10");
  ASSERT_GE(event, 0);
  EXPECT_LT(event, IndexOf(timeline, "disconnected " + id));
  EXPECT_LT(IndexOf(timeline, "transernotify " + id + " 9"), event);
}

TEST(ConnectE2E, StateAndNameChangesAndANewerVersionCodeReachThePeer) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  std::vector<std::string> alerts;
  // Registered before Start so that any "ui/alert" call is recorded. Each record is flattened into
  // one string of kind, title, text, display time and Option3 for a single comparison.
  bob.services.CreateService("ui/alert", [&alerts](std::intptr_t wParam, std::intptr_t) {
    const auto& record = *reinterpret_cast<const AlertRecord*>(wParam);
    alerts.push_back(std::to_string(record.Kind) + "|" + record.Title + "|" + record.Text + "|" +
                     std::to_string(record.DisplayTime) + "|" + std::to_string(record.Option3));
    return std::intptr_t{0};
  });
  alice.Start();
  bob.Start();
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  const THCMemberPtr aliceAtBob = bob.AddMember("alice");
  alice.members->ConnectAll();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return aliceAtBob->Online() && aliceAtBob->State() == kStateOnline && bobAtAlice->Online();
  }));
  EXPECT_TRUE(alerts.empty()) << "13 is this program's own revision";

  alice.members->SetOwnState(kStateTelephoning);
  alice.config.GetSetting().GetProfile().SetDispname("Alice (new)");
  alice.members->BroadcastDisplayName();
  // Sends version code 14, one above the program's own 13, as an internal message on alice's link
  // to bob; bob should raise exactly one new-version alert.
  alice.manager->SendInternal(bobAtAlice->Link(), imVersionCode, BuildInt32Message(14));
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return aliceAtBob->State() == kStateTelephoning &&
           aliceAtBob->Node().GetDispname() == "Alice (new)" && !alerts.empty();
  }));
  EXPECT_EQ(alerts, (std::vector<std::string>{"0|main/MSG_NEWVER|main/MSG_NEWVERDESC|0|-1"}));
  // At least two refreshes are required, one for the state change and one for the name change that
  // both reach bob.
  EXPECT_GE(bob.Refreshes(), 2);
}

TEST(ConnectE2E, AFailedConnectionGivesTwoThenTen) {
  TCoreTestHost alice("alice");
  alice.Start();
  int closedPort = 0;
  {
    // The host is destroyed at the end of this block, so the port it had taken is no longer served
    // by any host in this test.
    TCoreTestHost gone("gone");
    gone.Start();
    closedPort = gone.Port();
  }
  const THCMemberPtr m = alice.AddMember("gone", "127.0.0.1", closedPort);
  m->Connect();
  const std::string id = std::to_string(m->UserID());
  ASSERT_TRUE(
      PumpUntil({&alice}, [&] { return Contains(alice.Timeline(), "disconnected " + id); }));
  const auto timeline = alice.Timeline();
  // A failed attempt gives plugin code 2 first and code 10 after it, and the link state ends at
  // Idle.
  EXPECT_LT(IndexOf(timeline, "transernotify " + id + " 2"),
            IndexOf(timeline, "transernotify " + id + " 10"));
  EXPECT_EQ(m->LinkState(), TMemberLinkState::Idle);
}

// A listener that answers every connection with a banner of another version.
class TWrongBannerPeer {
 public:
  // Binds to loopback with port 0 (the zero-initialised address), so the system picks a free port,
  // and getsockname reads it back. One background thread serves a single connection.
  TWrongBannerPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 1);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // accept fails once the destructor has shut the socket down, so the thread ends even if no
      // one ever connected.
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      const char banner[] = "StreamWeaver Protocol Version 9.99";
      (void)!write(client, banner, 34);
      char sink[64];
      // Reads until the client closes, so the client receives the banner and then ends the link
      // itself.
      while (read(client, sink, sizeof sink) > 0) {
      }
      close(client);
    });
  }
  ~TWrongBannerPeer() {
    // Shutting down before closing wakes a thread still blocked in accept; without it, join could
    // wait forever.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(ConnectE2E, AWrongBannerReachesTheMainWindowAsCodeTwenty) {
  test::TLogCapture log;
  TCoreTestHost alice("alice");
  alice.Start();
  TWrongBannerPeer peer;
  const THCMemberPtr m = alice.AddMember("old", "127.0.0.1", peer.Port());
  m->Connect();
  const std::string id = std::to_string(m->UserID());
  ASSERT_TRUE(
      PumpUntil({&alice}, [&] { return Contains(alice.Timeline(), "notify " + id + " 10"); }));
  const auto timeline = alice.Timeline();
  // The main window receives code 20 before code 10, while plugins are never sent code 20.
  EXPECT_GE(IndexOf(timeline, "notify " + id + " 20"), 0);
  EXPECT_LT(IndexOf(timeline, "notify " + id + " 20"), IndexOf(timeline, "notify " + id + " 10"));
  EXPECT_EQ(IndexOf(timeline, "transernotify " + id + " 20"), -1)
      << "plugins hear of 2, 9 and 10 only";
  // The log line names the peer as address:port, using the port this listener was given.
  EXPECT_TRUE(log.Contains("Protocol version is invaid: 127.0.0.1:" + std::to_string(peer.Port())));
}

TEST(ConnectE2E, DeletingAConnectedMemberDisconnectsItAndRemovesItsElement) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  const THCMemberPtr aliceAtBob = bob.AddMember("alice");
  alice.members->ConnectAll();
  ASSERT_TRUE(
      PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Online() && aliceAtBob->Online(); }));
  // Index 0 is alice's only member. Deleting it takes the entry out of the configuration at once,
  // marks the member removed, and ends the link on both sides after pumping.
  alice.members->Delete(0, true);
  EXPECT_EQ(alice.config.GetMemberList().Count(), 0);
  EXPECT_TRUE(bobAtAlice->Removed());
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return aliceAtBob->Link() == nullptr && alice.manager->Count() == 0;
  }));
}

TEST(LocalServer, APortInUseIsNotReportedAsStartedAndOutgoingConnectionsWork) {
  test::TLogCapture log;
  TCoreTestHost bob("bob");
  bob.Start();
  TCoreTestHost alice("alice");
  alice.config.GetSetting().GetServer().SetPort(bob.Port());  // taken by bob
  // The server is built and started by hand instead of through Start, because it has to listen on
  // the port bob already holds.
  alice.server = std::make_unique<THCServer>(alice.context, *alice.members, *alice.manager);
  alice.server->StartListening();
  // A refused port leaves the server not listening and reports port 0.
  EXPECT_FALSE(alice.server->Listening());
  EXPECT_TRUE(alice.server->PortRefused());
  EXPECT_EQ(alice.server->ListeningPort(), 0);
  const auto lines = log.Lines();
  // Only bob's: a failure is never logged as success.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Server started."), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Server not started."), 1);
  TCoreTestHost carol("carol");
  carol.Start();
  const THCMemberPtr carolAtAlice = alice.AddMemberFor(carol);
  carol.AddMember("alice");
  // Outgoing links still work from a host whose server never started.
  carolAtAlice->Connect();
  EXPECT_TRUE(PumpUntil({&alice, &carol}, [&] { return carolAtAlice->Online(); }));
  // Stopping a server that never listened writes nothing to the log.
  alice.server->StopListening();
  EXPECT_FALSE(log.Contains("Terminating server..."))
      << "a server that never listened is not stopped";
}

TEST(LocalServer, WhileFinalizingAPeerIsAcceptedAndClosedAtOnce) {
  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  alice.Start();
  bob.Start();
  // While bob is finalizing, its server accepts the connection and closes it at once: alice sees
  // "disconnected" and bob keeps no link.
  bob.finalizing = true;
  const THCMemberPtr bobAtAlice = alice.AddMemberFor(bob);
  bobAtAlice->Connect();
  const std::string id = std::to_string(bobAtAlice->UserID());
  ASSERT_TRUE(
      PumpUntil({&alice, &bob}, [&] { return Contains(alice.Timeline(), "disconnected " + id); }));
  EXPECT_EQ(bob.manager->Count(), 0);
  EXPECT_FALSE(bobAtAlice->Online());
}

}  // namespace
}  // namespace tarnix
