/*
 * The relay's working half: the constructor takes a loopback listening socket and starts one
 * thread running Run. That thread polls a wake pipe, the listener and, while the mode is open,
 * both sockets of every relayed pair, passing bytes through Forward, which also records them. Cut,
 * Stall and Restore only change state under mutex_ and write one byte to the pipe, so the thread's
 * poll returns and it rebuilds its set for the new mode. Pair sockets are closed only on the relay
 * thread, or by the destructor once that thread has joined.
 */
#include "tests/support/TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarnix::test {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Shutdown before close ends the connection for the far side; setting fd to -1 makes a second call
// do nothing.
void CloseFd(int& fd) {
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  fd = -1;
}

}  // namespace

TTcpRelay::TTcpRelay(int targetPort) : targetPort_(targetPort) {
  // The target is a port a test picked free and a program is yet to take:
  // the system may hand that very port to this socket, which would relay to
  // itself. Such a socket is kept open while another one is taken.
  int refused = -1;
  // At most two passes: a first socket that landed on the target port stays open in refused, so
  // the second bind cannot get that port, and the second pass keeps whatever port it gets.
  for (;;) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = Loopback(0);
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 16) != 0) {
      throw std::runtime_error("relay: cannot listen on 127.0.0.1: errno " + std::to_string(errno));
    }
    socklen_t length = sizeof address;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (port_ != targetPort_ || refused >= 0) break;
    refused = listenFd_;
  }
  if (refused >= 0) close(refused);
  int fds[2];
  // Non-blocking, so that Wake never blocks on a full pipe and Run's drain loop stops once the
  // pipe is empty.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("relay: pipe failed");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  thread_ = std::thread([this] { Run(); });
}

TTcpRelay::~TTcpRelay() {
  // Set before the wake, so the thread sees it at the top of its loop right after poll returns.
  stop_ = true;
  Wake();
  thread_.join();
  {
    std::scoped_lock lock(mutex_);
    CloseAll();
  }
  close(listenFd_);
  close(wakeRead_);
  close(wakeWrite_);
}

void TTcpRelay::Wake() {
  const char byte = 1;
  // A failed write on a full pipe loses nothing: the bytes already there still wake the poll.
  [[maybe_unused]] const ssize_t written = write(wakeWrite_, &byte, 1);
}

void TTcpRelay::Cut() {
  {
    std::scoped_lock lock(mutex_);
    mode_ = TMode::Cut;
    cutPending_ = true;  // the relay's thread closes them: it may be using them now
  }
  Wake();
}

void TTcpRelay::Stall() {
  {
    std::scoped_lock lock(mutex_);
    mode_ = TMode::Stalled;
  }
  Wake();
}

void TTcpRelay::Restore() {
  {
    std::scoped_lock lock(mutex_);
    mode_ = TMode::Open;
  }
  Wake();
}

int TTcpRelay::Live() const {
  std::scoped_lock lock(mutex_);
  return static_cast<int>(pairs_.size());
}

void TTcpRelay::CloseAll() {
  for (TPair& pair : pairs_) {
    CloseFd(pair.client);
    CloseFd(pair.server);
  }
  pairs_.clear();
}

void TTcpRelay::Accept() {
  const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  ++accepted_;
  std::scoped_lock lock(mutex_);
  // While cut, each new connection is closed at once and counted as refused; while stalled, it is
  // still paired but not served.
  if (mode_ == TMode::Cut) {
    ++refused_;
    int fd = client;
    CloseFd(fd);
    return;
  }
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in target = Loopback(targetPort_);
  if (server < 0 ||
      connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    ++refused_;
    int fd = client;
    CloseFd(fd);
    CloseFd(server);
    return;
  }
  const int one = 1;
  // Frames pass one by one without Nagle batching delaying small writes.
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  pairs_.push_back({client, server});
}

std::string TTcpRelay::Recorded() const {
  std::scoped_lock lock(mutex_);
  return recorded_;
}

bool TTcpRelay::Forward(int from, int to) {
  std::array<char, 65536> buffer;
  // Poll may report hang-up or error with nothing to read; zero means the side closed and ends the
  // pair, while a would-block result keeps it.
  const ssize_t got = recv(from, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (got == 0) return false;
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  {
    std::scoped_lock lock(mutex_);
    // Guards the subtraction: with 10 bytes of room left and 100 received, only 10 are kept, and
    // the full 100 are still forwarded.
    const std::size_t room = kMaxRecorded - std::min(kMaxRecorded, recorded_.size());
    recorded_.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
  }
  for (ssize_t sent = 0; sent < got;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    const ssize_t n = send(to, buffer.data() + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += n;
  }
  return true;
}

void TTcpRelay::Run() {
  while (!stop_) {
    std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    std::vector<TPair> pairs;
    {
      std::scoped_lock lock(mutex_);
      if (std::exchange(cutPending_, false)) CloseAll();
      // A copy is taken so the sockets can be used unlocked; when stalled or cut no pair is
      // polled, and unread bytes wait in the kernel.
      if (mode_ == TMode::Open) pairs = pairs_;
    }
    for (const TPair& pair : pairs) {
      fds.push_back({pair.client, POLLIN, 0});
      fds.push_back({pair.server, POLLIN, 0});
    }
    // The one-second timeout makes the loop check stop_ again even without a wake.
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      char drain[64];
      while (read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) Accept();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // Pair i's sockets follow the pipe and the listener: for i = 1, slots 4 and 5.
      const pollfd& client = fds[2 + 2 * i];
      const pollfd& server = fds[3 + 2 * i];
      bool alive = true;
      if (client.revents != 0) alive = Forward(pairs[i].client, pairs[i].server);
      if (alive && server.revents != 0) alive = Forward(pairs[i].server, pairs[i].client);
      if (alive) continue;
      // One side ended: the other side ends too, as one connection would.
      std::scoped_lock lock(mutex_);
      // Matched on both descriptors, since a cut may have cleared pairs_ while unlocked; if the
      // pair is gone, nothing is closed twice.
      for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
        if (it->client == pairs[i].client && it->server == pairs[i].server) {
          CloseFd(it->client);
          CloseFd(it->server);
          pairs_.erase(it);
          break;
        }
      }
    }
  }
}

}  // namespace tarnix::test
