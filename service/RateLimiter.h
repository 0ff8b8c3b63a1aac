#pragma once
// TRateLimiter: a token bucket per client address over all queries: each
// address may send `burst` requests at once and `perSecond` on average. The
// table holds at most maxAddresses; when full, the address seen longest ago
// goes (it comes back with a full bucket, the most it could have had anyway
// after that long, unless the table turns over faster than a bucket refills).
//
// Threads: any; one mutex.
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnix::service {

class TRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // perSecond 0: every request passes.
  TRateLimiter(double perSecond, double burst, size_t maxAddresses);

  // 0 when the request may pass (a token is taken), else the whole seconds
  // until the address has a token again (at least 1), for Retry-After.
  int Take(const std::string& address, Clock::time_point now);
  size_t Tracked() const;

 private:
  struct TBucket {
    double tokens = 0;
    Clock::time_point at;
    std::list<std::string>::iterator recent;
  };

  const double perSecond_;
  const double burst_;
  const size_t maxAddresses_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, TBucket> buckets_;  // guarded by mutex_
  std::list<std::string> recent_;                     // guarded by mutex_; most recent first
};

}  // namespace tarnix::service
