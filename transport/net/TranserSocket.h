#pragma once
// TTranserSocket: one blocking TCP connection with fixed waits. ReceiveBuf and
// SendBuf move whole buffers (waiting up to 60 s per read and 5 s per write
// stall) and raise ETranserSocketError ("ReceiveBuf Error - <errno>",
// "SendBuf Error - <errno>") unless Silent is set. Waits are sliced at 100 ms so
// a closed socket is noticed quickly.
//
// A secure link: once StartTls has made a TLS session over it, every read,
// write, wait and liveness check below goes through that session, so the
// frame reader and writer above see the same plain byte stream either way.
//
// Threads: the connection thread uses it alone, except Close (which any thread
// may call to cut the connection: it shuts the socket down, and the descriptor
// itself is released by the owner in Release or the destructor), RemoteHost,
// RemotePort, Secure, PeerFingerprint and the byte totals, which any thread
// may read.
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/secure/TlsSession.h"
#include "transport/sync/Mutex.h"

namespace tarnix {

class TTranserSocket {
 public:
  TTranserSocket() = default;
  ~TTranserSocket();
  TTranserSocket(const TTranserSocket&) = delete;
  TTranserSocket& operator=(const TTranserSocket&) = delete;

  // Outgoing: resolves RemoteHost and connects to RemotePort (blocking, the
  // system's own time-out, ended early by Close). False on failure; LastError()
  // has the errno.
  bool Connect();
  // Incoming: takes over a descriptor returned by accept(); the peer's dotted
  // IPv4 address and decimal port become RemoteHost and RemotePort.
  bool Adopt(int fd);

  void SetRemote(std::string host, std::string port);
  std::string RemoteHost() const;
  std::string RemotePort() const;

  bool Connected() const { return connected_.load(std::memory_order_acquire); }
  // Any thread: cuts the connection; blocked waits and calls return at once.
  void Close();
  // Connection thread: closes the descriptor.
  void Release();

  bool WaitForRead(int timeoutMs);
  bool WaitForWrite(int timeoutMs);
  int64_t ReceiveBuf(void* buf, int64_t count, bool silent);
  void SendBuf(const void* buf, int64_t count, bool silent);
  // Connected and not closed by the peer; consumes nothing.
  bool IsAlive();
  void SetSendBufferSize(int size);
  void SetReceiveBufferSize(int size);

  // Low-level calls for the frame exchange (no waiting; errno on failure).
  // ReceiveSome: bytes read, 0 when the peer closed, -1 when nothing is there.
  // SendSome: bytes written, -1 when the socket cannot take more now.
  int64_t ReceiveSome(std::span<uint8_t> buf);
  int64_t SendSome(const iovec* iov, int count);
  // poll() for the given events plus errors; returns the revents (0 on time-out).
  // On a secure link POLLIN also means plain bytes already read.
  short Poll(short events, int timeoutMs);
  // Poll that also ends when wakeFd becomes readable (then 0).
  short PollWithWakeup(short events, int wakeFd, int timeoutMs);

  // Secure links. StartTls: from now on reads and writes go through a TLS
  // session over this socket in the given role; its handshake is driven
  // through Tls().
  void StartTls(const TTlsContext& context, TTlsSession::TRole role);
  TTlsSession* Tls() { return tls_.get(); }
  // Marks the handshake done: the link is secure, with the peer's fingerprint.
  void SetSecure(std::string peerFingerprint);
  bool Secure() const { return secure_.load(std::memory_order_acquire); }
  std::string PeerFingerprint() const;
  // Plain bytes decrypted, or records read, and not handed out yet: the socket
  // may have nothing more while these wait.
  bool HasBufferedInput() const { return tls_ && tls_->HasPlaintext(); }
  // Records written and not yet taken by the kernel; sent as it takes them
  // (by SendSome, the waits, or FlushOutput).
  bool HasPendingOutput() const { return tls_ && tls_->Queued() > 0; }
  void FlushOutput();
  // Looks at the first bytes the peer sent without taking them: as ReceiveSome.
  int64_t PeekRaw(std::span<uint8_t> buf);

  int Fd() const { return fd_; }
  int LastError() const { return lastError_; }
  uint64_t BytesReceived() const { return bytesReceived_.load(std::memory_order_relaxed); }
  uint64_t BytesSent() const { return bytesSent_.load(std::memory_order_relaxed); }

 private:
  bool WaitFor(short events, int timeoutMs, bool readWait);
  bool ConnectWaiting(int fd, const sockaddr* addr, socklen_t len);

  mutable TMutex mutex_;
  // Written under mutex_ by the connection thread only, which reads it without.
  int fd_ = -1;
  std::string remoteHost_ TARNIX_GUARDED_BY(mutex_);
  std::string remotePort_ TARNIX_GUARDED_BY(mutex_);
  std::atomic<bool> connected_{false};
  std::atomic<bool> closeRequested_{false};
  int lastError_ = 0;  // connection thread only
  std::atomic<uint64_t> bytesReceived_{0};
  std::atomic<uint64_t> bytesSent_{0};

  // Connection thread only:
  std::unique_ptr<TTlsSession> tls_;
  std::vector<uint8_t> gather_;  // a frame's pieces, written as one
  std::atomic<bool> secure_{false};
  std::string peerFingerprint_ TARNIX_GUARDED_BY(mutex_);

  // flags: MSG_PEEK to look without taking.
  int64_t RawReceive(std::span<uint8_t> buf, int flags = 0);
  // The socket error of a failed TLS call, with its text: "ReceiveBuf Error - "
  // or "SendBuf Error - " and the errno (EPROTO for a broken record).
  [[noreturn]] void RaiseTlsError(const char* what, const ETlsError& error);
  int64_t RawSend(const iovec* iov, int count);
  int64_t TlsReceive(std::span<uint8_t> buf);
  int64_t TlsSend(const iovec* iov, int count);
  short TlsPoll(short events, int wakeFd, int timeoutMs);
};

}  // namespace tarnix
