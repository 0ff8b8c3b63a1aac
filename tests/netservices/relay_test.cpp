// The relay of tarnix-service through real loopback sockets: two programs'
// streams joined byte for byte after both proved their login with a ticket;
// hellos that are refused; the caps on rate, sessions and silence; the query
// that hands out tickets; and the hello and reply parsers with bad input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "netservices/connection/RelayProtocol.h"
#include "netservices/connection/TConnectionService.h"
#include "service/RelayServer.h"
#include "service/RelayTickets.h"
#include "service/ServiceLogic.h"
#include "service/SqliteServiceStore.h"
#include "tests/support/TempFolder.h"

namespace tarnix::test {
namespace {

namespace rp = relay_protocol;
namespace sp = service_protocol;
using service::TRelayOptions;
using service::TRelayServer;
using service::TRelayTickets;

// A blocking client of the relay on loopback. A failed connect is kept in Connected() rather than
// thrown, so each test can assert on it. Copying is deleted so only one object closes the
// descriptor, in the destructor.
class TSocket {
 public:
  explicit TSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A refused connect leaves connected_ false. Later sends then stop at their first error, and
    // reads return what little they get, usually "".
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TSocket() { ::close(fd_); }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  // Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a peer that has closed
  // into an error return instead of SIGPIPE. Any error or zero return stops silently, so a short
  // send shows up only in what the other side receives.
  void Send(const std::string& bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // A half-close: the peer reads the end of the stream, while this side can still receive what
  // comes back. The copy test relies on this to end each direction separately.
  void EndSending() const { ::shutdown(fd_, SHUT_WR); }

  // Up to n bytes, or fewer when the stream ends or nothing comes for a long while.
  std::string Read(size_t n) const {
    std::string got;
    while (got.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char buffer[65536];
      const ssize_t r = ::recv(fd_, buffer, std::min(sizeof buffer, n - got.size()), 0);
      if (r <= 0) break;
      got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  // One line without its end; what came when the stream ended before one.
  std::string Line() const {
    std::string line;
    for (;;) {
      const std::string c = Read(1);
      if (c.empty() || c == "\n") return line;
      line += c;
    }
  }
  // Everything up to the end of the stream.
  std::string Rest() const { return Read(64 << 20); }
  // Whatever has arrived, without waiting.
  std::string Arrived() const {
    std::string got;
    char buffer[65536];
    for (;;) {
      const ssize_t r = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (r <= 0) return got;
      got.append(buffer, static_cast<size_t>(r));
    }
  }

 private:
  const int fd_;
  bool connected_ = false;
};

// Wall-clock seconds, the time base of ticket issue and expiry. This is separate from the rig's
// steady clock, which counts milliseconds.
int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

// A relay on loopback with its tickets, a set of logged-in accounts and a
// steady clock the test moves by hand when it asks for one.
class TRelayRig {
 public:
  // The options lambda overrides host and port whatever the caller set; port 0 lets Bind pick a
  // free port, which Port() then reports. The login check takes mutex_ so that LogOut changes to
  // loggedIn_ are read consistently.
  explicit TRelayRig(TRelayOptions options, bool handClock = false)
      : relay_(
            [&] {
              options.host = "127.0.0.1";
              options.port = 0;
              return options;
            }(),
            tickets_,
            [this](const std::string& name) {
              std::lock_guard lock(mutex_);
              return loggedIn_.count(name) > 0;
            },
            {}, {},
            handClock ? TRelayServer::TSteadyClock([this] { return clockMs_.load(); })
                      : TRelayServer::TSteadyClock{}) {
    std::string error;
    // Bind fills error on failure. Start is only called after Bind, once the port is known.
    port_ = relay_.Bind(error);
    EXPECT_GT(port_, 0) << error;
    relay_.Start();
  }

  int Port() const { return port_; }
  const TRelayTickets& Tickets() const { return tickets_; }
  TRelayServer& Relay() { return relay_; }
  // Atomic, so the clock lambda given to the relay sees the new value. The hand clock starts at
  // 1,000,000 ms, and only this call moves it.
  void Advance(int64_t ms) { clockMs_ += ms; }
  void LogOut(const std::string& name) {
    std::lock_guard lock(mutex_);
    loggedIn_.erase(name);
  }

  // Issues a fresh ticket on each call. An issuedAt in the past gives a ticket that may already
  // have expired; the refusal test passes Now() - 1000 for that.
  std::string Hello(const std::string& name, const std::string& member,
                    int64_t issuedAt = Now()) const {
    const TRelayTickets::TTicket ticket = tickets_.Issue(name, member, issuedAt);
    return rp::FormatHello({name, member, ticket.expires, ticket.ticket});
  }

  // Waits until the relay has begun a turn after one that began after this
  // call: whatever it would pass on by now has been passed on.
  void Settle() {
    // Waits for turns to pass from + 3. For example, from 10 waits for 14 or more, so at least one
    // whole turn ran after this call even if a turn was under way when it began.
    const uint64_t from = relay_.Counts().turns;
    EXPECT_TRUE(WaitFor([&] { return relay_.Counts().turns > from + 3; }));
  }

 private:
  // tickets_, mutex_, loggedIn_ and clockMs_ are declared before relay_. They are therefore built
  // before relay_ takes references and lambdas to them, and destroyed after it.
  TRelayTickets tickets_;
  std::mutex mutex_;
  std::set<std::string> loggedIn_{"alice", "bob", "carol", "dave"};
  std::atomic<int64_t> clockMs_{1000000};
  TRelayServer relay_;
  int port_ = 0;
};

// Both byte rates set to 0. The rate test sets 0 on exactly the cap it means to leave off.
TRelayOptions Unlimited() {
  TRelayOptions options;
  options.sessionRate = 0;
  options.accountRate = 0;
  return options;
}

// A linear congruential step per byte; each byte takes bits 16 to 23 of the state, and unsigned
// overflow wraps. The same seed repeats the same bytes, and seeds 1 and 2 give different streams,
// so crossed directions would not compare equal.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245 + 12345;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

TEST(Relay, JoinsTwoProgramsAndCopiesBothWaysUntilEachEnds) {
  TRelayRig rig(Unlimited());
  TSocket bob(rig.Port());
  TSocket alice(rig.Port());
  ASSERT_TRUE(alice.Connected() && bob.Connected());
  bob.Send(rig.Hello("bob", "alice"));
  alice.Send(rig.Hello("alice", "bob"));
  // "alice" sorts first: her side opens the link, whoever came first.
  EXPECT_EQ(alice.Line(), rp::kAnswerConnect);
  EXPECT_EQ(bob.Line(), rp::kAnswerAccept);

  // Three and two MiB. Each side's reader runs in its own thread before anything is sent, so a
  // side never blocks on a full buffer while its peer is itself blocked sending.
  const std::string toBob = Pattern(3 << 20, 1);
  const std::string toAlice = Pattern(2 << 20, 2);
  auto aliceGets = std::async(std::launch::async, [&] { return alice.Rest(); });
  auto bobGets = std::async(std::launch::async, [&] { return bob.Rest(); });
  auto aliceSends = std::async(std::launch::async, [&] {
    alice.Send(toBob);
    alice.EndSending();
  });
  bob.Send(toAlice);
  bob.EndSending();
  aliceSends.get();
  // EXPECT_TRUE on == keeps a mismatch from printing megabytes of pattern.
  EXPECT_TRUE(bobGets.get() == toBob);
  EXPECT_TRUE(aliceGets.get() == toAlice);
  EXPECT_EQ(rig.Relay().Counts().sessions, 1u);
  // Both directions count: 3,145,728 + 2,097,152 = 5,242,880 bytes.
  EXPECT_EQ(rig.Relay().Counts().bytes, toBob.size() + toAlice.size());
}

TEST(Relay, RefusesAHelloWithoutAValidTicketOrLogin) {
  TRelayRig rig(Unlimited());
  rig.LogOut("dave");
  std::string forged = rig.Hello("alice", "bob");
  // Flips the character before the trailing newline, the ticket's last hex digit, between '0' and
  // '1'. The hello still parses, so the refusal is "no ticket" rather than "no hello".
  forged[forged.size() - 2] = forged[forged.size() - 2] == '0' ? '1' : '0';
  std::string otherMember = rig.Hello("alice", "bob");
  // " bob " is five characters; the ticket issued for member bob is now presented for carol.
  otherMember.replace(otherMember.find(" bob "), 5, " carol ");
  const struct {
    const char* what;
    std::string hello;
    std::string answer;
  } cases[] = {
      {"not a hello", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "no hello"},
      {"an overlong line", std::string(rp::kMaxHelloLength, 'a'), "no hello"},
      {"a forged ticket", forged, "no ticket"},
      {"a ticket for another member", otherMember, "no ticket"},
      {"an expired ticket", rig.Hello("alice", "bob", Now() - 1000), "no ticket"},
      {"an account logged out", rig.Hello("dave", "alice"), "no ticket"},
      {"a member that is the caller", rig.Hello("alice", "alice"), "no ticket"},
  };
  // A fresh connection per case. Rest returning "" shows the relay closes after its one answer
  // line.
  for (const auto& c : cases) {
    TSocket socket(rig.Port());
    socket.Send(c.hello);
    EXPECT_EQ(socket.Line(), c.answer) << c.what;
    EXPECT_EQ(socket.Rest(), "") << c.what;
  }
  // Each case counts as exactly one refusal.
  EXPECT_EQ(rig.Relay().Counts().refused, std::size(cases));
  EXPECT_EQ(rig.Relay().Counts().sessions, 0u);
}

TEST(Relay, AHelloThatStopsHalfWayIsDroppedAndTheRelayGoesOn) {
  TRelayOptions options = Unlimited();
  options.helloTimeout = std::chrono::milliseconds(100);
  TRelayRig rig(options);
  const std::string hello = rig.Hello("alice", "bob");
  {
    TSocket silent(rig.Port());
    // Half a hello, then silence. With a 100 ms hello time-out the close arrives well within
    // Read's 20 s wait.
    silent.Send(hello.substr(0, hello.size() / 2));
    EXPECT_EQ(silent.Rest(), "");  // dropped at the hello's time-out, without a word
  }
  {
    // This one closes mid-hello when the block ends.
    TSocket gone(rig.Port());
    gone.Send(hello.substr(0, 10));
  }
  // A whole pair still joins afterwards, so neither partial hello held up the relay.
  TSocket alice(rig.Port());
  TSocket bob(rig.Port());
  alice.Send(hello);
  bob.Send(rig.Hello("bob", "alice"));
  EXPECT_EQ(alice.Line(), rp::kAnswerConnect);
  EXPECT_EQ(bob.Line(), rp::kAnswerAccept);
}

TEST(Relay, ByteRatesCapASessionAndAnAccount) {
  // Five times this is 20,480 bytes sent per session. The clock never moves on its own, so 4,096
  // bytes pass at first and 8,192 in all after Advance(1000).
  constexpr int64_t kRate = 4096;
  const struct {
    const char* what;
    int64_t sessionRate;
    int64_t accountRate;
    std::vector<std::string> members;  // alice's sessions
  } cases[] = {
      {"one session", kRate, 0, {"bob"}},
      {"one account over two sessions", 0, kRate, {"bob", "carol"}},
  };
  for (const auto& c : cases) {
    TRelayOptions options;
    options.sessionRate = c.sessionRate;
    options.accountRate = c.accountRate;
    TRelayRig rig(options, true);
    std::vector<std::unique_ptr<TSocket>> alices;
    std::vector<std::unique_ptr<TSocket>> others;
    for (const std::string& member : c.members) {
      alices.push_back(std::make_unique<TSocket>(rig.Port()));
      others.push_back(std::make_unique<TSocket>(rig.Port()));
      alices.back()->Send(rig.Hello("alice", member));
      others.back()->Send(rig.Hello(member, "alice"));
      EXPECT_EQ(alices.back()->Line(), rp::kAnswerConnect) << c.what;
      EXPECT_EQ(others.back()->Line(), rp::kAnswerAccept) << c.what;
    }
    // Five seconds' worth from alice on every session, and the clock stands still.
    for (const auto& alice : alices) alice->Send(Pattern(5 * kRate, 3));
    size_t got = 0;
    // Adds whatever has arrived on each receiving side to the running total got, and returns that
    // total.
    const auto collect = [&] {
      for (const auto& other : others) got += other->Arrived().size();
      return got;
    };
    EXPECT_TRUE(WaitFor([&] { return collect() >= kRate; })) << c.what;
    // Settling before the exact check gives any byte beyond the allowance time to arrive and make
    // the count too high.
    rig.Settle();
    EXPECT_EQ(collect(), static_cast<size_t>(kRate)) << c.what;
    rig.Advance(1000);
    EXPECT_TRUE(WaitFor([&] { return collect() >= 2 * kRate; })) << c.what;
    rig.Settle();
    EXPECT_EQ(collect(), static_cast<size_t>(2 * kRate)) << c.what;
  }
}

// With maxSessions 1, alice waiting alone already fills the cap, so carol's hello for dave is
// refused.
TEST(Relay, SessionsBeyondTheCapAreRefusedAndASideWaitingCountsAsOne) {
  TRelayOptions options = Unlimited();
  options.maxSessions = 1;
  TRelayRig rig(options);
  TSocket alice(rig.Port());
  alice.Send(rig.Hello("alice", "bob"));
  TSocket carol(rig.Port());
  carol.Send(rig.Hello("carol", "dave"));
  EXPECT_EQ(carol.Line(), "no busy");
  // Alice's member still joins her: that makes no new session.
  TSocket bob(rig.Port());
  bob.Send(rig.Hello("bob", "alice"));
  EXPECT_EQ(bob.Line(), rp::kAnswerAccept);
  EXPECT_EQ(alice.Line(), rp::kAnswerConnect);
}

// The earlier connection is told "no replaced"; the newer one is the one joined to bob.
TEST(Relay, ANewerHelloOfTheSameSideReplacesTheWaitingOne) {
  TRelayRig rig(Unlimited());
  TSocket first(rig.Port());
  first.Send(rig.Hello("alice", "bob"));
  TSocket second(rig.Port());
  second.Send(rig.Hello("alice", "bob"));
  EXPECT_EQ(first.Line(), "no replaced");
  TSocket bob(rig.Port());
  bob.Send(rig.Hello("bob", "alice"));
  EXPECT_EQ(second.Line(), rp::kAnswerConnect);
  EXPECT_EQ(bob.Line(), rp::kAnswerAccept);
}

// Idle limit 30 s on the hand clock. Carol waits through 20 s + 20 s = 40 s and is closed. The
// session is silent for at most 20 s until the final 30,001 ms step closes both sides.
TEST(Relay, SilenceEndsAWaitingSideAndAJoinedSession) {
  TRelayOptions options = Unlimited();
  options.idleTimeout = std::chrono::seconds(30);
  TRelayRig rig(options, true);
  TSocket waiting(rig.Port());
  waiting.Send(rig.Hello("carol", "dave"));
  TSocket alice(rig.Port());
  TSocket bob(rig.Port());
  alice.Send(rig.Hello("alice", "bob"));
  bob.Send(rig.Hello("bob", "alice"));
  EXPECT_EQ(alice.Line(), rp::kAnswerConnect);
  EXPECT_EQ(bob.Line(), rp::kAnswerAccept);
  alice.Send("ping");
  EXPECT_EQ(bob.Read(4), "ping");
  rig.Advance(20000);
  // The relay takes turns at the advanced time, 20 s of silence, and keeps the session before pong
  // restarts its silence.
  rig.Settle();
  bob.Send("pong");  // a byte moved: the session's silence starts again
  EXPECT_EQ(alice.Read(4), "pong");
  rig.Advance(20000);
  EXPECT_EQ(waiting.Rest(), "");  // waited 40 s in silence
  rig.Settle();
  EXPECT_EQ(alice.Arrived(), "");  // 20 s only: still joined
  bob.Send("still here");
  EXPECT_EQ(alice.Read(10), "still here");
  // One millisecond past 30 s since "still here", the last byte moved.
  rig.Advance(30001);
  EXPECT_EQ(alice.Rest(), "");
  EXPECT_EQ(bob.Rest(), "");
}

// --- the ticket query -------------------------------------------------------

TEST(RelayTicketQuery, ALoggedInCallerGetsATicketTheRelayHonours) {
  TTempFolder folder;
  service::TSqliteServiceStore store(folder / "service.db");
  ASSERT_TRUE(store.Create("alice", "secret"));
  ASSERT_TRUE(store.Create("bob", "other"));
  ASSERT_TRUE(store.Create("carol", "third"));
  // Only alice is marked logged in; carol never is, which is why her query is refused further
  // down.
  store.SetLogin("alice", "198.51.100.7", 8007, sp::kVersionCode);
  service::TServiceLogic logic(store, "1.0.0.0");
  const auto ask = [&](std::map<std::string, std::string> params) {
    params["job"] = rp::kJobRelay;
    return logic.Serve({sp::kServicePage, std::move(params), "198.51.100.7", ""}).body;
  };
  // The pass parameter is the digest of the name followed by the password.
  const std::string alicePass = sp::Md5Hex("alicesecret");
  const std::map<std::string, std::string> good = {
      {"name", "alice"}, {"pass", alicePass}, {"member", "bob"}};
  // Before EnableRelay the query is answered with the no-relay code.
  EXPECT_EQ(sp::ReplyCode(ask(good)), rp::kCodeNoRelay);  // no relay runs yet

  TRelayTickets tickets;
  logic.EnableRelay(tickets, 8009);
  const rp::TRelayTicketReply reply = rp::ParseTicketReply(ask(good));
  ASSERT_EQ(reply.code, sp::kCodeOk);
  EXPECT_EQ(reply.port, 8009);
  // A ticket holds only for the same name, member, expiry and ticket, and only up to its expiry;
  // expires + 1 is refused.
  EXPECT_TRUE(tickets.Holds({"alice", "bob", reply.expires, reply.ticket}, Now()));
  EXPECT_FALSE(tickets.Holds({"alice", "carol", reply.expires, reply.ticket}, Now()));
  EXPECT_FALSE(tickets.Holds({"alice", "bob", reply.expires, reply.ticket}, reply.expires + 1));

  const struct {
    const char* what;
    std::map<std::string, std::string> params;
    int code;
  } refused[] = {
      {"no member", {{"name", "alice"}, {"pass", alicePass}}, sp::kCodeBadRequest},
      {"the caller as member",
       {{"name", "alice"}, {"pass", alicePass}, {"member", "alice"}},
       sp::kCodeBadRequest},
      {"a member too long",
       {{"name", "alice"}, {"pass", alicePass}, {"member", std::string(65, 'b')}},
       sp::kCodeBadRequest},
      {"a wrong password",
       {{"name", "alice"}, {"pass", sp::Md5Hex("x")}, {"member", "bob"}},
       sp::kCodeWrongPassword},
      {"an unknown caller",
       {{"name", "zed"}, {"pass", alicePass}, {"member", "bob"}},
       sp::kCodeUnknownUser},
      {"an unknown member",
       {{"name", "alice"}, {"pass", alicePass}, {"member", "zed"}},
       sp::kCodeUnknownUser},
      {"a caller logged out",
       {{"name", "carol"}, {"pass", sp::Md5Hex("carolthird")}, {"member", "bob"}},
       sp::kCodeNotLoggedInHere},
  };
  for (const auto& r : refused) EXPECT_EQ(sp::ReplyCode(ask(r.params)), r.code) << r.what;
}

// --- parsers ----------------------------------------------------------------

TEST(RelayProtocol, TheHelloParserTakesWholeHellosOnlyAndBoundsTheLine) {
  const std::string ticket(rp::kTicketHexLength, 'a');
  // A space and a percent sign in the fields. The expected line below shows them escaped as %20
  // and %25.
  const rp::TRelayHello spaced{"ann smith", "bo%b", 1700000000, ticket};
  const std::string good = rp::FormatHello(spaced);
  EXPECT_EQ(good, "TARNIX-RELAY/1 ann%20smith bo%25b 1700000000 " + ticket + "\n");
  // The bytes after the hello are left alone: consumed equals the hello's length, so "after" would
  // stay for the stream that follows.
  const rp::THelloParse parsed = rp::ParseHello(good + "after");
  ASSERT_EQ(parsed.state, rp::THelloState::kDone);
  EXPECT_EQ(parsed.hello.name, "ann smith");
  EXPECT_EQ(parsed.hello.member, "bo%b");
  EXPECT_EQ(parsed.hello.expires, 1700000000);
  EXPECT_EQ(parsed.hello.ticket, ticket);
  EXPECT_EQ(parsed.consumed, good.size());

  // A valid start up to the ticket, shared by several cases.
  const std::string head = "TARNIX-RELAY/1 a b 1 ";
  const struct {
    const char* what;
    std::string input;
    rp::THelloState state;
  } cases[] = {
      {"nothing yet", "", rp::THelloState::kIncomplete},
      {"half a hello", good.substr(0, good.size() / 2), rp::THelloState::kIncomplete},
      {"all but its end", good.substr(0, good.size() - 1), rp::THelloState::kIncomplete},
      {"a line end with CR", head + ticket + "\r\n", rp::THelloState::kDone},
      {"no end within the bound", std::string(rp::kMaxHelloLength, 'x'), rp::THelloState::kBad},
      {"an end just past the bound", std::string(rp::kMaxHelloLength, 'x') + "\n",
       rp::THelloState::kBad},
      {"another word", "TARNIX-RELAY/2 a b 1 " + ticket + "\n", rp::THelloState::kBad},
      {"a field missing", "TARNIX-RELAY/1 a 1 " + ticket + "\n", rp::THelloState::kBad},
      {"a field more", head + ticket + " x\n", rp::THelloState::kBad},
      {"two spaces", "TARNIX-RELAY/1 a  b 1 " + ticket + "\n", rp::THelloState::kBad},
      {"an empty line", "\n", rp::THelloState::kBad},
      {"a name too long", "TARNIX-RELAY/1 " + std::string(65, 'n') + " b 1 " + ticket + "\n",
       rp::THelloState::kBad},
      {"a broken escape", "TARNIX-RELAY/1 a%4 b 1 " + ticket + "\n", rp::THelloState::kBad},
      {"an escape at the end", "TARNIX-RELAY/1 a% b 1 " + ticket + "\n", rp::THelloState::kBad},
      {"an expiry not a number", "TARNIX-RELAY/1 a b 1x " + ticket + "\n", rp::THelloState::kBad},
      {"an expiry too long", "TARNIX-RELAY/1 a b 1234567890123 " + ticket + "\n",
       rp::THelloState::kBad},
      {"a ticket too short", head + ticket.substr(1) + "\n", rp::THelloState::kBad},
      {"a ticket in capitals", head + std::string(rp::kTicketHexLength, 'A') + "\n",
       rp::THelloState::kBad},
      {"a raw NUL in a name", std::string("TARNIX-RELAY/1 a\0 b 1 ", 22) + ticket + "\n",
       rp::THelloState::kBad},
      {"a raw tab in a name", "TARNIX-RELAY/1 a\tb b 1 " + ticket + "\n", rp::THelloState::kBad},
      {"an escaped NUL in a name", "TARNIX-RELAY/1 a%00 b 1 " + ticket + "\n",
       rp::THelloState::kDone},
  };
  for (const auto& c : cases) EXPECT_EQ(rp::ParseHello(c.input).state, c.state) << c.what;
}

TEST(RelayProtocol, TheTicketReplyAndTheAnswerAreReadWithCare) {
  const std::string ticket(rp::kTicketHexLength, 'f');
  const rp::TRelayTicketReply good =
      rp::ParseTicketReply("200\r\nport=8009\r\nexpires=1700000000\r\nticket=" + ticket + "\r\n");
  EXPECT_EQ(good.code, 200);
  EXPECT_EQ(good.port, 8009);
  EXPECT_EQ(good.expires, 1700000000);
  EXPECT_EQ(good.ticket, ticket);
  const struct {
    const char* what;
    std::string body;
    int code;
  } cases[] = {
      {"no relay", "501\r\n", rp::kCodeNoRelay},
      {"empty", "", sp::kCodeFailed},
      {"truncated", "200\r\nport=8009\r\nexpires=17", sp::kCodeFailed},
      {"no port", "200\r\nexpires=1\r\nticket=" + ticket, sp::kCodeFailed},
      {"port 0", "200\r\nport=0\r\nexpires=1\r\nticket=" + ticket, sp::kCodeFailed},
      {"port too big", "200\r\nport=70000\r\nexpires=1\r\nticket=" + ticket, sp::kCodeFailed},
      {"a ticket with a space", "200\r\nport=1\r\nexpires=1\r\nticket=a " + ticket,
       sp::kCodeFailed},
      {"an oversized ticket", "200\r\nport=1\r\nexpires=1\r\nticket=" + ticket + ticket,
       sp::kCodeFailed},
      {"an expiry with a sign", "200\r\nport=1\r\nexpires=-1\r\nticket=" + ticket, sp::kCodeFailed},
  };
  for (const auto& c : cases) EXPECT_EQ(rp::ParseTicketReply(c.body).code, c.code) << c.what;

  EXPECT_EQ(rp::ParseAnswer("ok connect"), rp::TRelayRole::kConnect);
  // A trailing carriage return is accepted. The cases below show that the exact words and their
  // case are required.
  EXPECT_EQ(rp::ParseAnswer("ok accept\r"), rp::TRelayRole::kAccept);
  for (const char* other : {"", "no busy", "ok", "ok connectx", "OK CONNECT"}) {
    EXPECT_EQ(rp::ParseAnswer(other), rp::TRelayRole::kNone) << other;
  }
}

TEST(RelayProtocol, TheRelayIsOnTheHostOfTheServiceAddress) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://11.29.5.1:8008/tarnix/serv.php", "11.29.5.1"},
      {"https://service.example.net/tarnix/serv.php", "service.example.net"},
      {"http://[2001:db8::1]:8008/tarnix/", "2001:db8::1"},
      {"http://user@host.example:81/x", "host.example"},
      {"http://host.example?x=1", "host.example"},
      {"service.example.net:8008/tarnix/", ""},
      {"http://[::1/tarnix/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceHostOf(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace tarnix::test
