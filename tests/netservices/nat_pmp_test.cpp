// NAT-PMP and PCP port mapping: the answer parsers against truncated,
// oversized and malformed datagrams, the route table, the fall-back from PCP
// to NAT-PMP against a small gateway on loopback, and the real thing: a
// miniupnpd router in network namespaces maps the port so that a public host
// reaches a listener at home, and the mapping goes again on Unmap.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "netservices/natpmp/PortMapMessages.h"
#include "netservices/natpmp/TNatPmpClient.h"
#include "tests/support/RoutedHome.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

using natpmp::TBytes;

// Turns each pair of hex digits into one byte, so "0000" gives two zero bytes; a trailing odd
// digit is dropped because the loop needs i + 1 < size, and a pair starting with a non-hex digit
// makes std::stoi throw std::invalid_argument.
TBytes Hex(const std::string& hex) {
  TBytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The same nonce goes into the PCP request and into every PCP parse, so a parse only matches
// answers that echo these twelve bytes; kPcpAnswer carries them.
constexpr natpmp::TNonce kNonce = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// miniupnpd's answers, as captured: address 11.29.0.5, port 8007 for 7200 s.
const std::string kAddressAnswer = "00800000000000020b1d0005";
const std::string kMapAnswer = "00820000000000021f471f4700001c20";
// The parser is asked about internal port 8007, yet the test expects external port 8008 from this
// answer, so a PCP grant may differ from the port requested.
const std::string kPcpAnswer =
    "0281000000001c2000000002000000000000000000000000"
    "010101010101010101010101060000001f471f4800000000000000000000ffff0b1d0005";

TEST(PortMapMessages, RequestsHaveTheirRfcLayout) {
  EXPECT_EQ(natpmp::NatPmpAddressRequest(), Hex("0000"));
  EXPECT_EQ(natpmp::NatPmpMapRequest(8007, 8007, 7200), Hex("000200001f471f4700001c20"));
  in_addr client{};
  inet_pton(AF_INET, "192.168.77.2", &client);
  // The client address goes in as s_addr, already in network byte order as inet_pton stores it,
  // and sits in the PCP header ahead of the nonce and map data.
  EXPECT_EQ(natpmp::PcpMapRequest(client.s_addr, kNonce, 8007, 8007, 7200),
            Hex("0201000000001c2000000000000000000000ffffc0a84d02"
                "010101010101010101010101060000001f471f4700000000000000000000ffff00000000"));
}

TEST(PortMapMessages, GoodAnswersGiveAddressPortAndLifetime) {
  std::string error;
  TBytes b = Hex(kAddressAnswer);
  // The third argument names the expected answer: 0 for an address answer, 2 for a map answer;
  // case 4 below shows a map answer is refused when 0 is expected.
  auto address = natpmp::ParseNatPmpAnswer(b.data(), b.size(), 0, error);
  ASSERT_TRUE(address) << error;
  EXPECT_EQ(natpmp::DottedAddress(address->externalAddress), "11.29.0.5");
  b = Hex(kMapAnswer);
  auto map = natpmp::ParseNatPmpAnswer(b.data(), b.size(), 2, error);
  ASSERT_TRUE(map) << error;
  EXPECT_EQ(map->internalPort, 8007);
  EXPECT_EQ(map->externalPort, 8007);
  EXPECT_EQ(map->lifetime, 7200u);
  b = Hex(kPcpAnswer);
  auto pcp = natpmp::ParsePcpMapAnswer(b.data(), b.size(), kNonce, 8007, error);
  ASSERT_TRUE(pcp) << error;
  EXPECT_EQ(pcp->result, 0);
  EXPECT_EQ(pcp->externalPort, 8008);
  EXPECT_EQ(pcp->lifetime, 7200u);
  EXPECT_EQ(natpmp::DottedAddress(pcp->externalAddress), "11.29.0.5");
}

// Every bad answer is refused with a reason, never read past its end.
TEST(PortMapMessages, BadAnswersAreRefusedWithAReason) {
  struct TCase {
    const char* what;
    int kind;  // 0 NAT-PMP address, 2 NAT-PMP map, 9 PCP map
    TBytes bytes;
  };
  TBytes oversizedPcp = Hex(kPcpAnswer);
  // Zero padding to 1104 bytes keeps the length a multiple of 4, so only the 1100-byte limit can
  // refuse this case.
  oversizedPcp.resize(1104, 0);
  TBytes pcpOtherNonce = Hex(kPcpAnswer);
  // Each mutation changes one field of an otherwise good answer, so its refusal can come only from
  // that field; offsets count from 24, where the map data starts after the header, with the nonce
  // first.
  pcpOtherNonce[24] ^= 0xFF;
  TBytes pcpOtherPort = Hex(kPcpAnswer);
  // Flips a bit in the echoed internal port, so it no longer matches the 8007 passed to the
  // parser.
  pcpOtherPort[24 + 17] ^= 0x01;
  TBytes pcpUdp = Hex(kPcpAnswer);
  // 17 is the IP protocol number for UDP; the parser expects the TCP mapping that was asked for.
  pcpUdp[24 + 12] = 17;
  TBytes pcpVersion3 = Hex(kPcpAnswer);
  pcpVersion3[0] = 3;
  TBytes pcpRequest = Hex(kPcpAnswer);
  // An answer has the response bit set in the opcode byte (0x81); 0x01 is the request's own
  // opcode, as in the request built above.
  pcpRequest[1] = 0x01;
  TBytes pcpPortZero = Hex(kPcpAnswer);
  pcpPortZero[24 + 18] = pcpPortZero[24 + 19] = 0;
  // The last case feeds a NAT-PMP map answer with result 0 to the PCP parser: unlike the result-1
  // answer in the next test, which parses as natPmpOnly, it is refused.
  const std::vector<TCase> cases = {
      {"empty", 0, {}},
      {"address answer cut short", 0, Hex(kAddressAnswer.substr(0, 20))},
      {"address answer too long", 0, Hex(kAddressAnswer + "00")},
      {"map answer to an address request", 0, Hex(kMapAnswer)},
      {"map answer cut short", 2, Hex(kMapAnswer.substr(0, 28))},
      {"map answer too long", 2, Hex(kMapAnswer + "0000")},
      {"version 1", 2, Hex("01" + kMapAnswer.substr(2))},
      {"pcp header cut short", 9, Hex(kPcpAnswer.substr(0, 40))},
      {"pcp map data cut short", 9, Hex(kPcpAnswer.substr(0, 100))},
      {"pcp over 1100 bytes", 9, oversizedPcp},
      {"pcp not a multiple of 4", 9, Hex(kPcpAnswer + "00")},
      {"pcp another nonce", 9, pcpOtherNonce},
      {"pcp another port", 9, pcpOtherPort},
      {"pcp for udp", 9, pcpUdp},
      {"pcp version 3", 9, pcpVersion3},
      {"pcp request echoed", 9, pcpRequest},
      {"pcp mapped to port 0", 9, pcpPortZero},
      {"version 0 that refuses nothing", 9, Hex(kMapAnswer)},
  };
  // Each case must both fail and leave a reason in error, so a parser that returns nothing
  // silently also fails the test.
  for (const TCase& c : cases) {
    std::string error;
    // Kind 9 selects the PCP parser with the fixed nonce and port; any other kind is passed to the
    // NAT-PMP parser as the expected opcode.
    const bool parsed =
        c.kind == 9
            ? natpmp::ParsePcpMapAnswer(c.bytes.data(), c.bytes.size(), kNonce, 8007, error)
                  .has_value()
            : natpmp::ParseNatPmpAnswer(c.bytes.data(), c.bytes.size(), c.kind, error).has_value();
    EXPECT_FALSE(parsed) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(PortMapMessages, RefusalsKeepTheirResultCode) {
  std::string error;
  // A NAT-PMP error answer may end after the epoch.
  TBytes b = Hex("0082000300000002");
  // A refusal still parses to a value, not to nullopt, so callers read result to tell a granted
  // mapping from a refused one.
  auto refused = natpmp::ParseNatPmpAnswer(b.data(), b.size(), 2, error);
  ASSERT_TRUE(refused) << error;
  EXPECT_EQ(refused->result, 3);
  // A PCP error header without the opcode's data.
  b = Hex("028100020000000000000002000000000000000000000000");
  auto pcp = natpmp::ParsePcpMapAnswer(b.data(), b.size(), kNonce, 8007, error);
  ASSERT_TRUE(pcp) << error;
  EXPECT_EQ(pcp->result, 2);
  // A NAT-PMP-only gateway's answer to PCP.
  b = Hex("0081000100000002");
  pcp = natpmp::ParsePcpMapAnswer(b.data(), b.size(), kNonce, 8007, error);
  ASSERT_TRUE(pcp) << error;
  // natPmpOnly is what lets the client tell a NAT-PMP-only gateway apart from a PCP error and fall
  // back.
  EXPECT_TRUE(pcp->natPmpOnly);
}

TEST(PortMapMessages, DefaultGatewayFromTheRouteTable) {
  const std::string head =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct TCase {
    std::string table;
    std::optional<std::string> gateway;
  };
  // Only the first table has a default row (destination 00000000) with flags 0003 and a nonzero
  // gateway; a down route, a zero gateway, bad hex, a cut row and an empty file all give nullopt
  // rather than an error.
  const std::vector<TCase> cases = {
      {head + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
              "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "192.168.0.1"},
      {head + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", std::nullopt},
      // A default route that is down, and one without a gateway.
      {head + "eth0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
      {head + "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
      {head + "eth0\t00000000\tZZ00A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
      {head + "eth0\t00000000\t0100A8C0", std::nullopt},
      {"", std::nullopt},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(natpmp::ParseDefaultGateway(c.table), c.gateway) << c.table;
}

// A gateway on loopback that knows only NAT-PMP: it refuses PCP's version
// and maps with NAT-PMP, as an older router does.
class TNatPmpOnlyGateway {
 public:
  // Binds to loopback with port 0, reads the kernel's choice back with getsockname, and starts the
  // serving thread last, once fd_ and port_ are set.
  TNatPmpOnlyGateway() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set before the join and the socket closed after it, so the serving thread never polls
  // a closed descriptor; the 50 ms poll bounds how long the join waits.
  ~TNatPmpOnlyGateway() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  std::vector<TBytes> requests;  // read after the client returned

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout lets the loop see stop_ even when no datagram arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      std::uint8_t buffer[1200];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      // Fewer than 2 bytes cannot hold version and opcode: such a datagram is neither recorded nor
      // answered.
      if (got < 2) continue;
      // Recorded before the answer is sent, so requests keep arrival order.
      requests.emplace_back(buffer, buffer + got);
      TBytes answer;
      // Any nonzero version gets an 8-byte NAT-PMP answer with result 1; opcode 0x81 when the
      // request's opcode was 1, which the PCP parser reads as natPmpOnly.
      if (buffer[0] != 0) {
        answer = Hex("00" + std::string(buffer[1] == 1 ? "81" : "80") + "000100000002");
      } else if (buffer[1] == 0) {
        answer = Hex(kAddressAnswer);
      } else {
        // The internal port field is fixed here; the suggested external port (bytes 6-7) and
        // lifetime (bytes 8-11) are copied from the request, so a removal with lifetime 0 is
        // answered with lifetime 0.
        answer = Hex("00820000000000021f47");
        answer.insert(answer.end(), buffer + 6, buffer + 8);  // grants the suggested port
        answer.insert(answer.end(), buffer + 8, buffer + 12);
      }
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(NatPmpClient, FallsBackToNatPmpWhenTheGatewayRefusesPcp) {
  TNatPmpOnlyGateway gateway;
  TNatPmpSettings settings;
  settings.gateway = "127.0.0.1";
  settings.port = gateway.Port();
  TNatPmpClient client(settings);
  const auto mapping = client.Map(8007);
  ASSERT_TRUE(mapping) << client.LastError();
  EXPECT_EQ(mapping->protocol, "NAT-PMP");
  EXPECT_EQ(mapping->externalAddress, "11.29.0.5");
  EXPECT_EQ(mapping->externalPort, 8007);
  EXPECT_EQ(mapping->lifetime.count(), 7200);
  // Renewal goes straight to NAT-PMP; removal asks for lifetime 0.
  ASSERT_TRUE(client.Map(8007));
  ASSERT_TRUE(client.Unmap());
  // Three requests for the first Map (PCP, address, map), two for the renewal and one for the
  // removal; requests[3] is not compared.
  ASSERT_EQ(gateway.requests.size(), 6u);
  // PCP first; then address and mapping, renewed the same way; then removal.
  EXPECT_EQ(gateway.requests[0][0], 2);
  EXPECT_EQ(gateway.requests[1], natpmp::NatPmpAddressRequest());
  EXPECT_EQ(gateway.requests[2], natpmp::NatPmpMapRequest(8007, 8007, 7200));
  EXPECT_EQ(gateway.requests[4], natpmp::NatPmpMapRequest(8007, 8007, 7200));
  EXPECT_EQ(gateway.requests[5], natpmp::NatPmpMapRequest(8007, 0, 0));
}

TEST(NatPmpClient, NoGatewayServerFailsWithAReason) {
  // A loopback port with nobody on it (just closed): refused at once.
  int port = 0;
  {
    TNatPmpOnlyGateway gone;
    port = gone.Port();
  }
  TNatPmpSettings settings;
  settings.gateway = "127.0.0.1";
  settings.port = port;
  TNatPmpClient client(settings);
  EXPECT_FALSE(client.Map(8007));
  EXPECT_NE(client.LastError().find("did not answer PCP"), std::string::npos) << client.LastError();
  // The routeTable setting points the client at another route file; one with only a header row has
  // no default route.
  TNatPmpSettings noRoute;
  TTempFolder folder;
  WriteFile(folder / "route", "Iface\tDestination\tGateway\n");
  noRoute.routeTable = (folder / "route").string();
  TNatPmpClient routeless(noRoute);
  EXPECT_FALSE(routeless.Map(8007));
  EXPECT_NE(routeless.LastError().find("no default gateway"), std::string::npos);
}

// A listener at home on port, accepting one connection in the background.
class TOneAccept {
 public:
  // Owns the listening descriptor and closes it on destruction; Accepted never accepts, it polls
  // with zero timeout and is true once a connection waits in the backlog.
  explicit TOneAccept(int fd) : fd_(fd) {}
  ~TOneAccept() { ::close(fd_); }
  bool Accepted() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_;
};

// SO_REUSEADDR lets the fixed port bind while earlier connections on it linger in TIME_WAIT; on
// bind or listen failure the socket is closed and -1 returned.
int Listen(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects from the public namespace; true when the connection was made
// within the wait (the router drops unmapped traffic, so a failure waits).
bool ConnectsWithin(const std::string& address, int port, int waitMs) {
  // Non-blocking, so connect returns EINPROGRESS and the wait is bounded by poll; SO_ERROR then
  // gives the outcome, and a poll timeout leaves connected false.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, waitMs) > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      connected = error == 0;
    }
  }
  ::close(fd);
  return connected;
}

// The bool parameter becomes settings.pcp: true tries PCP first, false uses NAT-PMP alone.
class RoutedHomeTest : public ::testing::TestWithParam<bool> {};

// With PCP (true) and with NAT-PMP alone (false), against a real miniupnpd.
TEST_P(RoutedHomeTest, MiniupnpdMapsThePortForAPublicHostAndRemovesIt) {
  const std::string why = TRoutedHome::Unavailable(true);
  if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
  TRoutedHome net;
  ASSERT_TRUE(net.Ok()) << net.Error();
  ASSERT_TRUE(net.StartMiniupnpd()) << net.Error();
  constexpr int kPort = 8007;
  int listener = -1;
  // The listener is created in the home namespace, bound to the home address on the port that will
  // be mapped.
  net.RunIn(TRoutedHome::TPlace::kHome, [&] { listener = Listen(net.HomeAddress(), kPort); });
  ASSERT_GE(listener, 0);
  TOneAccept home(listener);

  TNatPmpSettings settings;
  settings.pcp = GetParam();
  // The home thread's own view of the routes: the gateway comes from there.
  settings.routeTable = "/proc/thread-self/net/route";
  TNatPmpClient client(settings);
  std::optional<TNatPmpMapping> mapping;
  // Map runs on the home thread, so both its route read and its gateway socket belong to the home
  // namespace.
  net.RunIn(TRoutedHome::TPlace::kHome, [&] { mapping = client.Map(kPort); });
  ASSERT_TRUE(mapping) << client.LastError() << "\n" << net.MiniupnpdLog();
  EXPECT_EQ(mapping->protocol, GetParam() ? "PCP" : "NAT-PMP");
  EXPECT_EQ(mapping->gateway, net.RouterInside());
  EXPECT_EQ(mapping->externalAddress, net.RouterOutside());
  EXPECT_EQ(mapping->externalPort, kPort);
  EXPECT_GT(mapping->lifetime.count(), 0);

  bool reached = false;
  net.RunIn(TRoutedHome::TPlace::kPublic,
            [&] { reached = ConnectsWithin(net.RouterOutside(), mapping->externalPort, 20000); });
  EXPECT_TRUE(reached) << net.RouterRules();
  EXPECT_TRUE(WaitFor([&] { return home.Accepted(); }));

  // Renewal keeps the port; removal takes the router's rule away.
  net.RunIn(TRoutedHome::TPlace::kHome, [&] { mapping = client.Map(kPort); });
  ASSERT_TRUE(mapping) << client.LastError();
  EXPECT_EQ(mapping->externalPort, kPort);
  bool removed = false;
  net.RunIn(TRoutedHome::TPlace::kHome, [&] { removed = client.Unmap(); });
  EXPECT_TRUE(removed) << client.LastError();
  // Removal is checked on the router itself, waiting until no rule mentions "dport 8007".
  EXPECT_TRUE(WaitFor([&] {
    return net.RouterRules().find("dport " + std::to_string(kPort)) == std::string::npos;
  })) << net.RouterRules();
}

// Names the two instances Pcp and NatPmp after the parameter.
INSTANTIATE_TEST_SUITE_P(PcpAndNatPmp, RoutedHomeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Pcp" : "NatPmp"; });

}  // namespace
}  // namespace tarnix::test
