// The reachability check: a real tarnix-service connects back to the port a
// member logged in with and reports what answered there (a TLS peer, a plain
// peer's banner, another program, nobody), only for the caller's own login;
// and the client reads the reply with care.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netservices/connection/ServiceProtocol.h"
#include "netservices/http/HttpGet.h"
#include "tests/netservices/ServiceProcess.h"
#include "transport/secure/TlsContext.h"
#include "transport/wire/WireFormat.h"

namespace tarnix::test {
namespace {

namespace sp = service_protocol;

// A listener on 127.0.0.1 that serves each connection with serve, until it goes.
class TListener {
 public:
  explicit TListener(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::listen(fd_, 8);
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve_(client);
        ::close(client);
      }
    });
  }
  ~TListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads up to n bytes, waiting at most a few seconds for each.
std::string ReadSome(int fd, size_t n) {
  std::string got;
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    char buffer[256];
    const ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
    if (r <= 0) break;
    got.append(buffer, static_cast<size_t>(r));
  }
  return got;
}

// A plain peer: reads the other side's banner and, when it is one, answers with its own.
void PlainPeer(int fd) {
  if (ReadSome(fd, kBannerSize) == kBanner)
    ::send(fd, kBanner.data(), kBanner.size(), MSG_NOSIGNAL);
}

class ReachabilityCheckTest : public ::testing::Test {
 protected:
  std::string Query(const std::string& query) {
    return HttpGetReply(service_.BaseUrl() + "serv.php?" + query, "test").body;
  }
  bool Login(const std::string& name, const std::string& pass, int port) {
    return sp::ReplyCode(Query("job=login&name=" + name + "&pass=" + pass +
                               "&port=" + std::to_string(port) + "&ver=13")) == 200;
  }
  sp::TReachReply Reach(const std::string& name, const std::string& pass) {
    return sp::ParseReachReply(Query(std::string("job=") + sp::kJobReach + "&name=" + name +
                                     "&pass=" + sp::Md5Hex(name + pass)));
  }

  TServiceProcess service_{TARNIX_SERVICE_PROGRAM};
};

TEST_F(ReachabilityCheckTest, TellsWhatAnswersAtTheLoggedInPort) {
  ASSERT_GT(service_.Port(), 0) << service_.Output();
  const TTlsIdentity identity = TTlsIdentity::Generate();
  const TTlsContext tls(identity);
  TListener tlsPeer([&tls](int fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls.Get()), &SSL_free);
    SSL_set_fd(ssl.get(), fd);
    (void)SSL_accept(ssl.get());  // the probe brings no certificate: refused after the hello
  });
  TListener plainPeer(PlainPeer);
  TListener otherProgram([](int fd) {
    const std::string greeting = "220 mail.example ready\r\n";
    ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    (void)ReadSome(fd, 1);
  });
  // A port nobody listens on: one that was just closed.
  int closedPort = 0;
  {
    TListener gone([](int) {});
    closedPort = gone.Port();
  }
  struct TCase {
    int port;
    const char* reach;
  };
  for (const TCase& c :
       {TCase{tlsPeer.Port(), sp::kReachTls}, TCase{plainPeer.Port(), sp::kReachBanner},
        TCase{otherProgram.Port(), sp::kReachOther}, TCase{closedPort, sp::kReachRefused}}) {
    ASSERT_TRUE(Login("alice", "secret", c.port));
    const sp::TReachReply reply = Reach("alice", "secret");
    EXPECT_EQ(reply.code, 200);
    EXPECT_EQ(reply.addr, "127.0.0.1");
    EXPECT_EQ(reply.port, c.port);
    EXPECT_EQ(reply.reach, c.reach) << "port " << c.port;
  }
}

// The service never probes for someone else, or for a member that is not logged in.
TEST_F(ReachabilityCheckTest, OnlyTheLoggedInCallerIsChecked) {
  ASSERT_GT(service_.Port(), 0) << service_.Output();
  ASSERT_TRUE(Login("bob", "pw", 8007));
  EXPECT_EQ(Reach("bob", "wrong").code, sp::kCodeWrongPassword);
  EXPECT_EQ(Reach("nobody", "pw").code, sp::kCodeUnknownUser);
  EXPECT_EQ(sp::ReplyCode(Query("job=logout&name=bob&pass=" + sp::Md5Hex("bobpw"))), 200);
  EXPECT_EQ(Reach("bob", "pw").code, sp::kCodeNotLoggedInHere);
  EXPECT_EQ(sp::ReplyCode(Query(std::string("job=") + sp::kJobReach + "&name=bob")),
            sp::kCodeBadRequest);
}

TEST(ReachReply, ReadsOnlyWellFormedReplies) {
  struct TCase {
    const char* body;
    int code;
    const char* reach;
  };
  const std::vector<TCase> cases = {
      {"200\r\naddr=203.0.113.5\r\nport=8007\r\nreach=tls\r\n", 200, "tls"},
      {"200\naddr=203.0.113.5\nport=8007\nreach=noanswer", 200, "noanswer"},
      {"200\r\naddr=203.0.113.5\r\nport=8007\r\nreach=maybe\r\n", 300, ""},
      {"200\r\naddr=203.0.113.5\r\nport=99999\r\nreach=tls\r\n", 300, ""},
      {"200\r\nport=8007\r\nreach=tls\r\n", 300, ""},
      {"200\r\naddr=\r\nport=8007\r\nreach=tls\r\n", 300, ""},
      {"200\r\naddr=1234567890123456789012345678901234567890123456\r\nport=1\r\nreach=tls\r\n", 300,
       ""},
      {"409\r\n", 409, ""},
      {"", 300, ""},
      {"<html>", 300, ""},
  };
  for (const TCase& c : cases) {
    const sp::TReachReply reply = sp::ParseReachReply(c.body);
    EXPECT_EQ(reply.code, c.code) << c.body;
    EXPECT_EQ(reply.reach, c.reach) << c.body;
  }
}

}  // namespace
}  // namespace tarnix::test
