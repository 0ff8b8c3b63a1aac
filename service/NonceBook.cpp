#include "service/NonceBook.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "netservices/connection/ServiceProtocol.h"

namespace tarnix::service {

TNonceBook::TNonceBook(int64_t lifetimeSeconds, size_t capacity)
    : lifetime_(lifetimeSeconds), capacity_(capacity == 0 ? 1 : capacity) {}

std::string TNonceBook::Issue(const std::string& name, int64_t now) {
  unsigned char bytes[service_protocol::kNonceHexLength / 2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a nonce");
  std::string nonce = service_protocol::LowerHex(bytes, sizeof bytes);
  std::scoped_lock lock(mutex_);
  DropExpired(now);
  // order_ also keeps taken nonces until they reach its front: bound it too.
  while ((entries_.size() >= capacity_ || order_.size() >= 2 * capacity_) && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  entries_[nonce] = TEntry{name, now};
  order_.push_back(nonce);
  return nonce;
}

bool TNonceBook::Take(const std::string& nonce, const std::string& name, int64_t now) {
  std::scoped_lock lock(mutex_);
  DropExpired(now);
  const auto it = entries_.find(nonce);
  if (it == entries_.end()) return false;
  // Taken whatever the name: a nonce shown to the wrong name is spent too.
  const bool valid = it->second.name == name && now >= it->second.issued;
  entries_.erase(it);
  return valid;
}

size_t TNonceBook::Size() const {
  std::scoped_lock lock(mutex_);
  return entries_.size();
}

// order_ may still name nonces that were taken; they are skipped here.
void TNonceBook::DropExpired(int64_t now) {
  while (!order_.empty()) {
    const auto it = entries_.find(order_.front());
    if (it != entries_.end() && now - it->second.issued < lifetime_) break;
    if (it != entries_.end()) entries_.erase(it);
    order_.pop_front();
  }
}

}  // namespace tarnix::service
