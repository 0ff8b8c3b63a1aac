/*
 * Wraps one TCP socket, either connected here by Connect or taken over by Adopt, with an optional
 * TLS session started on the same descriptor. ReceiveSome and SendSome send each call to the raw
 * or the TLS path; ReceiveBuf and SendBuf build time-limited blocking transfers on top of them,
 * and Poll, WaitFor and PollWithWakeup wait for readiness. mutex_ guards the descriptor, remote
 * address and fingerprint, and atomics carry connected_, closeRequested_ and secure_. This lets
 * Close from another thread end a connect or a wait by shutting the descriptor down, while Release
 * closes it.
 */
#include "transport/net/TranserSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "transport/wire/TranserErrors.h"

namespace tarnix {
namespace {

// Waits are cut into 100 ms slices so Close and the connection state are checked between them.
constexpr int kWaitSliceMs = 100;
constexpr int kReadWaitMs = 60000;
constexpr int kWriteWaitMs = 5000;
// Upper bound on bytes asked of one ReceiveSome by ReceiveBuf.
constexpr std::size_t kReadSlice = 65536;

void SetNoDelay(int fd) {
  // Frames are written whole; small ack frames must not wait for Nagle.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

// Release drops the TLS session and closes the descriptor.
TTranserSocket::~TTranserSocket() {
  Release();
}

void TTranserSocket::SetRemote(std::string host, std::string port) {
  TMutexLock lock(mutex_);
  remoteHost_ = std::move(host);
  remotePort_ = std::move(port);
}

std::string TTranserSocket::RemoteHost() const {
  TMutexLock lock(mutex_);
  return remoteHost_;
}

std::string TTranserSocket::RemotePort() const {
  TMutexLock lock(mutex_);
  return remotePort_;
}

bool TTranserSocket::Connect() {
  // A Close that came before the call fails it at once with ECANCELED.
  if (closeRequested_.load(std::memory_order_acquire)) {
    lastError_ = ECANCELED;
    return false;
  }
  std::string host;
  std::string port;
  {
    TMutexLock lock(mutex_);
    host = remoteHost_;
    port = remotePort_;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    // getaddrinfo codes are not errno values: only EAI_SYSTEM carries one in errno, and every
    // other failure becomes EHOSTUNREACH.
    lastError_ = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return false;
  }
  // Frees the address list on every return from here on.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError_ = errno;
      continue;
    }
    {
      TMutexLock lock(mutex_);
      // Published under the lock before the wait, so Close from another thread can shut this
      // descriptor down mid-connect.
      fd_ = fd;
    }
    if (ConnectWaiting(fd, ai->ai_addr, ai->ai_addrlen)) {
      SetNoDelay(fd);
      connected_.store(true, std::memory_order_release);
      return true;
    }
    // Closes this address's descriptor and resets fd_ before the next address is tried, and
    // lastError_ keeps the last failure.
    Release();
  }
  return false;
}

bool TTranserSocket::ConnectWaiting(int fd, const sockaddr* addr, socklen_t len) {
  // The system's own connect time-out applies; the wait is sliced only so that
  // Close from another thread ends it.
  const int flags = fcntl(fd, F_GETFL, 0);
  // A non-blocking connect returns EINPROGRESS, and the wait below can then be sliced.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd, addr, len) != 0) {
    if (errno != EINPROGRESS) {
      lastError_ = errno;
      return false;
    }
    for (;;) {
      if (closeRequested_.load(std::memory_order_acquire)) {
        lastError_ = ECANCELED;
        return false;
      }
      pollfd pfd{fd, POLLOUT, 0};
      const int rc = poll(&pfd, 1, kWaitSliceMs);
      // Writable (or failed) means the connect finished, and SO_ERROR tells which.
      if (rc > 0) break;
      if (rc < 0 && errno != EINTR) {
        lastError_ = errno;
        return false;
      }
    }
    int error = 0;
    socklen_t errorLen = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLen) != 0 || error != 0) {
      lastError_ = error != 0 ? error : errno;
      return false;
    }
  }
  // Restores the original flags; raw reads and writes still pass MSG_DONTWAIT on each call.
  fcntl(fd, F_SETFL, flags);
  // A Close during the connect still fails it, even when the connect succeeded.
  return !closeRequested_.load(std::memory_order_acquire);
}

