// TConnectionService against a real tarnix-service on loopback: the exact
// queries it sends (recorded on their way to the real HTTP GET), the codes and
// log lines of each operation, and what the look-ups write into the members.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "netservices/connection/ServiceProtocol.h"
#include "netservices/connection/TConnectionService.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/HttpTestServer.h"
#include "tests/netservices/RawHttpClient.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/CoreTestHost.h"
#include "tests/support/FreePort.h"
#include "tests/support/LogCapture.h"

namespace tarnix::test {
namespace {

namespace sp = service_protocol;

#ifdef TARNIX_SERVICE_PROGRAM

// Each test gets a new fixture object, so each starts its own service process with its own
// database; accounts made in one test are never seen by another.
class ConnectionServiceTest : public ::testing::Test {
 protected:
  // Printing the service's output on failure shows why it did not come up, for example a bad
  // option or a database it could not open.
  void SetUp() override { ASSERT_GT(service_.Port(), 0) << service_.Output(); }

  // A client of the test's service over the real HTTP GET; every URL it asks
  // for is recorded (relative to the base) in sent. Unless challenge is set,
  // the service seems not to offer the challenge login, as an older service
  // would not, so that the classic queries go out.
  std::unique_ptr<TConnectionService> Client(THCMemberList& members, std::vector<std::string>& sent,
                                             bool offline = false, bool challenge = false) {
    TConnectionServiceSettings settings;
    settings.serviceUrl = service_.BaseUrl() + "serv.php";
    settings.agent = "tarnix/0.5.1.1";
    settings.offline = offline;
    settings.listeningPort = [] { return 8007; };
    // sent is captured by reference, so the vector passed in must outlive the returned client;
    // base is copied, so the recorded URLs do not depend on the fixture.
    const std::string base = service_.BaseUrl();
    return std::make_unique<TConnectionService>(
        members, settings,
        [&sent, base, challenge](const std::string& url, const std::string& agent) {
          // With challenge off, the challenge query is answered here with 405 and is neither
          // recorded nor sent, so sent holds only the classic queries; with challenge on it
          // reaches the service and is recorded.
          if (!challenge && url.find("job=challenge") != std::string::npos) {
            return THttpReply("405\r\n");
          }
          // URLs under the base are recorded without it, for example "serv.php?job=..."; any other
          // URL is kept whole.
          sent.push_back(url.substr(0, base.size()) == base ? url.substr(base.size()) : url);
          return HttpGetReply(url, agent);
        });
  }

  // Creates the account name with pass through a plain login, then logs it out.
  void CreateAccount(const std::string& name, const std::string& pass) {
    TCoreTestHost host(name);
    std::vector<std::string> sent;
    auto client = Client(*host.members, sent);
    // The plain (non-hashed) login creates the account when the service does not yet know the
    // name, which is why it is used here.
    ASSERT_TRUE(client->Login(name, pass, false, 0));
    ASSERT_TRUE(client->Logout());
  }

