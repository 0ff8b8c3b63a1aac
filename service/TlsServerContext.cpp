/*
 * Builds a shared OpenSSL server context whose deleter is SSL_CTX_free, and reports each failure
 * through the error out-parameter with OpenSSL's queued reason. Protocol, options and cache
 * settings come first, then the certificate chain and key are loaded, and the key is checked
 * against the certificate last.
 */
#include "service/TlsServerContext.h"

#include <openssl/err.h>

namespace tarnix::service {
namespace {

// Takes the earliest queued error, formats it into a 256-byte buffer that ERR_error_string_n
// truncates to fit, then clears the queue so a later call does not report a stale reason.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

std::shared_ptr<SSL_CTX> MakeTlsServerContext(const std::string& certFile,
                                              const std::string& keyFile, std::string& error) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!context) {
    error = "cannot set up TLS: " + OpenSslError();
    return nullptr;
  }
  SSL_CTX* ctx = context.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // With both tickets and the server-side cache off, no session can be resumed.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    error = "cannot read the certificate " + certFile + ": " + OpenSslError();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "cannot read the private key " + keyFile + ": " + OpenSslError();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    error = "the key " + keyFile + " does not belong to the certificate " + certFile;
    return nullptr;
  }
  return context;
}

}  // namespace tarnix::service
