#pragma once
// TNonceBook: the nonces of the challenge login, each handed out for one
// name, taken back at most once and only within its lifetime. Kept in the
// store, so that a nonce asked from one process of a service is taken by any
// other on the same database. The store holds at most `capacity` nonces; when
// full, the oldest goes (a flood of asks can make a program ask again, never
// let a nonce be used twice).
//
// Threads: any (the store serialises).
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/ServiceStore.h"

namespace tarnix::service {

class TNonceBook {
 public:
  TNonceBook(TServiceStore& store, int64_t lifetimeSeconds, size_t capacity);

  // A new nonce for name (32 lowercase hex digits from the system's random source).
  std::string Issue(const std::string& name, int64_t now);
  // True once for a nonce issued for name that has not expired; it is gone afterwards.
  bool Take(const std::string& nonce, const std::string& name, int64_t now);
  size_t Size() const;

 private:
  TServiceStore& store_;
  const int64_t lifetime_;
  const size_t capacity_;
};

}  // namespace tarnix::service
