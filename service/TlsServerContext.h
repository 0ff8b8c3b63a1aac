#pragma once
// MakeTlsServerContext: the OpenSSL server context for HTTPS, from a
// certificate chain file and its private key file (PEM). TLS 1.2 at least
// (1.3 when the client has it), OpenSSL's default cipher choice for those
// versions, no session tickets (every handshake is a full one: the service
// keeps nothing per client between connections).
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace tarnix::service {

// Null with a reason in error when a file cannot be read or the key does not
// belong to the certificate.
std::shared_ptr<SSL_CTX> MakeTlsServerContext(const std::string& certFile,
                                              const std::string& keyFile, std::string& error);

}  // namespace tarnix::service
