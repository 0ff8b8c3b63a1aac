#pragma once
// A fake Internet gateway on 127.0.0.1 for the UPnP tests: a UDP responder
// that records every search datagram (with the port it came from) and answers
// it, and a raw TCP endpoint for the SOAP calls that records every request
// byte and answers each connection from a script. The device description is
// served by a THttpTestServer beside it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnix::test {

namespace detail {
inline int BoundSocket(int type, sockaddr_in& address) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return fd;
}
// Waits for fd or the stop pipe; true when fd is readable.
inline bool WaitOrStop(int fd, int stop) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  while (::poll(p, 2, -1) < 0) {
  }
  return (p[1].revents & POLLIN) == 0 && (p[0].revents & POLLIN) != 0;
}
}  // namespace detail

class TFakeSsdpResponder {
 public:
  // answer is sent back to each search datagram ("" sends nothing).
  explicit TFakeSsdpResponder(std::string answer) : answer_(std::move(answer)) {
    pipe(stop_);
    sockaddr_in address{};
    fd_ = detail::BoundSocket(SOCK_DGRAM, address);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TFakeSsdpResponder() {
    ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  int Port() const { return port_; }
  struct TDatagram {
    std::string bytes;
    int fromPort = 0;
  };
  std::vector<TDatagram> Received() const {
    std::scoped_lock lock(mutex_);
    return received_;
  }

 private:
  void Run() {
    while (detail::WaitOrStop(fd_, stop_[0])) {
      char buffer[4096];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      {
        std::scoped_lock lock(mutex_);
        received_.push_back({std::string(buffer, static_cast<size_t>(n)), ntohs(from.sin_port)});
      }
      if (!answer_.empty()) {
        ::sendto(fd_, answer_.data(), answer_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 length);
      }
    }
  }

  const std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<TDatagram> received_;  // guarded by mutex_
  std::thread thread_;
};

class TFakeSoapEndpoint {
 public:
  // The answer of connection i is script[min(i, size - 1)]. kStream answers
  // "HTTP/1.1 200 OK" and then body lines without end until the client leaves.
  static constexpr const char* kStream = "<stream>";

  explicit TFakeSoapEndpoint(std::vector<std::string> script) : script_(std::move(script)) {
    pipe(stop_);
    sockaddr_in address{};
    fd_ = detail::BoundSocket(SOCK_STREAM, address);
    ::listen(fd_, 8);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TFakeSoapEndpoint() {
    ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  int Port() const { return port_; }
  // Every request as received, one per connection.
  std::vector<std::string> Requests() const {
    std::scoped_lock lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    while (detail::WaitOrStop(fd_, stop_[0])) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Serve(client);
      ::close(client);
    }
  }

  // Reads the headers, then Content-Length bytes and the CR LF after them.
  void Serve(int client) {
    std::string request;
    size_t need = std::string::npos;
    char buffer[4096];
    while (request.size() < need) {
      if (!detail::WaitOrStop(client, stop_[0])) return;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
      const size_t headersEnd = request.find("\r\n\r\n");
      if (need == std::string::npos && headersEnd != std::string::npos) {
        const size_t at = request.find("Content-Length: ");
        const size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
        need = headersEnd + 4 + length + 2;
      }
    }
    size_t index = 0;
    {
      std::scoped_lock lock(mutex_);
      index = requests_.size();
      requests_.push_back(request);
    }
    const std::string& answer = script_[std::min(index, script_.size() - 1)];
    if (answer == kStream) {
      std::string head = "HTTP/1.1 200 OK\r\n\r\n";
      if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
      const std::string line = "<more/>\r\n";
      while (::send(client, line.data(), line.size(), MSG_NOSIGNAL) > 0) {
      }
      return;
    }
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  const std::vector<std::string> script_;
  int fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace tarnix::test
