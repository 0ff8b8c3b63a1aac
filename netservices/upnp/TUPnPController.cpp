/*
 * Implements discovery and the SOAP calls over raw POSIX sockets, with the socket helpers kept
 * private to this file. TFd owns each descriptor, WaitReadable bounds every blocking read, Connect
 * opens a TCP connection with a time limit, and TLineReader splits a SOAP answer into lines under
 * a byte and time budget. Discover must succeed first: AddPortMapping and DeletePortMapping return
 * false while controlUrl_ is empty, and SendSoap rebuilds its target from controlUrl_ on each
 * call. The upnp helpers build and parse all message text. This file moves the bytes and steps
 * through the alternative header and body forms.
 */
#include "netservices/upnp/TUPnPController.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "netservices/http/HttpGet.h"
#include "netservices/upnp/UpnpMessages.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it when destroyed. Declaring the move constructor deletes
// copying, and a moved-from TFd holds -1, so only one owner ever closes a descriptor.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes the descriptor it holds before taking the other one, which is how reassigning fd in
  // SendSoap drops the previous connection. The self-check stops x = std::move(x) from closing the
  // descriptor it keeps.
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Returns the text for errno as it stands now, so call it before anything else can overwrite
// errno.
std::string Errno() {
  return std::strerror(errno);
}

// Waits until fd is readable; false on time-out or error.
bool WaitReadable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  const auto deadline = Clock::now() + wait;
  // Recomputes the time left on each pass, so a retry after EINTR never stretches the total wait
  // past the deadline.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A negative remainder means the deadline has passed. A remainder of zero still polls once
    // without waiting.
    if (left.count() < 0) return false;
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
    // Only a signal interruption retries. Any other poll error ends the wait as a failure.
    if (errno != EINTR) return false;
  }
}

// Collects the addresses of up interfaces that carry IPv4, loopback included when it is up. The
// result is empty when getifaddrs fails.
std::vector<in_addr> LocalIPv4Addresses() {
  std::vector<in_addr> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  // Frees the list on every return path.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0) continue;
    addresses.push_back(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
  }
  return addresses;
}

// Takes the first IPv4 result and sets the port itself, because no service name is passed to
// getaddrinfo. Returns nullopt when the name does not resolve.
std::optional<sockaddr_in> Resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return std::nullopt;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
  sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A blocking TCP connection to the router, or an invalid one.
TFd Connect(const upnp::TControlAddress& address, std::chrono::milliseconds wait) {
  const std::optional<sockaddr_in> target = Resolve(address.host, address.port);
  if (!target) return TFd();
  TFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return TFd();
  // Connect without blocking so that a router that never answers cannot hold us.
  const int flags = fcntl(fd.get(), F_GETFL);
  fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*target), sizeof *target) != 0) {
    // EINPROGRESS is the normal start of a non-blocking connect. Any other error fails at once,
    // and the TFd closes the socket.
    if (errno != EINPROGRESS) return TFd();
    pollfd p{fd.get(), POLLOUT, 0};
    // Waits at most `wait` for the socket to become writable. A time-out or a poll error gives an
    // invalid TFd.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return TFd();
    int error = 0;
    socklen_t length = sizeof error;
    // Writability alone does not mean success. SO_ERROR holds the outcome of the connect, for
    // example ECONNREFUSED.
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return TFd();
  }
  // Restores blocking mode so SendAll blocks. Reads stay bounded because every recv follows
  // WaitReadable.
  fcntl(fd.get(), F_SETFL, flags);
  return fd;
}

// Loops because send may write only part of the data. MSG_NOSIGNAL turns a closed peer into an
// EPIPE failure instead of a SIGPIPE, and a result of 0 also counts as failure.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads lines of a SOAP answer within the bounds of one call.
class TLineReader {
 public:
  // wait_ bounds each single wait for data, deadline_ bounds the whole answer and maxBytes_ bounds
  // the bytes read. SendSoap creates one reader per answer.
  TLineReader(int fd, std::chrono::milliseconds wait, Clock::time_point deadline, size_t maxBytes)
      : fd_(fd), wait_(wait), deadline_(deadline), maxBytes_(maxBytes) {}

