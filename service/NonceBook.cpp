/*
 * Issues and takes single-use login nonces for a name. Storage, expiry and the capacity bound are
 * left to TServiceStore; the book only generates the random value and passes its fixed lifetime
 * and capacity along.
 */
#include "service/NonceBook.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "netservices/connection/ServiceProtocol.h"

namespace tarnix::service {

TNonceBook::TNonceBook(TServiceStore& store, int64_t lifetimeSeconds, size_t capacity)
    : store_(store), lifetime_(lifetimeSeconds), capacity_(capacity == 0 ? 1 : capacity) {}

std::string TNonceBook::Issue(const std::string& name, int64_t now) {
  unsigned char bytes[service_protocol::kNonceHexLength / 2];
  // A failing random source throws instead of issuing a nonce. The hex form is twice as long as
  // the byte count.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a nonce");
  std::string nonce = service_protocol::LowerHex(bytes, sizeof bytes);
  store_.PutNonce(nonce, name, now, lifetime_, capacity_);
  return nonce;
}

bool TNonceBook::Take(const std::string& nonce, const std::string& name, int64_t now) {
  return store_.TakeNonce(nonce, name, now, lifetime_);
}

size_t TNonceBook::Size() const {
  return store_.NonceCount();
}

}  // namespace tarnix::service
