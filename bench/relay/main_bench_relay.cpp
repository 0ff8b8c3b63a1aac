// bench-relay: a relayed link against a direct one, over loopback, in the
// same run. The relay is tarnix-service's own (in this process, on its own
// thread, its rate caps off so that the copying itself is measured); the
// programs are two sockets that send their hellos with real tickets.
//
// Prints:
//   direct_mib_s          - one stream through a direct loopback connection
//   relay_mib_s           - the same stream through the relay
//   relay_vs_direct       - relay_mib_s / direct_mib_s (median of the rounds)
//   relay_connect_ms      - median from both sides' connect to both answers
//   relay_connect_p95_ms
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netservices/connection/RelayProtocol.h"
#include "service/RelayServer.h"
#include "service/RelayTickets.h"

namespace {

namespace rp = tarnix::relay_protocol;
using Clock = std::chrono::steady_clock;

// Each stream carries 256 MiB in 64 KiB chunks, so the sender makes 4096 sends per stream.
constexpr size_t kStreamBytes = size_t{256} << 20;
constexpr size_t kChunk = 64 << 10;
constexpr int kRounds = 3;
constexpr int kConnects = 100;

// Owns one descriptor and closes it on destruction; a negative descriptor throws at once, so a
// failed socket() or accept4() ends the bench instead of being used.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {
    if (fd_ < 0) throw std::runtime_error("no socket");
  }
  ~TFd() { ::close(fd_); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  const int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

int Dial(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
  return fd;
}

void SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads one byte at a time so that nothing after the newline is taken off the socket; the line
// comes back without its newline, and a closed or failing socket ends it early with whatever was
// read.
std::string Line(int fd) {
  std::string line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  return line;
}

// Sends the stream on from, reads it on to; MiB per second.
double Stream(int from, int to) {
  const auto start = Clock::now();
  std::thread sender([from] {
    const std::string chunk(kChunk, 'x');
    for (size_t sent = 0; sent < kStreamBytes; sent += kChunk) SendAll(from, chunk.data(), kChunk);
  });
  std::vector<char> buffer(kChunk);
  size_t got = 0;
  while (got < kStreamBytes) {
    const ssize_t n = ::recv(to, buffer.data(), buffer.size(), 0);
    // A closed or failing receive stops the loop; the shortfall is reported after the sender is
    // joined.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  sender.join();
  if (got < kStreamBytes) throw std::runtime_error("the stream ended early");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(kStreamBytes) / (1 << 20) / seconds;
}

// The listener binds port 0 and getsockname reads back the port the system chose; the dial
// completes into the backlog of 1 before accept4 takes it.
double DirectRound() {
  const TFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener.Get(), 1);
  ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  const TFd from(Dial(ntohs(address.sin_port)));
  const TFd to(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  return Stream(from.Get(), to.Get());
}

std::string Hello(const tarnix::service::TRelayTickets& tickets, const std::string& name,
                  const std::string& member) {
  // The ticket is issued for the current wall-clock second.
  const auto ticket = tickets.Issue(name, member, static_cast<int64_t>(std::time(nullptr)));
  return rp::FormatHello({name, member, ticket.expires, ticket.ticket});
}

struct TPair {
  int a = -1;
  int b = -1;
  double connectMs = 0;
};

// Both sides connect and send their hellos; the time until both have their answer.
TPair Join(const tarnix::service::TRelayTickets& tickets, int port) {
  const auto start = Clock::now();
  TPair pair;
  pair.a = Dial(port);
  pair.b = Dial(port);
  const std::string helloA = Hello(tickets, "alice", "bob");
  const std::string helloB = Hello(tickets, "bob", "alice");
  SendAll(pair.a, helloA.data(), helloA.size());
  SendAll(pair.b, helloB.data(), helloB.size());
  if (rp::ParseAnswer(Line(pair.a)) != rp::TRelayRole::kConnect ||
      rp::ParseAnswer(Line(pair.b)) != rp::TRelayRole::kAccept) {
    throw std::runtime_error("the relay did not join the pair");
  }
  pair.connectMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return pair;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Takes the upper middle for an even count: index 1 of the 3 rounds, index 50 of the 100
  // connects.
  return values[values.size() / 2];
}

double Percentile95(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // With 100 connects this is index 95; the min keeps a single sample at index 0.
  return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

}  // namespace

int main() {
  try {
    const tarnix::service::TRelayTickets tickets;
    tarnix::service::TRelayOptions options;
    options.host = "127.0.0.1";
    // Port 0 lets Bind pick a free port and return it, or a negative value with the reason in
    // error.
    options.port = 0;
    // Rates of 0 turn the relay's caps off, so the figures measure copying only.
    options.sessionRate = 0;
    options.accountRate = 0;
    // The last argument accepts every account name.
    tarnix::service::TRelayServer relay(options, tickets, [](const std::string&) { return true; });
    std::string error;
    const int port = relay.Bind(error);
    if (port < 0) throw std::runtime_error(error);
    relay.Start();

    // Connect latency is sampled on 100 fresh pairs, each closed at once, before any stream runs.
    std::vector<double> connects;
    for (int i = 0; i < kConnects; ++i) {
      const TPair pair = Join(tickets, port);
      connects.push_back(pair.connectMs);
      ::close(pair.a);
      ::close(pair.b);
    }

    std::vector<double> direct;
    std::vector<double> relayed;
    std::vector<double> ratios;
    // Each round runs the direct stream, then the relayed one, and keeps their ratio; the printed
    // ratio is the median of these per-round ratios, not the ratio of the two medians.
    for (int round = 0; round < kRounds; ++round) {
      direct.push_back(DirectRound());
      const TPair pair = Join(tickets, port);
      relayed.push_back(Stream(pair.a, pair.b));
      ::close(pair.a);
      ::close(pair.b);
      ratios.push_back(relayed.back() / direct.back());
    }
    std::printf("direct_mib_s: %.0f\n", Median(direct));
    std::printf("relay_mib_s: %.0f\n", Median(relayed));
    std::printf("relay_vs_direct: %.2f\n", Median(ratios));
    std::printf("relay_connect_ms: %.2f\n", Median(connects));
    std::printf("relay_connect_p95_ms: %.2f\n", Percentile95(connects));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-relay: %s\n", e.what());
    return 1;
  }
  return 0;
}
