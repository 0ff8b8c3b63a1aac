/*
 * Runs TLS over a non-blocking socket through a custom BIO whose state lives in the session's
 * TSocketIo. Reads call recv directly; writes send at once and queue whatever the kernel will not
 * take, so SSL_write never blocks, and Flush drains that queue later. Handshake, Read and Write
 * each clear the OpenSSL error queue and lastErrno first, so a failure is tied to the current
 * call. The byte counters, when given, count the encrypted bytes on the wire.
 */
#include "transport/secure/TlsSession.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "transport/secure/TlsPolicy.h"

namespace tarnix {
namespace {

std::string ErrorQueueText() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256] = {};
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

// --- The socket BIO: recv and send without waiting, never SIGPIPE -----------

TTlsSession::TSocketIo& IoOf(BIO* bio) {
  // The data pointer is the session's io_, set in the constructor, so the session must outlive its
  // BIO.
  return *static_cast<TTlsSession::TSocketIo*>(BIO_get_data(bio));
}

// Returns 1 with bytes; 0 with the retry flag when the socket would block; 0 without it at the
// peer's end of data; -1 on a socket error, with the errno kept in lastErrno.
int SocketRead(BIO* bio, char* out, std::size_t size, std::size_t* read) {
  TTlsSession::TSocketIo& io = IoOf(bio);
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = recv(io.fd, out, size, MSG_DONTWAIT);
    if (n > 0) {
      // Any bytes read mean the socket was not drained; HasPlaintext relies on this flag.
      io.starved = false;
      // Only a client records the first byte of the peer's reply. A reply that does not start with
      // a handshake record, such as a plain banner starting with 'S', sets answerNotTls.
      if (io.client && !io.sawFirstByte) {
        io.sawFirstByte = true;
        io.firstByte = static_cast<uint8_t>(out[0]);
        io.answerNotTls = io.firstByte != kTlsHandshakeRecord;
      }
      if (io.counters.received != nullptr) {
        io.counters.received->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      }
      *read = static_cast<std::size_t>(n);
      return 1;
    }
    if (n == 0) return 0;  // the peer's end of data
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
      return 0;
    }
    // Keeping the errno lets callers tell a socket error from a plain end of data (lastErrno 0)
    // after SSL_ERROR_SYSCALL.
    io.lastErrno = errno;
    return -1;
  }
}

// Bytes the socket takes now without waiting; 0 when it has no room or
// failed (the failure is met again, and raised, by the next Flush).
std::size_t SendNow(TTlsSession::TSocketIo& io, const char* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = send(io.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      if (io.counters.sent != nullptr) {
        io.counters.sent->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      }
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Records go straight to the socket while nothing waits before them; what it
// has no room for is queued, and Flush sends it.
int SocketWrite(BIO* bio, const char* in, std::size_t size, std::size_t* written) {
  TTlsSession::TSocketIo& io = IoOf(bio);
  BIO_clear_retry_flags(bio);
  // Sending directly only when the queue is empty keeps records in order; otherwise all of them go
  // behind the bytes already waiting. Each size is reported as written.
  const std::size_t sent = io.outputStart == io.output.size() ? SendNow(io, in, size) : 0;
  if (sent < size) io.output.insert(io.output.end(), in + sent, in + size);
  *written = size;
  return 1;
}

// Only BIO_CTRL_FLUSH reports success; every other control query answers 0.
long SocketControl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Built once as a function-local static, which C++ initialises exactly once across threads, and
// never freed.
const BIO_METHOD* SocketMethod() {
  static const BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarnix socket");
    BIO_meth_set_read_ex(m, &SocketRead);
    BIO_meth_set_write_ex(m, &SocketWrite);
    BIO_meth_set_ctrl(m, &SocketControl);
    BIO_meth_set_create(m, &SocketCreate);
    return m;
  }();
  return method;
}

}  // namespace

// io_ is filled before the BIO points at it. SSL_set_bio hands the single BIO to the SSL object,
// which frees it.
TTlsSession::TTlsSession(const TTlsContext& context, TRole role, int fd, TTlsByteCounters counters)
    : ssl_(SSL_new(context.Get())) {
  io_.fd = fd;
  io_.counters = counters;
  io_.client = role == TRole::Client;
  if (!ssl_) throw ETlsError("Cannot make a TLS session: " + ErrorQueueText());
  BIO* bio = BIO_new(SocketMethod());
  if (bio == nullptr) throw ETlsError("Cannot make a TLS session: " + ErrorQueueText());
  BIO_set_data(bio, &io_);
  SSL_set_bio(ssl_.get(), bio, bio);  // one BIO both ways: one reference
  // Whole socket reads, not one record header and body at a time.
  SSL_set_read_ahead(ssl_.get(), 1);
  if (io_.client) {
    SSL_set_connect_state(ssl_.get());
  } else {
    SSL_set_accept_state(ssl_.get());
  }
}

TTlsSession::~TTlsSession() = default;

