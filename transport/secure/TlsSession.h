#pragma once
// TTlsSession: one TLS 1.3 session over memory, with no socket of its own.
// The socket feeds it what arrived (FeedCiphertext) and sends what it
// produced (Output / ConsumeOutput); in between, the session turns records
// into plain bytes and back. Keeping the socket out of OpenSSL leaves every
// wait, bound and error code with the socket layer, as for plain links.
//
// Threads: the connection thread alone.
#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/secure/TlsContext.h"

namespace tarnix {

class TTlsSession {
 public:
  enum class TRole { Client, Server };
  enum class TStep { Done, WantMore, Failed };

  TTlsSession(const TTlsContext& context, TRole role);
  ~TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  // Advances the handshake with what has been fed; Done once both sides hold
  // the keys and the peer's certificate, Failed for good (FailureText says why).
  TStep Handshake();
  bool Established() const { return established_; }

  // Bytes that came from the peer.
  void FeedCiphertext(std::span<const uint8_t> bytes);
  // Ciphertext waiting to go to the peer.
  std::span<const uint8_t> Output() const;
  void ConsumeOutput(std::size_t count);
  std::size_t PendingOutput() const { return output_.size() - outputStart_; }

  // Plain bytes read: > 0 bytes, 0 when the peer closed the session, -1 when
  // more ciphertext is needed. A broken record raises ETlsError.
  int64_t Read(std::span<uint8_t> out);
  // Plain bytes decrypted and not yet read.
  bool HasPlaintext() const;
  // Encrypts all of bytes into Output().
  void Write(std::span<const uint8_t> bytes);
  // Queues the close alert.
  void Close();

  // The peer certificate's fingerprint (TlsPolicy.h); empty before Done.
  const std::string& PeerFingerprint() const { return peerFingerprint_; }
  const std::string& FailureText() const { return failure_; }

 private:
  void DrainOutput();

  struct TFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  std::unique_ptr<SSL, TFree> ssl_;
  BIO* inputBio_ = nullptr;   // owned by ssl_
  BIO* outputBio_ = nullptr;  // owned by ssl_
  std::vector<uint8_t> output_;
  std::size_t outputStart_ = 0;
  bool established_ = false;
  std::string peerFingerprint_;
  std::string failure_;
};

}  // namespace tarnix
