/*
 * Answers a logged-in caller's reach query by connecting back to its own address and port.
 * ServeReachabilityCheck checks the name, the password hash and the login address, then takes a
 * slot under a cap shared by all workers. ProbePeer then connects, tries a TLS handshake and, if
 * that fails, reconnects and exchanges the peer banner. Each stage starts its own deadline of one
 * wait. TSocket closes each descriptor when it is dropped.
 */
#include "service/ReachabilityCheck.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>

#include "netservices/connection/ServiceProtocol.h"
#include "service/QueryReply.h"

namespace tarnix::service {
namespace {

namespace sp = service_protocol;
using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it when it is destroyed, if it is not negative; copying is
// deleted, so the descriptor is closed only once.
class TSocket {
 public:
  explicit TSocket(int fd) : fd_(fd) {}
  ~TSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

// The result is clamped at 0, so poll returns at once after the deadline instead of getting a
// negative timeout, which poll treats as waiting without end.
int LeftMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for events on fd until deadline; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  // A poll cut short by a signal is retried with the time that remains; any other error is
  // reported like a time-out.
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, LeftMs(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

enum class TConnect { kConnected, kRefused, kNoAnswer };

// A non-blocking connection to address:port; the socket is set in fd.
TConnect Connect(const std::string& address, int port, Clock::time_point deadline,
                 std::unique_ptr<TSocket>& fd) {
  // The numeric host and service flags stop any name lookup, so an address that is not numeric
  // fails here as kNoAnswer.
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return TConnect::kNoAnswer;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
  // The socket is stored in fd even when socket() failed, so the caller's pointer is never null
  // after this point.
  fd = std::make_unique<TSocket>(
      ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd->get() < 0) return TConnect::kNoAnswer;
  if (::connect(fd->get(), found->ai_addr, found->ai_addrlen) == 0) return TConnect::kConnected;
  // A refusal can come at once from connect, or later through SO_ERROR once the socket becomes
  // writable.
  if (errno == ECONNREFUSED) return TConnect::kRefused;
  // EINPROGRESS means the connection is under way; the socket becoming writable before the
  // deadline signals its outcome.
  if (errno != EINPROGRESS || !WaitFor(fd->get(), POLLOUT, deadline)) return TConnect::kNoAnswer;
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &error, &length);
  if (error == 0) return TConnect::kConnected;
  return error == ECONNREFUSED ? TConnect::kRefused : TConnect::kNoAnswer;
}

// A TLS handshake on the connected socket within deadline; the peer's
// certificate is not checked, only that a TLS server answered.
bool TlsAnswers(int fd, Clock::time_point deadline) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            &SSL_CTX_free);
  if (!context) return false;
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // Verification is off because only the fact that a TLS server answers matters; the lowest
  // version offered is TLS 1.2.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return false;
  // On the non-blocking socket, SSL_connect asks to be called again once the socket is readable or
  // writable. Any other error, or the deadline passing, counts as no TLS server.
  for (;;) {
    const int done = SSL_connect(ssl.get());
    if (done == 1) return true;
    const int error = SSL_get_error(ssl.get(), done);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return false;
    }
    if (!WaitFor(fd, events, deadline)) return false;
  }
}

// Sends the banner and reads one back within deadline.
bool BannerAnswers(int fd, Clock::time_point deadline) {
  size_t sent = 0;
  // Partial sends are continued in a loop; MSG_NOSIGNAL keeps a peer that has closed from raising
  // SIGPIPE.
  while (sent < sp::kPeerBanner.size()) {
    const ssize_t n =
        ::send(fd, sp::kPeerBanner.data() + sent, sp::kPeerBanner.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  std::string got;
  while (got.size() < sp::kPeerBanner.size()) {
    char buffer[64];
    // Asks only for what is still missing of the banner, so bytes after it stay unread; a peer
    // that closes early (n == 0) fails the check.
    const ssize_t n = ::recv(fd, buffer, sp::kPeerBanner.size() - got.size(), 0);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(fd, POLLIN, deadline)) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  // Only an exact copy of the banner counts as an answer.
  return got == sp::kPeerBanner;
}

// The number of checks running now, across all worker threads.
std::atomic<int> gRunning{0};

// Counts one check while it runs.
class TRunningCheck {
 public:
  // The count goes up even for a refused check, and the destructor always takes it down, so the
  // count stays balanced. Example: with cap 16 and 16 running, fetch_add returns 16, which is not
  // below 16, so the check is refused.
  explicit TRunningCheck(int cap) : admitted_(gRunning.fetch_add(1) < cap) {}
  ~TRunningCheck() { gRunning.fetch_sub(1); }
  TRunningCheck(const TRunningCheck&) = delete;
  TRunningCheck& operator=(const TRunningCheck&) = delete;
  bool Admitted() const { return admitted_; }

 private:
  const bool admitted_;
};

}  // namespace

std::string ProbePeer(const std::string& address, int port, std::chrono::milliseconds wait) {
  std::unique_ptr<TSocket> fd;
  switch (Connect(address, port, Clock::now() + wait, fd)) {
    case TConnect::kRefused:
      return sp::kReachRefused;
    case TConnect::kNoAnswer:
      return sp::kReachNoAnswer;
    case TConnect::kConnected:
      break;
  }
  // The handshake gets a fresh deadline, as does each later stage: two connects, the handshake and
  // the banner.
  if (TlsAnswers(fd->get(), Clock::now() + wait)) return sp::kReachTls;
  // A plain peer closes on a TLS hello; it is asked again with its banner.
  fd.reset();
  // A second connection that fails after the first one succeeded is reported as kReachOther, not
  // as refused.
  if (Connect(address, port, Clock::now() + wait, fd) != TConnect::kConnected) {
    return sp::kReachOther;
  }
  return BannerAnswers(fd->get(), Clock::now() + wait) ? sp::kReachBanner : sp::kReachOther;
}

TResponse ServeReachabilityCheck(TServiceStore& store, const TRequest& request,
                                 const TProbeOptions& options) {
  const auto name = Param(request, "name", sp::kMaxNameLength);
  // The pass is at most 32 bytes and must equal Md5Hex of the name followed by the stored pass.
  const auto pass = Param(request, "pass", 32);
  if (!name || !pass) return Reply(sp::kCodeBadRequest);
  const std::optional<TAccount> account = store.Find(*name);
  if (!account) return Reply(sp::kCodeUnknownUser);
  if (*pass != sp::Md5Hex(*name + account->pass)) return Reply(sp::kCodeWrongPassword);
  // Only the address the caller logged in from, and only from there.
  if (!account->logined || account->addr != request.remoteAddr || account->port == 0) {
    return Reply(sp::kCodeNotLoggedInHere);
  }
  // The guard lives until the function returns, so the slot is held for the whole probe.
  const TRunningCheck running(options.maxConcurrent);
  if (!running.Admitted()) return Reply(sp::kCodeBusy);
  const std::string reach = ProbePeer(account->addr, account->port, options.wait);
  // The body lists addr, port and reach, each ending in CRLF.
  return Reply(sp::kCodeOk, "addr=" + account->addr + "\r\nport=" + std::to_string(account->port) +
                                "\r\nreach=" + reach + "\r\n");
}

}  // namespace tarnix::service