// Call this repeatedly until it returns Done or Failed; WantRead and WantWrite say which socket
// readiness to wait for. A failure sticks: failure_ is kept, and every later call returns Failed.
TTlsSession::TStep TTlsSession::Handshake() {
  if (established_) return TStep::Done;
  if (!failure_.empty()) return TStep::Failed;
  ERR_clear_error();
  io_.lastErrno = 0;
  const int rc = SSL_do_handshake(ssl_.get());
  try {
    // Unsent handshake records give WantWrite even when OpenSSL has finished. The next call runs
    // SSL_do_handshake again, which returns 1 once it is complete.
    if (!Flush()) return TStep::WantWrite;
  } catch (const ETlsError& e) {
    failure_ = std::string("TLS handshake failed: ") + e.what();
    return TStep::Failed;
  }
  if (rc == 1) {
    // The verify callback accepts any certificate, so the only check here is that the peer sent
    // one with a public key.
    peerFingerprint_ = FingerprintOf(SSL_get0_peer_certificate(ssl_.get()));
    if (peerFingerprint_.empty()) {
      failure_ = "TLS handshake failed: the peer sent no certificate";
      return TStep::Failed;
    }
    established_ = true;
    return TStep::Done;
  }
  switch (SSL_get_error(ssl_.get(), rc)) {
    case SSL_ERROR_WANT_READ:
      return TStep::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return TStep::WantWrite;
    // A lastErrno of 0 here means the socket reached end of data in the middle of the handshake.
    case SSL_ERROR_SYSCALL:
      failure_ = "TLS handshake failed: " + (io_.lastErrno != 0
                                                 ? std::string(std::strerror(io_.lastErrno))
                                                 : std::string("the peer closed the connection"));
      ERR_clear_error();
      return TStep::Failed;
    default: {
      const std::string reason = ErrorQueueText();
      failure_ = "TLS handshake failed: " + (reason.empty() ? "no reason given" : reason);
      return TStep::Failed;
    }
  }
}

// Fills out as far as decrypted data allows. Example: with room for 100 bytes and 40 ready, the
// first SSL_read_ex gives 40, the second wants a read, and 40 is returned. It returns 0 only when
// the peer ends before any byte arrives, and -1 when nothing is ready or out is empty.
int64_t TTlsSession::Read(std::span<uint8_t> out) {
  if (out.empty()) return -1;
  std::size_t total = 0;
  while (total < out.size()) {
    ERR_clear_error();
    io_.lastErrno = 0;
    std::size_t got = 0;
    const int rc = SSL_read_ex(ssl_.get(), out.data() + total, out.size() - total, &got);
    if (rc == 1) {
      total += got;
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      io_.starved = true;
      break;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
      // The bytes already read are returned first; the end is reported on the next call.
      if (total > 0) break;
      return 0;
    }
    if (error == SSL_ERROR_SYSCALL && io_.lastErrno == 0) {
      // The peer's end of data without the close alert: an end like any other.
      ERR_clear_error();
      if (total > 0) break;
      return 0;
    }
    const std::string reason = ErrorQueueText();
    throw ETlsError(error == SSL_ERROR_SYSCALL ? std::strerror(io_.lastErrno)
                                               : "TLS record refused: " + reason);
  }
  return total > 0 ? static_cast<int64_t>(total) : -1;
}

// Returns -1 as backpressure when the queue is at or above kMaxQueued and Flush cannot bring it
// below that. Otherwise SSL_write_ex takes every byte, because SocketWrite never refuses any.
int64_t TTlsSession::Write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if (Queued() >= kMaxQueued && !Flush() && Queued() >= kMaxQueued) return -1;
  ERR_clear_error();
  io_.lastErrno = 0;
  std::size_t written = 0;
  if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written) != 1) {
    const std::string reason = ErrorQueueText();
    throw ETlsError("TLS write failed: " + (reason.empty() ? "no reason given" : reason));
  }
  return static_cast<int64_t>(written);
}

// Returns true when the queue is empty, and false when the kernel has no room. A send that returns
// 0 bytes is treated as EPIPE and thrown.
bool TTlsSession::Flush() {
  std::vector<uint8_t>& out = io_.output;
  while (io_.outputStart < out.size()) {
    const ssize_t n = send(io_.fd, out.data() + io_.outputStart, out.size() - io_.outputStart,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      if (io_.counters.sent != nullptr) {
        io_.counters.sent->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      }
      io_.outputStart += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) break;
    io_.lastErrno = n < 0 ? errno : EPIPE;
    throw ETlsError(std::strerror(io_.lastErrno));
  }
  if (io_.outputStart == out.size()) {
    out.clear();
    io_.outputStart = 0;
    return true;
  }
  // Moved only once at least half has gone: each byte moves at most once.
  if (io_.outputStart * 2 >= out.size()) {
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(io_.outputStart));
    io_.outputStart = 0;
  }
  return false;
}

// SSL_pending counts decrypted bytes ready to hand out. SSL_has_pending also counts raw buffered
// bytes, but these count only while the last read did not starve, since a partial record cannot be
// decrypted until more data arrives.
bool TTlsSession::HasPlaintext() const {
  // Read-ahead may hold whole records OpenSSL has not looked at yet, or only
  // the start of one that waits for the socket.
  return SSL_pending(ssl_.get()) > 0 || (!io_.starved && SSL_has_pending(ssl_.get()) == 1);
}

// Sends close_notify only after a completed handshake, as a best effort: OpenSSL errors are
// cleared and a failing flush is swallowed, so closing never throws.
void TTlsSession::Close() {
  if (!established_) return;
  ERR_clear_error();
  (void)SSL_shutdown(ssl_.get());
  ERR_clear_error();
  try {
    Flush();
  } catch (const ETlsError&) {
  }
}

}  // namespace tarnix
