#pragma once
// TTlsSession: one TLS 1.3 session over a connected, non-blocking socket,
// through a small BIO of our own. Reads go straight from the socket into
// OpenSSL (with read-ahead, many records per read). Records written are
// gathered in an output buffer and sent with one send per write, not one per
// record; what the socket does not take at once stays queued and is sent by
// Flush. The BIO never raises SIGPIPE and counts the bytes. Waits stay with
// the caller: every call returns at once.
//
// Threads: the connection thread alone.
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/secure/TlsContext.h"

namespace tarnix {

// Byte totals of a socket, counted as the bytes pass (either may be null).
struct TTlsByteCounters {
  std::atomic<uint64_t>* received = nullptr;
  std::atomic<uint64_t>* sent = nullptr;
};

class TTlsSession {
 public:
  enum class TRole { Client, Server };
  enum class TStep { Done, WantRead, WantWrite, Failed };

  TTlsSession(const TTlsContext& context, TRole role, int fd, TTlsByteCounters counters = {});
  ~TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  // Advances the handshake; Done once both sides hold the keys and the
  // peer's certificate, Failed for good (FailureText says why).
  TStep Handshake();
  bool Established() const { return established_; }
  // Client: the first byte that came back was not a TLS record, and which
  // byte it was (the plain banner's first byte: a peer of the plain protocol).
  bool AnswerWasNotTls() const { return io_.answerNotTls; }
  uint8_t FirstAnswerByte() const { return io_.firstByte; }

  // Plain bytes read: > 0 bytes, 0 when the peer closed, -1 when the socket
  // has nothing more now. A broken record or a socket error raises ETlsError
  // (SocketErrno() tells the errno when it was the socket's).
  int64_t Read(std::span<uint8_t> out);
  // Encrypts all of bytes and sends what the socket takes; -1 (nothing
  // taken) while more than kMaxQueued bytes wait to be sent.
  // Encrypts all of bytes into records queued to be sent (Flush); -1
  // (nothing taken) while more than kMaxQueued bytes wait to be sent.
  int64_t Write(std::span<const uint8_t> bytes);
  // Sends queued records without waiting; true when none are left. A socket
  // error raises ETlsError.
  bool Flush();
  std::size_t Queued() const { return io_.output.size() - io_.outputStart; }
  static constexpr std::size_t kMaxQueued = 256 * 1024;
  // Plain bytes decrypted or records read and not yet handed out.
  bool HasPlaintext() const;
  // Sends the close alert if the socket takes it now.
  void Close();

  // The peer certificate's fingerprint (TlsPolicy.h); empty before Done.
  const std::string& PeerFingerprint() const { return peerFingerprint_; }
  const std::string& FailureText() const { return failure_; }
  int SocketErrno() const { return io_.lastErrno; }

  // What the socket BIO needs; public for its callbacks only.
  struct TSocketIo {
    int fd = -1;
    TTlsByteCounters counters;
    bool client = false;
    bool sawFirstByte = false;
    bool answerNotTls = false;
    uint8_t firstByte = 0;
    int lastErrno = 0;
    // The last read wanted more bytes than the socket had given: what is
    // buffered is at most part of a record, until the next socket read.
    bool starved = false;
    std::vector<uint8_t> output;  // records written, sent from outputStart on
    std::size_t outputStart = 0;
  };

 private:
  struct TFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  TSocketIo io_;
  std::unique_ptr<SSL, TFree> ssl_;
  bool established_ = false;
  std::string peerFingerprint_;
  std::string failure_;
};

}  // namespace tarnix