  TServiceProcess service_{TARNIX_SERVICE_PROGRAM};
};

// With an empty password the hashed login digest takes only the name and the port, giving
// Md5Hex("u8007").
TEST_F(ConnectionServiceTest, HashedLoginOfUOnPort8007SendsTheDigestOfU8007AndLearnsItsAddress) {
  CreateAccount("u", "");
  TCoreTestHost host("u");
  std::vector<std::string> sent;
  auto client = Client(*host.members, sent);
  TLogCapture log;

  ASSERT_TRUE(client->Login("u", "", true, 8007));
  // at(0) is the login itself, because the unanswered challenge query is never recorded.
  EXPECT_EQ(sent.at(0),
            "serv.php?job=login&name=u&pass=@" + sp::Md5Hex("u8007") + "&port=8007&ver=13");
  EXPECT_EQ(client->LastCode(), 200);
  EXPECT_TRUE(log.Contains("Logging in: u"));
  EXPECT_TRUE(log.Contains("Logging in: succeeded."));

  std::string addr;
  int port = 0;
  EXPECT_EQ(client->GetMyAddress(addr, port), 200);
  // The get digest joins name, user and password: "u" + "u" + "" gives "uu".
  EXPECT_EQ(sent.at(1), "serv.php?job=get&name=u&pass=" + sp::Md5Hex("uu") + "&user=u");
  // The address is the one the service saw the login come from, which is loopback here.
  EXPECT_EQ(addr, "127.0.0.1");
  EXPECT_EQ(port, 8007);
  // Learned once for the whole run.
  EXPECT_EQ(client->GetMyAddress(addr, port), 200);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ConnectionServiceTest, LoginWhileLoggedInLogsOutFirstAndWrongPasswordGives403) {
  TCoreTestHost host("alice");
  std::vector<std::string> sent;
  auto client = Client(*host.members, sent);
  TLogCapture log;
  ASSERT_TRUE(client->Login("alice", "pw", false, 9000));
  // A second login while logged in goes out as login, logout, login; sent[1] is the logout, whose
  // digest is name plus password, "alice" + "pw".
  ASSERT_TRUE(client->Login("alice", "pw", true, 9000));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], "serv.php?job=logout&name=alice&pass=" + sp::Md5Hex("alicepw"));
  EXPECT_TRUE(log.Contains("Logging out: succeeded."));

  // The service refuses in the body of a normal HTTP 200 reply, so LastCode comes from the body
  // while LastRequest shows a request that went through without error.
  EXPECT_FALSE(client->Login("alice", "wrong", false, 9000));
  EXPECT_FALSE(client->Logined());
  EXPECT_EQ(client->LastCode(), 403);
  // The service refused in an HTTP reply of its own.
  EXPECT_EQ(client->LastRequest().httpStatus, 200);
  EXPECT_EQ(client->LastRequest().error, "");
  EXPECT_TRUE(log.Contains("Logging in: failed[403]"));
  // Name and Pass keep the last attempted values even when that login failed.
  EXPECT_EQ(client->Name(), "alice");
  EXPECT_EQ(client->Pass(), "wrong");

  // A name the service does not know cannot be created by the hashed form.
  EXPECT_FALSE(client->Login("nobody", "pw", true, 9000));
  EXPECT_EQ(client->LastCode(), 404);
}

// The replay the classic digests allow: a login recorded on the way is sent
// again from another address. With the service's challenge it is refused, and
// the account stays where its owner logged in.
TEST_F(ConnectionServiceTest, ChallengeLoginIsTakenWhenOfferedAndARecordedOneIsNotReplayed) {
  TCoreTestHost host("alice");
  std::vector<std::string> sent;
  // The challenge is on here, so the challenge queries go to the service and take up places in
  // sent.
  auto client = Client(*host.members, sent, /*offline=*/false, /*challenge=*/true);
  // A first run: the challenge finds no account, the plain login makes it.
  ASSERT_TRUE(client->Login("alice", "pw", false, 9000));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "serv.php?job=challenge&name=alice");
  EXPECT_EQ(sent[1].rfind("serv.php?job=login&name=alice&nonce=", 0), 0u) << sent[1];
  EXPECT_EQ(sent[2], "serv.php?job=login&name=alice&pass=pw&port=9000&ver=13");

  sent.clear();
  // Now that the account exists, the logout and the login both go out in the nonce form, at
  // sent[1] and sent[3].
  ASSERT_TRUE(client->Login("alice", "pw", true, 9000));  // a logout, then a login
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].rfind("serv.php?job=logout&name=alice&nonce=", 0), 0u) << sent[1];
  const std::string recorded = sent[3];
  EXPECT_EQ(recorded.rfind("serv.php?job=login&name=alice&nonce=", 0), 0u) << recorded;
  // The recorded nonce login carries neither the "@" digest nor the clear password, so neither can
  // be taken from it.
  EXPECT_EQ(recorded.find("pass=@"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("pass=pw"), std::string::npos) << recorded;

  // The recorded query is sent again, unchanged, from another loopback address; the service
  // answers 403.
  const std::string replay = RawGet("127.0.4.9", service_.Port(), "/tarnix/" + recorded);
  EXPECT_EQ(replay.substr(replay.size() - 5), "403\r\n") << replay;
  // A second client, bob, looks alice up to see where the service now places her account.
  TCoreTestHost bobHost("bob");
  const THCMemberPtr alice = bobHost.members->Add();
  alice->Node().SetName("alice");
  std::vector<std::string> bobSent;
  auto bob = Client(*bobHost.members, bobSent, false, true);
  ASSERT_TRUE(bob->Login("bob", "b", false, 9001));
  EXPECT_EQ(bob->GetMemberAddress(*alice), 200);
  EXPECT_EQ(alice->Address(), "127.0.0.1");
  EXPECT_EQ(alice->Port(), 9000);

  EXPECT_TRUE(client->Logout());
  EXPECT_FALSE(client->Logined());
}

