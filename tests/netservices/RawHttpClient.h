#pragma once
// Plain sockets to a service on loopback, for the tests that need what an
// HTTP client library hides: a source address of their own in 127.0.0.0/8,
// a request that never ends, a connection the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace tarnix::test {

class TRawConnection {
 public:
  // Connects from source (e.g. "127.0.1.7") to 127.0.0.1:port.
  TRawConnection(const std::string& source, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      Close();
    }
  }
  ~TRawConnection() { Close(); }
  TRawConnection(TRawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TRawConnection(const TRawConnection&) = delete;
  TRawConnection& operator=(const TRawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }
  // Reads until the server closes or deadline passes; what came.
  std::string ReadUntilClosed(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closedByPeer_ = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // Reads one reply with a Content-Length body (or until closed).
  std::string ReadReply(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
      const size_t headEnd = got.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const size_t at = got.find("Content-Length: ");
        const size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
        if (got.size() >= headEnd + 4 + length) return got;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closedByPeer_ = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  bool ClosedByPeer() const { return closedByPeer_; }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  bool closedByPeer_ = false;
};

// One GET from source; the whole reply (status line, head and body), "" on failure.
inline std::string RawGet(const std::string& source, int port, const std::string& target) {
  TRawConnection connection(source, port);
  if (!connection.Send("GET " + target + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n"))
    return "";
  return connection.ReadUntilClosed();
}

// "HTTP/1.1 429 ..." -> 429; 0 when there is no status line.
inline int StatusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

}  // namespace tarnix::test