  // The next line without its CR LF; nullopt at the end of the stream or past a bound.
  std::optional<std::string> Line() {
    for (;;) {
      // buffer_ keeps text that was already consumed. start_ marks the first unread byte, so the
      // search starts there.
      const size_t end = buffer_.find('\n', start_);
      if (end != std::string::npos) {
        std::string line = buffer_.substr(start_, end - start_);
        start_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (!Fill()) {
        // When the stream has ended or a bound is hit, any unterminated tail is returned once and
        // then nullopt follows.
        if (start_ >= buffer_.size()) return std::nullopt;
        std::string rest = buffer_.substr(start_);  // a last line without its end
        start_ = buffer_.size();
        return rest;
      }
    }
  }
  bool Exceeded() const { return exceeded_; }

 private:
  bool Fill() {
    // Reaching the byte cap or the deadline sets exceeded_, and SendSoap then discards the whole
    // answer.
    if (total_ >= maxBytes_ || Clock::now() >= deadline_) {
      exceeded_ = true;
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (!WaitReadable(fd_, std::min(wait_, left))) {
      // A quiet wait ends reading, but it counts as exceeded only once the overall deadline has
      // passed. So a pause of soapWait ends the body early and the partial body is kept.
      exceeded_ = Clock::now() >= deadline_;
      return false;
    }
    char chunk[4096];
    // Reads no more than what is left of maxBytes_, so total_ never passes the cap. For example, a
    // 65536-byte cap with 64512 bytes already read allows at most 1024 more.
    const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, maxBytes_ - total_), 0);
    // A close by the peer (0) or a recv error is a plain end of the stream, not exceeded.
    if (n <= 0) return false;
    total_ += static_cast<size_t>(n);
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  const int fd_;
  const std::chrono::milliseconds wait_;
  const Clock::time_point deadline_;
  const size_t maxBytes_;
  std::string buffer_;
  size_t start_ = 0;
  size_t total_ = 0;
  bool exceeded_ = false;
};

// Returns nullptr for any other number, and callers use that to refuse without sending traffic.
const char* ProtocolName(int protocol) {
  return protocol == 0 ? "TCP" : protocol == 1 ? "UDP" : nullptr;
}

}  // namespace

std::string LocalAddressTowards(const std::string& host, int port) {
  const std::optional<sockaddr_in> target = Resolve(host, port);
  if (!target) return {};
  TFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  // Connecting a UDP socket sends nothing; it only picks the route.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*target), sizeof *target) != 0)
    return {};
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // getsockname on the connected socket gives the source address the kernel picked for the route
  // to host.
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

TUPnPController::TUPnPController(TUPnPSettings settings) : settings_(std::move(settings)) {}

bool TUPnPController::Discover() {
  // Cleared first so that a failed discovery leaves ControlURL empty. Later mapping calls then
  // fail instead of using an earlier router.
  controlUrl_.clear();
  serviceType_.clear();
  // 1
  TFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    WriteLog("UPnP: cannot open the search socket: " + Errno());
    return false;
  }
  int port = settings_.bindPortFrom;
  // Tries bindPortFrom and then each next port while the error is EADDRINUSE. Any other error, or
  // reaching 65535, gives up. For example, with 20000 and 20001 taken it binds 20002.
  for (;; ++port) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) break;
    if (errno != EADDRINUSE || port >= 65535) {
      WriteLog("UPnP: cannot bind the search socket to port " + std::to_string(port) + ": " +
               Errno());
      return false;
    }
  }
  searchPort_ = port;
  // Limits the multicast search to 4 hops. A failing setsockopt is ignored.
  const unsigned char ttl = 4;
  setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);

  // 2
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(settings_.searchPort));
  if (inet_pton(AF_INET, settings_.searchAddress.c_str(), &target.sin_addr) != 1) {
    WriteLog("UPnP: the search address is not an IPv4 address: " + settings_.searchAddress);
    return false;
  }
  const std::string datagram = upnp::SearchDatagram();
  const std::vector<in_addr> interfaces = LocalIPv4Addresses();
  // With no interfaces nothing is sent. If any one interface's send comes up short, the whole
  // search fails.
  bool sent = !interfaces.empty();
  for (const in_addr& local : interfaces) {
    // Picks the outgoing interface for each multicast send. If this setsockopt fails, the send
    // goes out the default interface.
    setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
    const ssize_t n = ::sendto(fd.get(), datagram.data(), datagram.size(), 0,
                               reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (n != static_cast<ssize_t>(datagram.size())) sent = false;
  }
  if (!sent) {
    WriteLog("UPnP: the search could not be sent");
    return false;
  }

  // 3
  if (!WaitReadable(fd.get(), settings_.searchWait)) {
    WriteLog("UPnP: no answer to the search");
    return false;
  }
  // Only the first datagram is read. Answers from other devices are dropped when the socket
  // closes.
  char answer[2048];
  // recv cuts a datagram longer than 2048 bytes, so a LOCATION header past that point is lost.
  const ssize_t received = ::recv(fd.get(), answer, sizeof answer, 0);
  if (received <= 0) {
    WriteLog("UPnP: the search answer could not be read");
    return false;
  }
  const std::optional<std::string> location =
      upnp::ParseLocation(std::string_view(answer, static_cast<size_t>(received)));
  if (!location) {
    WriteLog("UPnP: the search answer has no LOCATION");
    return false;
  }
  if (!upnp::SplitControlUrl(*location)) {
    WriteLog("UPnP: the LOCATION is not an http URL: " + location->substr(0, 256));
    return false;
  }

  // 4 (HTTP errors raise to the caller)
  THttpGetOptions options;
  options.openErrorNamesUrl = true;
  options.readLimit = settings_.descriptionLimit;
  options.maxBodyBytes = settings_.maxDescriptionBytes;
  const std::string description = HttpGet(*location, kUpnpDescriptionAgent, options);

  // 5, 6
  std::string error;
  const std::optional<upnp::TControlPoint> point =
      upnp::ParseDescription(description, *location, error);
  if (!point) {
    WriteLog("UPnP: " + error);
    return false;
  }
  controlUrl_ = point->controlUrl;
  serviceType_ = point->serviceType;
  // 7
  return !controlUrl_.empty();
}

