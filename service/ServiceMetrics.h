#pragma once
// TServiceMetrics: what tarnix-service counts, rendered in the Prometheus text
// format (version 0.0.4): requests by page, job and reply code, a latency
// histogram, accounts and members logged in, open connections, and refused
// connections and requests by reason. Label values come from fixed sets
// (unknown pages and jobs count as "other"), so a client cannot grow them.
//
// Threads: Record from any thread; Render from any thread.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "service/HttpFront.h"

namespace tarnix::service {

struct TAccountCounts {
  int64_t accounts = 0;
  int64_t loggedIn = 0;
};

class TServiceMetrics {
 public:
  static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                      0.05,   0.1,   0.25,   0.5,   1.0,  2.5};

  // page: the path below the base ("serv.php"), "healthz", or "" for none.
  void Record(const std::string& page, const std::string& job, const std::string& code,
              double seconds);
  void RecordRateLimited();

  // accounts: nullopt when the store did not answer (the gauges are left out).
  std::string Render(const TFrontStats& front, const std::optional<TAccountCounts>& accounts) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::tuple<std::string, std::string, std::string>, uint64_t>
      requests_;                                     // guarded by mutex_
  std::array<uint64_t, kBuckets.size()> buckets_{};  // guarded by mutex_; not cumulative
  uint64_t count_ = 0;                               // guarded by mutex_
  double sum_ = 0;                                   // guarded by mutex_
  uint64_t rateLimited_ = 0;                         // guarded by mutex_
};

}  // namespace tarnix::service
