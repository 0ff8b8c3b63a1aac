// Two complete hosts that cannot reach each other directly meet through the
// service's relay: the direct try fails first, the host's fallback meets the
// member at the relay, and the joined stream carries the link exactly as a
// direct one (TLS, identities pinned, authentication), one side opening it
// and the other answering it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>

#include "core/members/Member.h"
#include "core/members/MemberList.h"
#include "netservices/connection/RelayProtocol.h"
#include "service/RelayServer.h"
#include "service/RelayTickets.h"
#include "tests/support/CoreTestHost.h"
#include "transport/connection/TranserThread.h"

namespace tarnix::test {
namespace {

namespace rp = relay_protocol;

// A loopback port nobody listens on: a direct try there is refused.
int RefusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(RelayLink, MembersThatCannotReachEachOtherMeetThroughTheRelayOverTls) {
  service::TRelayTickets tickets;
  service::TRelayOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  service::TRelayServer relay(options, tickets, [](const std::string&) { return true; });
  std::string error;
  const int relayPort = relay.Bind(error);
  ASSERT_GT(relayPort, 0) << error;
  relay.Start();

  TCoreTestHost alice("alice");
  TCoreTestHost bob("bob");
  const std::string aliceFingerprint = alice.EnableSecureLinks();
  const std::string bobFingerprint = bob.EnableSecureLinks();
  alice.Start();
  bob.Start();
  const THCMemberPtr bobAtAlice = alice.AddMember("bob", "127.0.0.1", RefusingPort());
  const THCMemberPtr aliceAtBob = bob.AddMember("alice", "127.0.0.1", RefusingPort());
  // What the program's fallback does with the service's ticket.
  std::atomic<int> fallbacks{0};
  for (TCoreTestHost* host : {&alice, &bob}) {
    host->members->OnDirectLinkFailed = [&, host](THCMemberList&, THCMember& member) {
      ++fallbacks;
      const auto ticket =
          tickets.Issue(host->Name(), member.Name(), static_cast<int64_t>(std::time(nullptr)));
      member.ConnectViaRelay(
          "127.0.0.1", relayPort,
          rp::FormatHello({host->Name(), member.Name(), ticket.expires, ticket.ticket}));
    };
  }
  alice.members->ConnectAll();
  bob.members->ConnectAll();
  ASSERT_TRUE(
      PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Online() && aliceAtBob->Online(); }));

  EXPECT_EQ(fallbacks.load(), 2);
  EXPECT_EQ(relay.Counts().sessions, 1u);
  const TTranserThreadPtr aliceLink = bobAtAlice->Link();
  const TTranserThreadPtr bobLink = aliceAtBob->Link();
  ASSERT_TRUE(aliceLink && bobLink);
  EXPECT_TRUE(bobAtAlice->Relayed() && aliceAtBob->Relayed());
  // "alice" sorts first: her side opened the link, bob's answered it.
  EXPECT_FALSE(aliceLink->Incoming());
  EXPECT_TRUE(bobLink->Incoming());
  EXPECT_TRUE(aliceLink->Secure() && bobLink->Secure());
  EXPECT_EQ(bobAtAlice->Node().GetFingerprint(), bobFingerprint);
  EXPECT_EQ(aliceAtBob->Node().GetFingerprint(), aliceFingerprint);

  // A relayed link that ends is no direct failure: no new fallback from it.
  bobAtAlice->Disconnect();
  ASSERT_TRUE(PumpUntil({&alice, &bob}, [&] {
    return !bobAtAlice->Link() && !aliceAtBob->Link() && alice.manager->Count() == 0 &&
           bob.manager->Count() == 0;
  }));
  EXPECT_EQ(fallbacks.load(), 2);
  // Once bob can be reached, the next link is the direct one.
  bobAtAlice->SetPort(bob.Port());
  alice.members->ConnectAll();
  ASSERT_TRUE(
      PumpUntil({&alice, &bob}, [&] { return bobAtAlice->Online() && aliceAtBob->Online(); }));
  EXPECT_FALSE(bobAtAlice->Relayed() || aliceAtBob->Relayed());
  EXPECT_EQ(fallbacks.load(), 2);
  EXPECT_EQ(relay.Counts().sessions, 1u);
}

}  // namespace
}  // namespace tarnix::test