TUPnPController::TSoapResult TUPnPController::SendSoap(const std::string& action,
                                                       const std::string& body) {
  // Code 0 with an empty response means no answer. When every form fails, code keeps the last
  // status it read, for example 500, and response stays empty.
  TSoapResult result;
  const std::optional<upnp::TControlAddress> address = upnp::SplitControlUrl(controlUrl_);
  if (!address) return result;
  TFd fd = Connect(*address, settings_.soapWait);
  if (!fd.valid()) return result;
  // Each form after the first gets a fresh connection. Assigning to fd closes the previous one.
  for (int form = 0; form < 3; ++form) {
    if (form > 0) {
      fd = Connect(*address, settings_.soapWait);
      if (!fd.valid()) return result;
    }
    const std::string request =
        upnp::SoapHeaders(form, action, serviceType_, *address, body.size()) + body + "\r\n";
    // A failed send, silence for soapWait, a missing status line or a non-200 status each move on
    // to the next header form.
    if (!SendAll(fd.get(), request)) continue;
    if (!WaitReadable(fd.get(), settings_.soapWait)) continue;
    TLineReader reader(fd.get(), settings_.soapWait, Clock::now() + settings_.soapAnswerLimit,
                       settings_.maxSoapBytes);
    const std::optional<std::string> status = reader.Line();
    if (!status) continue;
    result.code = upnp::SoapStatusCode(*status);
    if (result.code != 200) continue;
    // The last Content-Length header wins. Without one, the body is read until an empty line or
    // the end of the stream.
    std::optional<long> contentLength;
    while (const std::optional<std::string> header = reader.Line()) {
      if (header->empty()) break;
      if (const std::optional<long> length = upnp::SoapContentLength(*header))
        contentLength = length;
    }
    long counted = 0;
    // counted adds 2 per line for the stripped CR LF. With Content-Length 10 and lines "abc" and
    // "defg", counted reaches 5 and then 11, and reading stops. An empty line also ends the body.
    while (!contentLength || counted < *contentLength) {
      const std::optional<std::string> line = reader.Line();
      if (!line || line->empty()) break;
      result.response += *line + "\r\n";
      counted += static_cast<long>(line->size()) + 2;
    }
    if (reader.Exceeded()) {
      // An answer that never ends, or too long: no answer at all.
      WriteLog("UPnP: the answer of form " + std::to_string(form) + " exceeds its bounds");
      result.response.clear();
      result.code = 0;
      continue;
    }
    // A complete 200 answer ends the loop even if SendAndCheck later rejects its body.
    break;
  }
  return result;
}

// Success needs a 2xx code and no "error" anywhere in the body, compared without case.
bool TUPnPController::SendAndCheck(const std::string& action, const std::string& body) {
  const TSoapResult result = SendSoap(action, body);
  return upnp::SoapSucceeded(result.code, result.response);
}

bool TUPnPController::AddPortMapping(int externalPort, int internalPort, int protocol) {
  const char* name = ProtocolName(protocol);
  if (name == nullptr || controlUrl_.empty()) return false;
  const std::optional<upnp::TControlAddress> router = upnp::SplitControlUrl(controlUrl_);
  if (!router) return false;
  // Computed once per call, before any request, and sent as NewInternalClient in all three body
  // forms.
  const std::string client = LocalAddressTowards(router->host, router->port);
  if (client.empty()) {
    WriteLog("UPnP: no local address reaches the router " + router->host);
    return false;
  }
  // Each body form goes through SendSoap's three header forms, so one call can send up to nine
  // requests. The first accepted request ends the call.
  for (int form = 0; form < 3; ++form) {
    const std::string body =
        upnp::AddPortMappingBody(form, serviceType_, externalPort, internalPort, name, client);
    if (SendAndCheck(upnp::kSoapActionAdd, body)) return true;
  }
  return false;
}

bool TUPnPController::DeletePortMapping(int externalPort, int protocol) {
  const char* name = ProtocolName(protocol);
  if (name == nullptr || controlUrl_.empty()) return false;
  // Two body forms times three header forms gives up to six requests.
  for (int form = 0; form < 2; ++form) {
    if (SendAndCheck(upnp::kSoapActionDelete,
                     upnp::DeletePortMappingBody(form, serviceType_, externalPort, name))) {
      return true;
    }
  }
  return false;
}

}  // namespace tarnix
