#include "transport/secure/TlsContext.h"

#include <openssl/err.h>

#include "transport/secure/TlsPolicy.h"

namespace tarnix {
namespace {

// Any certificate is taken here: self-signed identities have no authority to
// chain to. The handshake still proves the peer holds the certificate's key.
int AcceptAnyCertificate(int, X509_STORE_CTX*) {
  return 1;
}

std::string Reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

TTlsContext::TTlsContext(const TTlsIdentity& identity)
    : context_(SSL_CTX_new(TLS_method())), fingerprint_(identity.Fingerprint()) {
  SSL_CTX* context = context_.get();
  if (context == nullptr) throw ETlsError("Cannot make a TLS context: " + Reason());
  const bool ok = SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1 &&
                  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
                  SSL_CTX_set_ciphersuites(context, kTlsCipherSuites) == 1 &&
                  SSL_CTX_set1_groups_list(context, kTlsGroups) == 1 &&
                  SSL_CTX_use_certificate(context, identity.Certificate()) == 1 &&
                  SSL_CTX_use_PrivateKey(context, identity.Key()) == 1 &&
                  SSL_CTX_check_private_key(context) == 1 &&
                  SSL_CTX_set_num_tickets(context, 0) == 1;
  if (!ok) throw ETlsError("Cannot set up TLS: " + Reason());
  // A peer's end of data without the close alert ends the link like any other
  // end: the protocol inside has its own framing and digests.
  SSL_CTX_set_options(context,
                      SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     &AcceptAnyCertificate);
  // With read-ahead, one socket read takes as many records as this holds.
  SSL_CTX_set_default_read_buffer_len(context, kTlsReadBufferSize);
  // An idle link holds no record buffers. Writes always take every byte (the
  // records go into the session's queue), so no partial-write mode is needed.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
}

}  // namespace tarnix
