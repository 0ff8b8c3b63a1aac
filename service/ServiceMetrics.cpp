/*
 * Keeps the counters behind TServiceMetrics and writes them out as Prometheus text. Record folds
 * each request's page, job and code into a small fixed vocabulary before using the triple as a map
 * key, so the number of series stays bounded whatever clients send, and it adds the latency to one
 * histogram bucket. Render takes the same mutex, turns the per-bucket counts into the cumulative
 * counts a histogram needs, and appends gauges from the front's stats and, when given, the store's
 * account counts.
 */
#include "service/ServiceMetrics.h"

#include <cstdio>
#include <set>

#include "netservices/connection/ServiceProtocol.h"
#include "service/ServiceLogic.h"

namespace tarnix::service {
namespace {

namespace sp = service_protocol;

// A served page, "healthz" or "metrics" maps to itself; any other page becomes "other", and an
// empty page, one that matched no base, becomes "none".
std::string KnownPage(const std::string& page) {
  static const std::set<std::string> kPages = {sp::kServicePage,
                                               sp::kNodePage,
                                               sp::kVersionFile,
                                               TServiceLogic::kInfoPage,
                                               TServiceLogic::kDescriptionPage,
                                               TServiceLogic::kStatusImagePage,
                                               "healthz",
                                               "metrics"};
  if (page.empty()) return "none";
  return kPages.count(page) ? page : "other";
}

// An empty job stays empty, so requests without a job share one label value; a job outside the
// list, such as job=relay, counts as "other".
std::string KnownJob(const std::string& job) {
  static const std::set<std::string> kJobs = {"login",      "logout",        "get", "get2",
                                              "getsession", "createsession", "reg", "unreg"};
  if (job.empty()) return "";
  return kJobs.count(job) ? job : "other";
}

std::string KnownCode(const std::string& code) {
  // Reply codes are digits, or a status image's "online"/"offline".
  if (code == "online" || code == "offline") return code;
  // Any three-digit string passes, e.g. "429" or "999"; "42" or "4a9" becomes "other".
  if (code.size() == 3 && code.find_first_not_of("0123456789") == std::string::npos) return code;
  return "other";
}

// Writes bucket bounds and the sum with up to ten significant digits, so 0.0025 prints as "0.0025"
// instead of std::to_string's "0.002500".
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

void TServiceMetrics::Record(const std::string& page, const std::string& job,
                             const std::string& code, double seconds) {
  std::scoped_lock lock(mutex_);
  ++requests_[{KnownPage(page), KnownJob(job), KnownCode(code)}];
  // Only the first bucket whose bound is at least seconds is incremented, e.g. 0.003 s passes over
  // 0.0005, 0.001 and 0.0025 and lands in buckets_[3] (0.005); a request slower than 2.5 s lands
  // in no bucket and shows only in count_ and sum_.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) {
      ++buckets_[i];
      break;
    }
  }
  ++count_;
  sum_ += seconds;
}

// Kept apart from requests_, since Replied skips the limiter's refusals there; Render prints it as
// the rate_limited reason.
void TServiceMetrics::RecordRateLimited() {
  std::scoped_lock lock(mutex_);
  ++rateLimited_;
}

std::string TServiceMetrics::Render(const TFrontStats& front,
                                    const std::optional<TAccountCounts>& accounts) const {
  std::scoped_lock lock(mutex_);
  std::string out;
  out +=
      "# HELP tarnix_service_requests_total Requests answered, by page, job and reply code.\n"
      "# TYPE tarnix_service_requests_total counter\n";
  // The map is ordered, so series come out sorted by page, then job, then code on every scrape.
  for (const auto& [key, value] : requests_) {
    const auto& [page, job, code] = key;
    out += "tarnix_service_requests_total{page=\"" + page + "\",job=\"" + job + "\",code=\"" +
           code + "\"} " + std::to_string(value) + "\n";
  }
  out +=
      "# HELP tarnix_service_request_duration_seconds Time from a whole request to its reply.\n"
      "# TYPE tarnix_service_request_duration_seconds histogram\n";
  // Each le line carries the running sum of buckets_ up to that bound, e.g. counts 2, 0, 3 in the
  // first three buckets render as 2, 2, 5.
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    cumulative += buckets_[i];
    out += "tarnix_service_request_duration_seconds_bucket{le=\"" + Number(kBuckets[i]) + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  // The +Inf bucket uses count_, so it also covers requests above the last bound.
  out += "tarnix_service_request_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(count_) +
         "\ntarnix_service_request_duration_seconds_sum " + Number(sum_) +
         "\ntarnix_service_request_duration_seconds_count " + std::to_string(count_) + "\n";
  // When the store did not answer, both account gauges are left out instead of being shown as
  // zero.
  if (accounts) {
    out +=
        "# HELP tarnix_service_accounts Accounts in the store.\n"
        "# TYPE tarnix_service_accounts gauge\n"
        "tarnix_service_accounts " +
        std::to_string(accounts->accounts) +
        "\n# HELP tarnix_service_members_logged_in Accounts logged in.\n"
        "# TYPE tarnix_service_members_logged_in gauge\n"
        "tarnix_service_members_logged_in " +
        std::to_string(accounts->loggedIn) + "\n";
  }
  out +=
      "# HELP tarnix_service_open_connections Client connections open now.\n"
      "# TYPE tarnix_service_open_connections gauge\n"
      "tarnix_service_open_connections " +
      std::to_string(front.open.load()) +
      "\n# HELP tarnix_service_refused_total Connections and requests refused, by reason.\n"
      "# TYPE tarnix_service_refused_total counter\n";
  // One line per refusal reason, indexed by the ERefusal value; the front's counters are atomics
  // read with load, not under mutex_.
  for (size_t i = 0; i < front.refused.size(); ++i) {
    out += std::string("tarnix_service_refused_total{reason=\"") +
           RefusalName(static_cast<ERefusal>(i)) + "\"} " +
           std::to_string(front.refused[i].load()) + "\n";
  }
  out += "tarnix_service_refused_total{reason=\"rate_limited\"} " + std::to_string(rateLimited_) +
         "\n";
  return out;
}

}  // namespace tarnix::service
