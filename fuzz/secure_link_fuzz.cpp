// The edge of a secure link as an accepting side meets it, through a socket
// pair: the first byte decides between the plain banner and TLS, then the
// server's TLS handshake takes whatever the peer sent (first byte of the input
// even), or, after a real handshake, the peer's records are whatever the input
// holds (odd). Nothing may crash, hang or read past what arrived.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "transport/net/TranserSocket.h"
#include "transport/secure/TlsContext.h"
#include "transport/secure/TlsIdentity.h"
#include "transport/secure/TlsPolicy.h"
#include "transport/secure/TlsSession.h"

namespace {

using namespace tarnix;

constexpr int kMaxSteps = 64;

const TTlsContext& ServerContext() {
  static const TTlsContext context(TTlsIdentity::Generate());
  return context;
}
const TTlsContext& ClientContext() {
  static const TTlsContext context(TTlsIdentity::Generate());
  return context;
}

struct TPair {
  TTranserSocket server;
  int peer = -1;
  TPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    server.Adopt(fds[0]);
    peer = fds[1];
  }
  ~TPair() {
    if (peer >= 0) close(peer);
  }
  void PeerSends(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }
  // What the server sent, dropped so its writes never block.
  void Drain() {
    uint8_t buffer[65536];
    while (recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
};

// Accepting side on input: the first-bytes rule, then the server handshake.
void FirstFlight(std::span<const uint8_t> input) {
  TPair pair;
  if (pair.peer < 0) return;
  pair.PeerSends(input);
  shutdown(pair.peer, SHUT_WR);
  uint8_t first = 0;
  if (pair.server.PeekRaw(std::span(&first, 1)) <= 0 || first != kTlsHandshakeRecord) return;
  pair.server.StartTls(ServerContext(), TTlsSession::TRole::Server);
  for (int step = 0; step < kMaxSteps; ++step) {
    const TTlsSession::TStep result = pair.server.Tls()->Handshake();
    pair.Drain();
    if (result == TTlsSession::TStep::Done || result == TTlsSession::TStep::Failed) return;
  }
}

// A real handshake between the two ends, then the peer's bytes are input.
void RecordsAfterHandshake(std::span<const uint8_t> input) {
  TPair pair;
  if (pair.peer < 0) return;
  TTranserSocket client;
  if (!client.Adopt(pair.peer)) return;
  pair.peer = -1;  // the client socket owns it now
  client.StartTls(ClientContext(), TTlsSession::TRole::Client);
  pair.server.StartTls(ServerContext(), TTlsSession::TRole::Server);
  try {
    bool done = false;
    for (int step = 0; step < kMaxSteps && !done; ++step) {
      const auto c = client.Tls()->Handshake();
      const auto s = pair.server.Tls()->Handshake();
      done = c == TTlsSession::TStep::Done && s == TTlsSession::TStep::Done;
      if (c == TTlsSession::TStep::Failed || s == TTlsSession::TStep::Failed) return;
    }
    if (!done) return;
    // The peer's raw bytes, as if it wrote records of its own making.
    std::span<const uint8_t> rest = input;
    while (!rest.empty()) {
      const ssize_t n = send(client.Fd(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      rest = rest.subspan(static_cast<std::size_t>(n));
    }
    shutdown(client.Fd(), SHUT_WR);
    uint8_t plain[16384];
    for (int step = 0; step < kMaxSteps; ++step) {
      if (pair.server.ReceiveSome(std::span(plain, sizeof plain)) == 0) return;
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    FirstFlight(input);
  } else {
    RecordsAfterHandshake(input);
  }
  return 0;
}