TEST_F(ConnectionServiceTest, AccountCheckLeavesTheRunningLoginWhereItIs) {
  CreateAccount("bob", "bobpw");
  TCoreTestHost host("alice");
  std::vector<std::string> sent;
  auto running = Client(*host.members, sent);
  ASSERT_TRUE(running->Login("alice", "pw", false, 9000));
  std::vector<std::string> checks;
  // The checker shares the member list with the running client but has its own login state.
  auto checker = Client(*host.members, checks);
  const struct {
    const char* name;
    const char* pass;
    int code;
  } cases[] = {
      {"alice", "wrong", 403}, {"nobody", "pw", 404}, {"bob", "bobpw", 200}, {"alice", "pw", 200}};
  for (const auto& c : cases) {
    // Each check returns the service's code and never leaves the checker logged in, whatever the
    // result.
    EXPECT_EQ(checker->CheckAccount(c.name, c.pass), c.code) << c.name << " " << c.pass;
    EXPECT_FALSE(checker->Logined());
  }
  // A check is a get of the account's own name: name, user and password joined give "alice" +
  // "alice" + "wrong".
  EXPECT_EQ(checks.at(0),
            "serv.php?job=get&name=alice&pass=" + sp::Md5Hex("alicealicewrong") + "&user=alice");
  // Neither a logout nor a login reached the service: alice is still at her
  // port, bob is still logged out, and the running client still works.
  for (const std::string& url : checks) EXPECT_EQ(url.find("job=log"), std::string::npos) << url;
  // This get uses bob's credentials, "bob" + "alice" + "bobpw", while bob is logged out; the reply
  // must still show alice at port 9000.
  const std::string reply =
      HttpGet(service_.BaseUrl() + "serv.php?job=get&name=bob&pass=" + sp::Md5Hex("bobalicebobpw") +
                  "&user=alice",
              "test");
  EXPECT_NE(reply.find("port=9000"), std::string::npos) << reply;
  EXPECT_TRUE(running->Logined());
  EXPECT_TRUE(running->Logout());
}

