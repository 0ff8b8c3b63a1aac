// Two tarnix-service processes on one PostgreSQL database answer as one
// service: an account made and logged in through one is found through the
// other, a nonce asked from one is taken (once) through the other, and failed
// password checks through both count together.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "netservices/connection/ServiceProtocol.h"
#include "tests/netservices/RawHttpClient.h"
#include "tests/netservices/ServiceProcess.h"
#include "tests/support/PostgresCluster.h"

namespace tarnix::test {
namespace {

namespace sp = service_protocol;

#ifdef TARNIX_SERVICE_PROGRAM

std::string Query(const std::map<std::string, std::string>& params) {
  std::string query;
  for (const auto& [key, value] : params) {
    query += (query.empty() ? "?" : "&") + key + "=" + sp::EncodeQueryValue(value);
  }
  return query;
}

// The reply body of a serv.php request to the service on port, sent from source.
std::string Serv(int port, const std::map<std::string, std::string>& params,
                 const std::string& source = "127.0.0.1") {
  const std::string reply = RawGet(source, port, "/tarnix/serv.php" + Query(params));
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? reply : reply.substr(at + 4);
}

std::map<std::string, std::string> Plain(const std::string& name, const std::string& pass) {
  return {{"job", "login"}, {"name", name}, {"pass", pass}, {"port", "8007"}, {"ver", "13"}};
}

TEST(ServiceSharedDatabase, TwoServicesOnOnePostgresDatabaseAnswerAsOne) {
  const std::string db = TPostgresCluster::Shared().NewDatabase();
  if (db.empty()) GTEST_SKIP() << TPostgresCluster::Shared().Problem();
  const std::vector<std::string> args = {"--db", db, "--login-window", "3600"};
  TServiceProcess first(TARNIX_SERVICE_PROGRAM, "/tarnix/", args);
  TServiceProcess second(TARNIX_SERVICE_PROGRAM, "/tarnix/", args);
  ASSERT_GT(first.Port(), 0) << first.Output();
  ASSERT_GT(second.Port(), 0) << second.Output();

  // Made and logged in through the first, looked up through the second.
  ASSERT_EQ(Serv(first.Port(), Plain("ann", "pw"), "127.0.5.1"), "200\r\n");
  const std::map<std::string, std::string> get = {
      {"job", "get"}, {"name", "ann"}, {"pass", sp::Md5Hex("annannpw")}, {"user", "ann"}};
  EXPECT_EQ(Serv(second.Port(), get), "200\r\naddr=127.0.5.1\r\nport=8007\r\nstate=" +
                                          std::string(sp::kStateLogined) + "\r\n");

  // A nonce from the second, spent through the first; a replay through either is refused.
  const std::string nonce =
      sp::ValueOf(sp::SplitLines(Serv(second.Port(), {{"job", "challenge"}, {"name", "ann"}})),
                  "nonce")
          .value_or("");
  ASSERT_TRUE(sp::IsNonce(nonce)) << nonce;
  std::map<std::string, std::string> challenge =
      Plain("ann", sp::ChallengeProof(sp::LoginKey("ann", "pw"), nonce, "login", "ann", "8007"));
  challenge["nonce"] = nonce;
  EXPECT_EQ(Serv(first.Port(), challenge, "127.0.5.2"), "200\r\n");
  EXPECT_EQ(Serv(second.Port(), challenge, "127.0.5.3"), "403\r\n");
  EXPECT_EQ(Serv(first.Port(), challenge, "127.0.5.3"), "403\r\n");

  // Five failed checks of one name, split over both, block it in both.
  ASSERT_EQ(Serv(second.Port(), Plain("bob", "pw"), "127.0.5.4"), "200\r\n");
  const int ports[] = {first.Port(), first.Port(), second.Port(), first.Port(), second.Port()};
  int guess = 0;
  for (const int port : ports) {
    EXPECT_EQ(Serv(port, Plain("bob", "guess"), "127.0.6." + std::to_string(++guess)), "403\r\n")
        << guess;
  }
  for (const int port : {first.Port(), second.Port()}) {
    EXPECT_EQ(Serv(port, Plain("bob", "pw"), "127.0.7.1"), "429\r\n") << port;
  }
}

#endif

}  // namespace
}  // namespace tarnix::test