// Takes an already connected descriptor. The peer address is recorded as text when getpeername
// succeeds; otherwise, or for another family, host and port stay empty, and the call still returns
// true.
bool TTranserSocket::Adopt(int fd) {
  if (fd < 0) {
    lastError_ = EBADF;
    return false;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  std::string host;
  std::string port;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = std::to_string(ntohs(in->sin_port));
    } else if (addr.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      port = std::to_string(ntohs(in6->sin6_port));
    }
    host = text;
  }
  SetNoDelay(fd);
  {
    TMutexLock lock(mutex_);
    fd_ = fd;
    remoteHost_ = std::move(host);
    remotePort_ = std::move(port);
  }
  connected_.store(true, std::memory_order_release);
  return true;
}

void TTranserSocket::Close() {
  // The flags are set before the lock, so loops polling them stop even while another thread holds
  // the mutex.
  closeRequested_.store(true, std::memory_order_release);
  connected_.store(false, std::memory_order_release);
  TMutexLock lock(mutex_);
  // shutdown, not close: the descriptor stays valid for threads still using it, and their waits
  // see it end. Release closes it later.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void TTranserSocket::Release() {
  connected_.store(false, std::memory_order_release);
  // The session is dropped before the descriptor it reads and writes is closed.
  tls_.reset();
  TMutexLock lock(mutex_);
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

short TTranserSocket::Poll(short events, int timeoutMs) {
  if (fd_ < 0) return POLLNVAL;
  // With TLS, readiness comes from TlsPoll with no wake descriptor (-1).
  if (tls_) return TlsPoll(events, -1, timeoutMs);
  pollfd pfd{fd_, events, 0};
  for (;;) {
    const int rc = poll(&pfd, 1, timeoutMs);
    if (rc > 0) return pfd.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) {
      lastError_ = errno;
      return POLLERR;
    }
  }
}

// Example for a read wait of 250: polls of 100, 100 and 50 ms leave remainders 150, 50 and -50,
// and it returns false after 250 ms. A read wait of 0 makes one zero-length poll.
bool TTranserSocket::WaitFor(short events, int timeoutMs, bool readWait) {
  // Slices of 100 ms; WaitForRead runs while the rest is not negative and
  // WaitForWrite while it is positive, and a rest of exactly 100 ends the loop.
  int remaining = timeoutMs;
  for (;;) {
    if (!Connected()) return false;
    const short revents = Poll(events, std::min(std::max(remaining, 0), kWaitSliceMs));
    if (!Connected() || (revents & (POLLERR | POLLNVAL))) return false;
    if (revents & events) return true;
    if (revents & POLLHUP) return readWait;  // a hang-up reads as end of data
    if (remaining == kWaitSliceMs) return false;
    remaining -= kWaitSliceMs;
    if (readWait ? remaining < 0 : remaining <= 0) return false;
  }
}

bool TTranserSocket::WaitForRead(int timeoutMs) {
  return WaitFor(POLLIN, timeoutMs, true);
}

bool TTranserSocket::WaitForWrite(int timeoutMs) {
  return WaitFor(POLLOUT, timeoutMs, false);
}

int64_t TTranserSocket::ReceiveSome(std::span<uint8_t> buf) {
  return tls_ ? TlsReceive(buf) : RawReceive(buf);
}

int64_t TTranserSocket::SendSome(const iovec* iov, int count) {
  return tls_ ? TlsSend(iov, count) : RawSend(iov, count);
}

int64_t TTranserSocket::RawReceive(std::span<uint8_t> buf, int flags) {
  for (;;) {
    // MSG_DONTWAIT makes each call non-blocking. It returns -1 when nothing is there, 0 on the
    // peer's orderly close, and throws on any other error.
    const ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT | flags);
    if (n >= 0) {
      // A peek takes nothing: only what is taken counts.
      if (!(flags & MSG_PEEK)) {
        bytesReceived_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      }
      return n;
    }
    if (errno == EINTR) continue;
    lastError_ = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    throw ETranserSocketError("ReceiveBuf Error - " + std::to_string(lastError_));
  }
}

int64_t TTranserSocket::RawSend(const iovec* iov, int count) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = static_cast<std::size_t>(count);
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a signal.
    const ssize_t n = sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      bytesSent_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      return n;
    }
    if (n < 0 && errno == EINTR) continue;
    // A send that took nothing is reported as an error with code 0.
    lastError_ = n == 0 ? 0 : errno;
    // No buffer space is retried with the same bytes after a wait.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return -1;
    throw ETranserSocketError("SendBuf Error - " + std::to_string(lastError_));
  }
}

