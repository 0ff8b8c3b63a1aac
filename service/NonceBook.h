#pragma once
// TNonceBook: the nonces of the challenge login, each handed out for one
// name, taken back at most once and only within its lifetime. Kept in memory:
// a restart only makes the programs ask again. The book holds at most
// `capacity` nonces; when full, the oldest goes (a flood of asks can make a
// program ask again, never let a nonce be used twice).
//
// Threads: any; one mutex.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnix::service {

class TNonceBook {
 public:
  TNonceBook(int64_t lifetimeSeconds, size_t capacity);

  // A new nonce for name (32 lowercase hex digits from the system's random source).
  std::string Issue(const std::string& name, int64_t now);
  // True once for a nonce issued for name that has not expired; it is gone afterwards.
  bool Take(const std::string& nonce, const std::string& name, int64_t now);
  size_t Size() const;

 private:
  struct TEntry {
    std::string name;
    int64_t issued = 0;
  };
  void DropExpired(int64_t now);

  const int64_t lifetime_;
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, TEntry> entries_;  // guarded by mutex_
  std::deque<std::string> order_;                    // guarded by mutex_; oldest first
};

}  // namespace tarnix::service
