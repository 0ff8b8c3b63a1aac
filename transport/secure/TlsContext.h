#pragma once
// TTlsContext: the OpenSSL context every secure link of this program is made
// from, for both roles: TLS 1.3 only, the ciphers and group of TlsPolicy.h,
// this program's identity, and a peer certificate required both ways. The
// peer's certificate is not checked against any authority (identities are
// self-signed); what it proves is that the peer holds the key whose
// fingerprint the link reports, and the member core pins that.
//
// Threads: shared, immutable once built; sessions are made from it on any
// thread.
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "transport/secure/TlsIdentity.h"

namespace tarnix {

class TTlsContext {
 public:
  // Raises ETlsError when OpenSSL refuses a setting.
  explicit TTlsContext(const TTlsIdentity& identity);

  SSL_CTX* Get() const { return context_.get(); }
  const std::string& OwnFingerprint() const { return fingerprint_; }

 private:
  struct TFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  std::unique_ptr<SSL_CTX, TFree> context_;
  std::string fingerprint_;
};

using TTlsContextPtr = std::shared_ptr<const TTlsContext>;

}  // namespace tarnix