// Reads exactly count bytes, waiting up to 60 s before each read. When silent, a failure returns
// the bytes read so far instead of throwing.
int64_t TTranserSocket::ReceiveBuf(void* buf, int64_t count, bool silent) {
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  int64_t received = 0;
  while (received < count) {
    if (!WaitForRead(kReadWaitMs)) {
      // An error already set by the wait is kept; otherwise it is a time-out while connected and
      // ENOTCONN after.
      if (lastError_ == 0) lastError_ = Connected() ? ETIMEDOUT : ENOTCONN;
      if (silent) break;
      throw ETranserSocketError("ReceiveBuf Error - " + std::to_string(lastError_));
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<int64_t>(count - received, kReadSlice));
    int64_t n = 0;
    try {
      n = ReceiveSome(std::span(out + received, want));
    } catch (const ETranserSocketError&) {
      if (silent) break;
      throw;
    }
    if (n < 0) continue;  // woken without data
    if (n == 0) {
      // The peer's close carries code 0.
      lastError_ = 0;
      if (silent) break;
      throw ETranserSocketError("ReceiveBuf Error - 0");
    }
    received += n;
  }
  return received;
}

// When silent, a failure returns quietly with no count of what went.
void TTranserSocket::SendBuf(const void* buf, int64_t count, bool silent) {
  if (count <= 0) return;
  const auto* in = static_cast<const uint8_t*>(buf);
  int64_t sent = 0;
  while (sent < count) {
    if (!WaitForWrite(kWriteWaitMs)) {
      if (lastError_ == 0) lastError_ = Connected() ? ETIMEDOUT : ENOTCONN;
      if (silent) return;
      throw ETranserSocketError("SendBuf Error - " + std::to_string(lastError_));
    }
    iovec iov{const_cast<uint8_t*>(in + sent), static_cast<std::size_t>(count - sent)};
    int64_t n = 0;
    try {
      n = SendSome(&iov, 1);
    } catch (const ETranserSocketError&) {
      if (silent) return;
      throw;
    }
    // A would-block result (-1) loops back to the wait.
    if (n > 0) sent += n;
  }
}

bool TTranserSocket::IsAlive() {
  if (!Connected()) return false;
  // Input already held in buffers makes the link count as alive without touching the socket.
  if (HasBufferedInput()) return true;
  // A zero wait: the connection loop waits on its own, and a closed peer's
  // end-of-data is already reported without waiting.
  if (!(Poll(POLLIN, 0) & (POLLIN | POLLHUP | POLLERR))) return true;
  uint8_t byte = 0;
  for (;;) {
    // Peeks one byte so nothing is taken from the reader: 0 is the orderly close, and data or
    // would-block mean alive.
    const ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return false;
    if (n > 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    lastError_ = errno;
    return false;
  }
}

void TTranserSocket::SetSendBufferSize(int size) {
  // Throws on failure. Applied to fd_ as it is, without the lock.
  if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    throw ETranserSocketError("Can't set the socket option: SO_SNDBUF");
  }
}

void TTranserSocket::SetReceiveBufferSize(int size) {
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    throw ETranserSocketError("Can't set the socket option: SO_RCVBUF");
  }
}

// A readable wakeFd ends the wait early. Only the socket's revents are returned, so a wake yields
// 0, and an interrupted poll also yields 0 rather than being retried.
short TTranserSocket::PollWithWakeup(short events, int wakeFd, int timeoutMs) {
  if (fd_ < 0) return POLLNVAL;
  if (tls_) return TlsPoll(events, wakeFd, timeoutMs);
  pollfd fds[2] = {{fd_, events, 0}, {wakeFd, POLLIN, 0}};
  const int rc = poll(fds, 2, timeoutMs);
  if (rc < 0) return errno == EINTR ? 0 : static_cast<short>(POLLERR);
  return fds[0].revents;
}

// --- Secure links -----------------------------------------------------------

void TTranserSocket::StartTls(const TTlsContext& context, TTlsSession::TRole role) {
  // Needs fd_ to be set by Connect or Adopt first. The byte counters are handed to the session by
  // pointer.
  tls_ = std::make_unique<TTlsSession>(context, role, fd_,
                                       TTlsByteCounters{&bytesReceived_, &bytesSent_});
}

void TTranserSocket::SetSecure(std::string peerFingerprint) {
  {
    TMutexLock lock(mutex_);
    peerFingerprint_ = std::move(peerFingerprint);
  }
  // The fingerprint is stored before secure_ is published with release ordering.
  secure_.store(true, std::memory_order_release);
}

std::string TTranserSocket::PeerFingerprint() const {
  TMutexLock lock(mutex_);
  return peerFingerprint_;
}