TEST_F(ConnectionServiceTest, LookUpsWriteAddressesOfLoggedInMembersAndClearTheOthers) {
  CreateAccount("carol", "c");
  TCoreTestHost bobHost("bob");
  std::vector<std::string> bobSent;
  auto bob = Client(*bobHost.members, bobSent);
  // The hashed login of a name the service does not know fails; the plain login on the next line
  // creates bob.
  ASSERT_FALSE(bob->Login("bob", "b", true, 0));  // unknown to the service: 404
  ASSERT_TRUE(bob->Login("bob", "b", false, 9001));

  TCoreTestHost host("alice");
  const THCMemberPtr bobMember = host.members->Add();
  bobMember->Node().SetName("bob");
  const THCMemberPtr carolMember = host.members->Add();
  carolMember->Node().SetName("carol");
  // carol gets a stale address to show that the refresh clears it once the service reports her
  // logged out.
  carolMember->SetAddress("192.0.2.7");
  const THCMemberPtr fixed = host.members->Add();
  fixed->Node().SetName("fixed");
  // fixed has an address on its node and is therefore left out of the get2 user list.
  fixed->Node().SetAddr("127.0.0.1");
  fixed->SetAddress("127.0.0.1");
  std::vector<std::string> sent;
  auto client = Client(*host.members, sent);

  // -1 means not logged in; nothing is sent.
  EXPECT_EQ(client->RefreshAllAddresses(), -1);  // not logged in
  EXPECT_TRUE(sent.empty());
  ASSERT_TRUE(client->Login("alice", "a", false, 9002));
  TLogCapture log;
  EXPECT_EQ(client->RefreshAllAddresses(), 200);
  EXPECT_TRUE(log.Contains("Referring to all user addresses.."));
  // The user list holds only members without a fixed node address; the digest joins name, list and
  // password: "alice" + "bob,carol" + "a".
  EXPECT_EQ(sent.back(), "serv.php?job=get2&name=alice&pass=" + sp::Md5Hex("alicebob,carola") +
                             "&users=bob,carol");
  EXPECT_EQ(bobMember->Address(), "127.0.0.1");
  EXPECT_EQ(bobMember->Port(), 9001);
  EXPECT_EQ(carolMember->Address(), "");  // logged out
  EXPECT_EQ(fixed->Address(), "127.0.0.1");

  bobMember->SetAddress("");
  EXPECT_EQ(client->GetMemberAddress(*bobMember), 200);
  EXPECT_TRUE(log.Contains("Referring to user address: bob"));
  EXPECT_EQ(bobMember->Address(), "127.0.0.1");
  EXPECT_EQ(bobMember->Port(), 9001);
  // A member who is logged out: the service sends neither addr nor port.
  carolMember->SetPort(5);
  EXPECT_EQ(client->GetMemberAddress(*carolMember), 200);
  EXPECT_EQ(carolMember->Address(), "");
  EXPECT_EQ(carolMember->Port(), 0);
  // fixed has no account on this service, so its single look-up gives 404.
  EXPECT_EQ(client->GetMemberAddress(*fixed), 404);
}

TEST_F(ConnectionServiceTest, Get2WithNoMemberLackingAnAddressSendsAnEmptyUsersValue) {
  TCoreTestHost host("dave");
  const THCMemberPtr fixed = host.members->Add();
  fixed->Node().SetName("erin");
  fixed->Node().SetAddr("127.0.0.1");
  std::vector<std::string> sent;
  auto client = Client(*host.members, sent);
  ASSERT_TRUE(client->Login("dave", "d", false, 1));
  EXPECT_EQ(client->RefreshAllAddresses(), 200);
  // With no member to ask about, users is empty and the digest is "dave" + "" + "d".
  EXPECT_EQ(sent.back(), "serv.php?job=get2&name=dave&pass=" + sp::Md5Hex("daved") + "&users=");
}

TEST_F(ConnectionServiceTest,
       ValuesThatWouldBreakTheQueryArePercentEncodedAndDigestsUseThemAsTheyAre) {
  // The name holds non-ASCII text, "&", "#" and spaces; the password holds "+", "=", "%" and a
  // space, each of which would break a query if sent as it is.
  const std::string name = "Zoë & co#1";
  const std::string pass = "p+q=%x y";
  TCoreTestHost host("z");
  std::vector<std::string> sent;
  auto client = Client(*host.members, sent);
  ASSERT_TRUE(client->Login(name, pass, false, 7));
  // UTF-8 bytes are encoded one by one ("ë" becomes %C3%AB) and a space becomes %20, not "+".
  EXPECT_EQ(sent.back(),
            "serv.php?job=login&name=Zo%C3%AB%20%26%20co%231&pass=p%2Bq%3D%25x%20y&port=7&ver=13");
  // The hashed login succeeds only if the client's digest, taken over the raw values, matches the
  // one the service computes over the decoded values.
  ASSERT_TRUE(client->Login(name, pass, true, 7));
  std::string addr;
  int port = 0;
  EXPECT_EQ(client->GetMyAddress(addr, port), 200);
  EXPECT_EQ(port, 7);
  EXPECT_EQ(client->CreateSession("s 1"), 200);
  // GetSession returns the name of the account that created the session, and an empty string for a
  // session that does not exist.
  EXPECT_EQ(client->GetSession("s 1"), name);
  EXPECT_EQ(client->GetSession("none"), "");
  EXPECT_TRUE(client->Logout());
}

