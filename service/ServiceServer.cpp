/*
 * Sits between the HTTP front and TServiceLogic: it binds the main listener, with TLS when a
 * certificate or key is given, and an optional metrics listener, screens each request by method
 * and per-client rate, and routes paths to the health check, the metrics page or the logic. Paths
 * are matched against the normalised base and its "/app" twin to form the page name that both the
 * logic and the metrics use. After each reply, Replied records metrics and, when enabled, writes
 * one log line.
 */
#include "service/ServiceServer.h"

#include <cstdio>

#include "service/TlsServerContext.h"

namespace tarnix::service {
namespace {

constexpr const char* kHealthPath = "/healthz";
constexpr const char* kMetricsPath = "/metrics";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

THttpResponse Plain(int status, std::string body) {
  THttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// Returns the first "job" in the request's own order, matching Handle's emplace, which keeps the
// first of each key; null when there is none.
const std::string* FirstValue(const THttpRequest& request, const char* key) {
  for (const auto& [name, value] : request.params) {
    if (name == key) return &value;
  }
  return nullptr;
}

}  // namespace

// Gives the base exactly one leading and one trailing slash: "tarnix" and "/tarnix" both become
// "/tarnix/", and an empty base becomes "/".
std::string NormalisedBase(const std::string& base) {
  std::string out = base;
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  if (out.back() != '/') out += '/';
  return out;
}

TServiceServer::TServiceServer(TServiceStore& store, TServiceLogic& logic, TServerOptions options)
    : store_(store),
      logic_(logic),
      options_(std::move(options)),
      base_(NormalisedBase(options_.base)),
      appBase_("/app" + base_),
      limiter_(options_.ratePerSecond, options_.rateBurst, options_.rateAddresses),
      front_(*this, options_.front) {}

TServiceServer::~TServiceServer() = default;

int TServiceServer::Bind(std::string& error) {
  TListenerConfig main;
  main.host = options_.host;
  main.port = options_.port;
  // Either file alone turns TLS on; when the context cannot be made, -1 comes back before any
  // listener is bound.
  if (!options_.certFile.empty() || !options_.keyFile.empty()) {
    main.tls = MakeTlsServerContext(options_.certFile, options_.keyFile, error);
    if (!main.tls) return -1;
  }
  const int port = front_.Bind(main, error);
  if (port < 0) return -1;
  // The metrics listener is bound after the main one, so if it fails, -1 comes back while the main
  // listener is already bound.
  if (!options_.metricsHost.empty()) {
    TListenerConfig metrics;
    metrics.host = options_.metricsHost;
    metrics.port = options_.metricsPort;
    metrics.metrics = true;
    metricsPort_ = front_.Bind(metrics, error);
    if (metricsPort_ < 0) return -1;
  }
  return port;
}

bool TServiceServer::Listen(std::string& error) {
  return front_.Run(error);
}

void TServiceServer::Stop() {
  front_.Drain();
}

std::optional<THttpResponse> TServiceServer::Screen(const THttpRequest& request,
                                                    const TRequestContext& context) {
  // Every listener, metrics included, refuses methods other than GET and HEAD with 405 and an
  // Allow header.
  if (request.method != "GET" && request.method != "HEAD") {
    THttpResponse response = Plain(405, "405\r\n");
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
  }
  // Metrics scrapes skip the rate limiter, so they never use up a client's allowance.
  if (context.metricsListener) return std::nullopt;
  const int wait = limiter_.Take(context.clientKey, context.received);
  // Take returns the seconds to wait, 0 meaning the request passes; a nonzero wait becomes the
  // Retry-After value.
  if (wait == 0) return std::nullopt;
  metrics_.RecordRateLimited();
  // This 429 carries no reply code, which is how Replied tells it apart from a login refused after
  // failures.
  THttpResponse response = Plain(429, "429\r\n");
  response.headers.emplace_back("Retry-After", std::to_string(wait));
  return response;
}

THttpResponse TServiceServer::Health() {
  return store_.Ping() ? Plain(200, "ok\r\n") : Plain(503, "store not answering\r\n");
}

THttpResponse TServiceServer::Handle(const THttpRequest& request, const TRequestContext& context) {
  // Tested first, so /healthz answers on both listeners.
  if (request.path == kHealthPath) return Health();
  if (context.metricsListener) {
    // On the metrics listener, every path but /healthz and /metrics gets 404.
    if (request.path != kMetricsPath) return Plain(404, "404\r\n");
    std::optional<TAccountCounts> counts;
    try {
      const auto [accounts, loggedIn] = store_.CountAccounts();
      counts = TAccountCounts{accounts, loggedIn};
    } catch (const EStoreError&) {
      // The gauges are left out; the scrape still shows the rest.
    }
    THttpResponse response = Plain(200, metrics_.Render(front_.Stats(), counts));
    response.contentType = "text/plain; version=0.0.4; charset=utf-8";
    return response;
  }
  TRequest query;
  query.page = PageOf(request, context);
  // emplace keeps the first value of a repeated key, e.g. ?job=a&job=b gives job=a.
  for (const auto& [key, value] : request.params) query.params.emplace(key, value);
  query.remoteAddr = context.remoteAddr;
  query.clientKey = context.clientKey;
  // A path outside both bases gets 404 with code "404" set here, so the log and metrics show it
  // like a logic reply, and the logic is never called.
  if (query.page.empty()) {
    THttpResponse response = Plain(404, "404\r\n");
    response.code = "404";
    return response;
  }
  TResponse answer = logic_.Serve(query);
  THttpResponse response;
  response.status = answer.status;
  response.contentType = std::move(answer.contentType);
  response.body = std::move(answer.body);
  response.code = std::move(answer.code);
  response.headers = std::move(answer.headers);
  return response;
}

// The "/app" prefix is tested before base_: with base "/", every path starts with base_ "/", so
// "/app/x" must match appBase_ "/app/" first to become "app/x"; on the metrics listener the page
// is the path without its slash, e.g. "metrics".
std::string TServiceServer::PageOf(const THttpRequest& request,
                                   const TRequestContext& context) const {
  if (context.metricsListener) return StartsWith(request.path, "/") ? request.path.substr(1) : "";
  if (request.path == kHealthPath) return "healthz";
  if (StartsWith(request.path, appBase_)) return "app/" + request.path.substr(appBase_.size());
  if (StartsWith(request.path, base_)) return request.path.substr(base_.size());
  return "";
}

void TServiceServer::Replied(const THttpRequest* request, const TRequestContext& context,
                             const THttpResponse& response) {
  // The logic's code is preferred; without one the status is used, e.g. Screen's 405 logs as
  // "405".
  const std::string code = response.code.empty() ? std::to_string(response.status) : response.code;
  const std::string* job = request != nullptr ? FirstValue(*request, "job") : nullptr;
  // Measured on the steady clock from context.received, so it covers the whole request up to this
  // reply.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - context.received).count();
  // The rate limiter's refusals are counted apart; a login refused after
  // failures (429 with a code of its own) is a request like the others.
  const bool rateLimited = response.status == 429 && response.code.empty();
  // With a null request, nothing is recorded in metrics and the log line's path is "-".
  if (request != nullptr && !rateLimited) {
    metrics_.Record(PageOf(*request, context), job != nullptr ? *job : "", code, seconds);
  }
  // Metrics are recorded above even when request logging is off.
  if (!options_.logRequests) return;
  TLogEntry entry;
  entry.time = LogTimeNow();
  entry.addr = context.remoteAddr;
  entry.path = request != nullptr ? request->path : "-";
  if (job != nullptr) entry.job = *job;
  entry.code = code;
  entry.status = response.status;
  entry.ms = seconds * 1000.0;
  // One write per line: lines of different workers never mix.
  const std::string line = FormatLogLine(options_.logFormat, entry);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tarnix::service