int64_t TTranserSocket::PeekRaw(std::span<uint8_t> buf) {
  // Reads raw bytes under any TLS layer and leaves them in place; peeks are not counted.
  return RawReceive(buf, MSG_PEEK);
}

void TTranserSocket::RaiseTlsError(const char* what, const ETlsError& error) {
  // Prefers the socket error the session saw, else EPROTO, and always throws.
  lastError_ = tls_->SocketErrno() != 0 ? tls_->SocketErrno() : EPROTO;
  throw ETranserSocketError(std::string(what) + std::to_string(lastError_) + " (" + error.what() +
                            ")");
}

int64_t TTranserSocket::TlsReceive(std::span<uint8_t> buf) {
  try {
    return tls_->Read(buf);
  } catch (const ETlsError& e) {
    RaiseTlsError("ReceiveBuf Error - ", e);
  }
}

int64_t TTranserSocket::TlsSend(const iovec* iov, int count) {
  // A frame's pieces (header, data, digest) go into as few records as they
  // fill, and the records out in one send.
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  int64_t taken = 0;
  try {
    // With the queue at its bound, a flush is tried first. If the queue is still full, -1 is
    // returned, as on a full raw socket.
    if (tls_->Queued() >= TTlsSession::kMaxQueued && !tls_->Flush() &&
        tls_->Queued() >= TTlsSession::kMaxQueued) {
      lastError_ = EAGAIN;
      return -1;  // the caller waits for room
    }
    if (count == 1) {
      // A single piece is written straight; several are gathered into the reused gather_ buffer
      // first.
      taken = tls_->Write(std::span(static_cast<const uint8_t*>(iov[0].iov_base), total));
    } else {
      gather_.clear();
      gather_.reserve(total);
      for (int i = 0; i < count; ++i) {
        const auto* base = static_cast<const uint8_t*>(iov[i].iov_base);
        gather_.insert(gather_.end(), base, base + iov[i].iov_len);
      }
      taken = tls_->Write(gather_);
    }
    // Anything not flushed stays queued, and TlsPoll pushes it out when the socket turns writable.
    tls_->Flush();
  } catch (const ETlsError& e) {
    RaiseTlsError("SendBuf Error - ", e);
  }
  // Nothing taken counts as would-block, so the caller waits and retries.
  if (taken == 0) lastError_ = EAGAIN;
  return taken > 0 ? taken : -1;
}

void TTranserSocket::FlushOutput() {
  if (!HasPendingOutput()) return;
  try {
    tls_->Flush();
  } catch (const ETlsError& e) {
    RaiseTlsError("SendBuf Error - ", e);
  }
}

// Loops until the deadline, recomputed each pass, so a timeout of 0 makes one pass. Readable
// plaintext already decrypted needs no poll. Queued ciphertext adds POLLOUT and is flushed when
// the socket takes it. POLLOUT goes back to the caller only if asked for and only once the queue
// is below kMaxQueued.
short TTranserSocket::TlsPoll(short events, int wakeFd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if ((events & POLLIN) && tls_->HasPlaintext()) return POLLIN;
    const bool pending = tls_->Queued() > 0;
    pollfd fds[2] = {{fd_, static_cast<short>(events | (pending ? POLLOUT : 0)), 0},
                     {wakeFd, POLLIN, 0}};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int waitMs = static_cast<int>(std::max<int64_t>(0, left.count()));
    const int rc = poll(fds, wakeFd >= 0 ? 2 : 1, waitMs);
    if (rc < 0 && errno != EINTR) {
      lastError_ = errno;
      return POLLERR;
    }
    short revents = rc > 0 ? fds[0].revents : 0;
    if (pending && (revents & POLLOUT)) {
      // A wait reports a broken link as POLLERR, as poll does; the error
      // itself (lastError_) is met by the next send or receive.
      try {
        FlushOutput();
      } catch (const ETranserSocketError&) {
        return POLLERR;
      }
    }
    // Room for plain bytes once the queue is below its bound.
    if (!(events & POLLOUT) || tls_->Queued() >= TTlsSession::kMaxQueued) {
      revents = static_cast<short>(revents & ~POLLOUT);
    }
    revents = static_cast<short>(revents & (events | POLLERR | POLLHUP | POLLNVAL));
    if (revents != 0) return revents;
    // A wake with no socket event ends the wait with 0.
    if (rc > 0 && wakeFd >= 0 && fds[1].revents) return 0;
    if (waitMs == 0) return 0;
  }
}

}  // namespace tarnix