TEST_F(ConnectionServiceTest, OfflineModeSendsNothing) {
  TCoreTestHost host("olga");
  const THCMemberPtr member = host.members->Add();
  member->Node().SetName("peer");
  std::vector<std::string> sent;
  auto client = Client(*host.members, sent, /*offline=*/true);
  // In offline mode the login succeeds and the own address is answered locally; look-ups and
  // sessions give 300; nothing goes out.
  EXPECT_TRUE(client->Login("olga", "x", true, 8007));
  EXPECT_TRUE(client->Logined());
  std::string addr;
  int port = 0;
  EXPECT_EQ(client->GetMyAddress(addr, port), 200);
  EXPECT_EQ(addr, "127.0.0.1");
  EXPECT_EQ(port, 8007);
  EXPECT_EQ(client->RefreshAllAddresses(), 300);
  EXPECT_EQ(client->GetMemberAddress(*member), 300);
  EXPECT_EQ(client->CreateSession("s"), 300);
  EXPECT_EQ(client->GetSession("s"), "");
  EXPECT_TRUE(client->Logout());
  EXPECT_TRUE(sent.empty());
}

TEST_F(ConnectionServiceTest, ServiceAnswersBadRequestsWithCodesAndKeepsItsDatabasePrivate) {
  const std::string serv = service_.BaseUrl() + "serv.php";
  // Each case is sent straight to the service; only the first three characters of the reply, the
  // code, are compared.
  const struct {
    std::string query;
    std::string code;
  } cases[] = {
      {"?job=nosuchjob", "405"},
      {"", "400"},
      {"?job=login&name=" + std::string(65, 'n') + "&pass=x&port=1", "400"},
      {"?job=login&name=a&pass=x&port=70000", "400"},
      {"?job=login&name=a&pass=x&port=eighty", "400"},
      {"?job=get&name=nobody&pass=x&user=y", "404"},
      {"?job=get2&name=nobody&pass=x", "400"},
      {"?job=logout&name=a'%3B%20DROP%20TABLE%20accounts;--&pass=x", "404"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpGet(serv + c.query, "test").substr(0, 3), c.code) << c.query;
  }
  EXPECT_EQ(HttpGet(service_.BaseUrl() + "missing.php", "test").substr(0, 3), "404");

  const std::string node = service_.BaseUrl() + "node.php";
  // A registered node is listed by get as hash, address, port and version, one per line, until it
  // is unregistered.
  EXPECT_EQ(HttpGet(node + "?job=reg&hash=h1&port=8007&ver=13", "test"), "200\r\n");
  EXPECT_EQ(HttpGet(node + "?job=get", "test"), "200\r\nh1,127.0.0.1,8007,13\r\n");
  EXPECT_EQ(HttpGet(node + "?job=unreg&hash=h1", "test"), "200\r\n");
  EXPECT_EQ(HttpGet(node + "?job=get", "test"), "200\r\n");
  EXPECT_EQ(HttpGet(service_.BaseUrl() + "verup.txt", "test").substr(0, 3), "1\r\n");

  // The database file must be readable and writable by its owner only.
  struct stat info {};
  ASSERT_EQ(stat(service_.Database().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // One log line per request.
  EXPECT_NE(service_.Output().find("/tarnix/serv.php job=nosuchjob 405"), std::string::npos);
}

TEST_F(ConnectionServiceTest, WebPagesShowTheLoginStateOfAUserOnlyWithPublicStatus) {
  CreateAccount("gina", "g");
  // This service was started without --public-status.
  const std::string hidden = "http://127.0.0.1:" + std::to_string(service_.Port());
  const std::string page = HttpGet(hidden + "/app/tarnix/makelink.php?job=info&user=gina", "t");
  EXPECT_NE(page.find("does not tell who its members are"), std::string::npos) << page;
  EXPECT_EQ(page.find("gina is"), std::string::npos) << page;
  // The same picture for a member and for a name nobody has.
  EXPECT_EQ(HttpGet(hidden + "/tarnix/linker.php?job=status&user=gina", "t"),
            HttpGet(hidden + "/tarnix/linker.php?job=status&user=nobody", "t"));

  // A second service with --public-status and its own database; the account for gina is made there
  // by a plain login.
  TServiceProcess open(TARNIX_SERVICE_PROGRAM, "/tarnix/", {"--public-status"});
  ASSERT_GT(open.Port(), 0) << open.Output();
  ASSERT_EQ(HttpGet(open.BaseUrl() + "serv.php?job=login&name=gina&pass=g&port=1", "t"), "200\r\n");
  const std::string site = "http://127.0.0.1:" + std::to_string(open.Port());
  EXPECT_NE(
      HttpGet(site + "/app/tarnix/makelink.php?job=info&user=gina", "t").find("gina is logged in."),
      std::string::npos);
  // The name "<b>" is decoded from the query and escaped in the page.
  EXPECT_NE(HttpGet(site + "/app/tarnix/makelink.php?job=info&user=%3Cb%3E", "t")
                .find("&lt;b&gt; is not known"),
            std::string::npos);
  EXPECT_NE(HttpGet(site + "/app/tarnix/description.php", "t").find("id=\"easyconnect\""),
            std::string::npos);
  const std::string image = HttpGet(site + "/tarnix/linker.php?job=status&user=gina", "t");
  // A GIF starts with the 6-byte signature, then width and height as 16-bit little-endian values;
  // 100 and 30 fit in their low bytes at offsets 6 and 8.
  ASSERT_GE(image.size(), 13u);
  EXPECT_EQ(image.substr(0, 6), "GIF89a");
  EXPECT_EQ(static_cast<unsigned char>(image[6]), 100u);  // 100 x 30
  EXPECT_EQ(static_cast<unsigned char>(image[8]), 30u);
  EXPECT_EQ(image.back(), ';');
  // With --public-status a logged-in member and an unknown name get different images.
  EXPECT_NE(image, HttpGet(site + "/tarnix/linker.php?job=status&user=nobody", "t"));
}

#endif

// Replies that do not follow the layout, through an HTTP GET that answers a
// fixed body: the codes and member fields they give, and nothing read past the end.
TEST(ConnectionServiceReplies, MalformedRepliesGiveTheFailureCodeOrAreSkipped) {
  TCoreTestHost host("me");
  const THCMemberPtr bob = host.members->Add();
  bob->Node().SetName("bob");
  std::string body;
  TConnectionServiceSettings settings;
  settings.serviceUrl = "http://127.0.0.1:1/serv.php";
  // The fetch is replaced by one that returns body, so nothing goes over the network and the
  // port-1 URL is never used.
  TConnectionService client(*host.members, settings,
                            [&body](const std::string&, const std::string&) { return body; });

  // A body with no numeric code gives 300; a bare "200", or a code followed by text, counts as
  // success.
  body = "OK";
  EXPECT_FALSE(client.Login("me", "x", true, 1));
  EXPECT_EQ(client.LastCode(), 300);
  body = "200";
  EXPECT_TRUE(client.Login("me", "x", true, 1));
  body = "200 and more text\r\n";
  EXPECT_TRUE(client.Login("me", "x", true, 1));

  const struct {
    std::string reply;
    int code;
    std::string addr;
    int port;
  } gets[] = {
      {"200\r\naddr=10.0.0.2\r\n", 200, "10.0.0.2", 0},              // no port line
      {"200\r\nADDR=10.0.0.3\r\nPort=81\r\n", 200, "10.0.0.3", 81},  // keys ignore case
      {"200\r\naddr=10.0.0.4\r\nport=eighty\r\n", 200, "10.0.0.4", 0},
      {"200\r\naddr=10.0.0.5\r\nport=99999\r\n", 200, "10.0.0.5", 0},
      {"20", 300, "", 0},
      {"", 300, "", 0},
  };
  // Each row follows the previous one on the same member: a missing, non-numeric or out-of-range
  // port gives 0, and a reply with no code gives 300 and clears the address.
  for (const auto& g : gets) {
    body = g.reply;
    EXPECT_EQ(client.GetMemberAddress(*bob), g.code) << g.reply;
    EXPECT_EQ(bob->Address(), g.addr) << g.reply;
    EXPECT_EQ(bob->Port(), g.port) << g.reply;
  }

  const struct {
    std::string reply;
    std::string addr;
    int port;
  } blocks[] = {
      {"200\r\nstranger:\r\naddr=1.1.1.1\r\nport=1\r\nstate=logined\r\n\r\n", "keep", 7},
      {"200\r\nbob:\r\naddr=10.0.0.9\r\nport=82\r\nstate=logined", "10.0.0.9", 82},  // cut, no end
      {"200\r\nbob:\r\naddr=10.0.0.9\r\n", "", 7},                                   // not logined
      {"200\nbob:\nstate=logined\naddr=10.0.1.1\n\n", "10.0.1.1", 0},
  };
  // Each block starts from "keep" and port 7, so a member the reply does not name is left alone.
  for (const auto& b : blocks) {
    bob->SetAddress("keep");
    bob->SetPort(7);
    body = b.reply;
    EXPECT_EQ(client.RefreshAllAddresses(), 200) << b.reply;
    EXPECT_EQ(bob->Address(), b.addr) << b.reply;
    EXPECT_EQ(bob->Port(), b.port) << b.reply;
  }

  // A request that fails raises in the look-ups and counts as 300 elsewhere.
  TConnectionService failing(*host.members, settings,
                             [](const std::string&, const std::string&) -> std::string {
                               throw EHttpError(kHttpOpenUrlError);
                             });
  // The login catches the failure and reports 300.
  EXPECT_FALSE(failing.Login("me", "x", false, 1));
  EXPECT_EQ(failing.LastCode(), 300);
  // MarkLoggedIn skips the login, so the look-ups pass their logged-in check and reach the
  // throwing fetch.
  failing.MarkLoggedIn();
  EXPECT_THROW(failing.GetMemberAddress(*bob), EHttpError);
  EXPECT_THROW(failing.RefreshAllAddresses(), EHttpError);
  EXPECT_EQ(failing.CreateSession("s"), 300);
  // A logout whose request fails returns false and leaves the client logged in.
  EXPECT_FALSE(failing.Logout());
  EXPECT_TRUE(failing.Logined());
}

// A refused login tells how its request went, through the real HTTP GET: a
// reply of the service (its code, HTTP 200), a server that is not the
// service (its HTTP status, whatever the body says), or no server at all.
TEST(ConnectionServiceReplies, ARefusedLoginKeepsTheHttpStatusOrTheErrorOfItsRequest) {
  THttpTestServer server;
  server.Http().Get("/service/serv.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("403\r\n", "text/plain");
  });
  server.Http().Get("/broken/serv.php", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("404 is what this page says", "text/plain");
  });
  server.Start();
  const struct {
    std::string url;
    int code;
    int httpStatus;
    bool error;
  } cases[] = {
      {server.Url("/service/serv.php"), 403, 200, false},
      {server.Url("/broken/serv.php"), 404, 500, false},
      {server.Url("/nothing/serv.php"), 300, 404, false},
      {"http://127.0.0.1:" + std::to_string(FreePort()) + "/serv.php", 300, 0, true},
  };
  for (const auto& c : cases) {
    TCoreTestHost host("me");
    TConnectionServiceSettings settings;
    settings.serviceUrl = c.url;
    // No fetch is given, so the client uses the real HTTP GET.
    TConnectionService client(*host.members, settings);
    EXPECT_FALSE(client.Login("me", "x", false, 1)) << c.url;
    EXPECT_EQ(client.LastCode(), c.code) << c.url;
    EXPECT_EQ(client.LastRequest().httpStatus, c.httpStatus) << c.url;
    EXPECT_EQ(client.LastRequest().error, c.error ? kHttpOpenUrlError : "") << c.url;
  }
}

}  // namespace
}  // namespace tarnix::test
