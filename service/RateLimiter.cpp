/*
 * Admits or delays requests per address. Take refills the address's bucket by the time since its
 * last call, moves the address to the front of the recency list, and then either spends a token or
 * returns the wait.
 */
#include "service/RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace tarnix::service {

TRateLimiter::TRateLimiter(double perSecond, double burst, size_t maxAddresses)
    : perSecond_(perSecond),
      burst_(std::max(1.0, burst)),
      maxAddresses_(std::max<size_t>(1, maxAddresses)) {}

int TRateLimiter::Take(const std::string& address, Clock::time_point now) {
  if (perSecond_ <= 0) return 0;
  std::scoped_lock lock(mutex_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxAddresses_) {
      // When the table is full, the address at the back of the list goes to make room, since that
      // is the one touched longest ago.
      buckets_.erase(recent_.back());
      recent_.pop_back();
    }
    recent_.push_front(address);
    it = buckets_.emplace(address, TBucket{burst_, now, recent_.begin()}).first;
  } else {
    recent_.splice(recent_.begin(), recent_, it->second.recent);
  }
  TBucket& bucket = it->second;
  const double elapsed = std::chrono::duration<double>(now - bucket.at).count();
  // An elapsed time below zero (now earlier than the bucket's last call) adds nothing, and the
  // tokens never exceed burst.
  bucket.tokens = std::min(burst_, bucket.tokens + std::max(0.0, elapsed) * perSecond_);
  bucket.at = now;
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return 0;
  }
  // Example: perSecond 0.5 with 0.2 tokens left gives (1 - 0.2) / 0.5 = 1.6, and ceil makes that 2
  // seconds.
  return std::max(1, static_cast<int>(std::ceil((1.0 - bucket.tokens) / perSecond_)));
}

size_t TRateLimiter::Tracked() const {
  std::scoped_lock lock(mutex_);
  return buckets_.size();
}

}  // namespace tarnix::service
