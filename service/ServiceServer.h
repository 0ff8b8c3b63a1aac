#pragma once
// TServiceServer: tarnix-service's HTTP side. It maps a request path to a
// page below the base path (default "/tarnix/"; the web pages below "/app" +
// base), hands it to TServiceLogic, and logs one line per request to standard
// error (see RequestLog.h). Besides the pages:
// - "/healthz": 200 when the store answers, 503 otherwise;
// - every query from one address passes a token bucket (429 with Retry-After
//   when it is empty);
// - "/metrics" (Prometheus text) only on the metrics address, when one is set.
// The connections themselves are THttpFront's (slow clients, caps, TLS).
//
// Threads: Listen blocks on the calling thread; Stop is async-signal-safe.
#include <memory>
#include <string>

#include "netservices/connection/ServiceProtocol.h"
#include "service/HttpFront.h"
#include "service/RateLimiter.h"
#include "service/RequestLog.h"
#include "service/ServiceLogic.h"
#include "service/ServiceMetrics.h"

namespace tarnix::service {

inline constexpr int kDefaultServicePort = service_protocol::kDefaultServicePort;
inline constexpr const char* kDefaultBasePath = "/tarnix/";

struct TServerOptions {
  std::string host = "0.0.0.0";
  int port = kDefaultServicePort;  // 0: the system chooses
  std::string base = kDefaultBasePath;
  bool logRequests = true;
  ELogFormat logFormat = ELogFormat::kText;
  std::string metricsHost;  // empty: no metrics listener
  int metricsPort = 0;
  double ratePerSecond = 20;  // per address; 0: no limit
  double rateBurst = 60;
  size_t rateAddresses = 100000;
  std::string certFile;  // both set: HTTPS
  std::string keyFile;
  TFrontOptions front;
};

class TServiceServer final : public IRequestHandler {
 public:
  TServiceServer(TServiceStore& store, TServiceLogic& logic, TServerOptions options);
  ~TServiceServer() override;
  TServiceServer(const TServiceServer&) = delete;
  TServiceServer& operator=(const TServiceServer&) = delete;

  // Binds (and loads the certificate); the port bound (the chosen one for
  // port 0), or -1 with a reason in error.
  int Bind(std::string& error);
  // The metrics port bound by Bind, 0 without one.
  int MetricsPort() const { return metricsPort_; }
  // Answers requests until stopped and drained; false with a reason in error.
  bool Listen(std::string& error);
  // Async-signal-safe: stop accepting, finish the requests that came.
  void Stop();

  std::optional<THttpResponse> Screen(const THttpRequest& request,
                                      const TRequestContext& context) override;
  THttpResponse Handle(const THttpRequest& request, const TRequestContext& context) override;
  void Replied(const THttpRequest* request, const TRequestContext& context,
               const THttpResponse& response) override;

 private:
  THttpResponse Health();
  std::string PageOf(const THttpRequest& request, const TRequestContext& context) const;

  TServiceStore& store_;
  TServiceLogic& logic_;
  const TServerOptions options_;
  const std::string base_;
  const std::string appBase_;
  TRateLimiter limiter_;
  TServiceMetrics metrics_;
  THttpFront front_;
  int metricsPort_ = 0;
};

// "/x/" for "x", "/x", "/x/"; "/" for "" and "/".
std::string NormalisedBase(const std::string& base);

}  // namespace tarnix::service
