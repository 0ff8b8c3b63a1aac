#pragma once
// THttpFront: tarnix-service's own small HTTP/1.1 server. One event thread
// accepts and reads every connection without blocking (epoll) and hands only
// whole requests to a bounded pool of worker threads, so a client that sends
// slowly or not at all costs a socket and a buffer, never a worker:
// - a request must arrive whole within requestTimeout of its first byte (for
//   TLS, of the first handshake byte), an idle connection is closed after
//   idleTimeout, a reply must be taken within writeTimeout;
// - each address (an IPv6 /64 counts as one) holds at most maxPerAddress
//   connections (more are closed at once); at maxConnections the oldest idle or incomplete
//   connection is dropped for the new one (the new one is refused when every connection is busy
//   with a request);
// - a head longer than maxHeadBytes is answered 431, a malformed one 400, a
//   request the full worker queue cannot take 503, each closing the connection.
// Replies leave through the event thread too, so a client that does not read
// ties up no worker either.
//
// A listener may speak TLS (an OpenSSL server context) and may be the metrics
// listener (requests there are marked so). Drain (safe from a signal handler)
// stops accepting, closes idle connections, lets the requests that arrived
// finish within drainTimeout, and then makes Run return.
//
// Threads: Bind and Run on one thread; Drain from anywhere; the handler's
// Handle on the workers, its Screen and Replied on the event thread (Replied
// also on the workers).
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/HttpRequestHead.h"

namespace tarnix::service {

struct THttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the usual ones
  std::string code;  // what the request log shows; the status when empty
};

struct TRequestContext {
  std::string remoteAddr;
  std::string clientKey;  // what per-address limits count by: the IPv4 address, an IPv6 /64
  bool metricsListener = false;
  std::chrono::steady_clock::time_point received;  // when the request was whole
};

class IRequestHandler {
 public:
  virtual ~IRequestHandler() = default;
  // Event thread, before a worker is asked: a reply that ends the request
  // there (a refusal, cheap to decide), or nullopt.
  virtual std::optional<THttpResponse> Screen(const THttpRequest& request,
                                              const TRequestContext& context) = 0;
  // A worker thread: the reply.
  virtual THttpResponse Handle(const THttpRequest& request, const TRequestContext& context) = 0;
  // Every reply once decided, also the front's own (request is null for a
  // head that could not be read).
  virtual void Replied(const THttpRequest* request, const TRequestContext& context,
                       const THttpResponse& response) = 0;
};

struct TFrontOptions {
  std::chrono::milliseconds requestTimeout{5000};
  std::chrono::milliseconds idleTimeout{5000};
  std::chrono::milliseconds writeTimeout{10000};
  std::chrono::milliseconds drainTimeout{5000};
  size_t maxPerAddress = 16;
  size_t maxConnections = 1000;
  size_t maxHeadBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;
  size_t workers = 4;
  size_t maxQueued = 512;
};

struct TListenerConfig {
  std::string host = "0.0.0.0";
  int port = 0;  // 0: the system chooses
  bool metrics = false;
  std::shared_ptr<SSL_CTX> tls;  // null: plain HTTP
};

// Why a connection ended before its request was answered; counted for the metrics.
enum class ERefusal : size_t {
  kPerAddress,      // the address had its maximum of connections
  kFull,            // every connection busy at the total maximum
  kDroppedForNew,   // an idle or incomplete connection made room for a new one
  kRequestTimeout,  // the request did not arrive whole in time
  kWriteTimeout,    // the reply was not taken in time
  kTlsHandshake,    // the TLS handshake failed
  kBadRequest,
  kTooLarge,
  kBusy,  // the worker queue was full
  kCount
};
const char* RefusalName(ERefusal reason);

struct TFrontStats {
  std::atomic<long> open{0};
  std::array<std::atomic<long>, static_cast<size_t>(ERefusal::kCount)> refused{};
};

class THttpFront {
 public:
  THttpFront(IRequestHandler& handler, TFrontOptions options);
  ~THttpFront();
  THttpFront(const THttpFront&) = delete;
  THttpFront& operator=(const THttpFront&) = delete;

  // Binds a listener; the port bound, or -1 with a reason in error.
  int Bind(const TListenerConfig& listener, std::string& error);
  // Serves until drained; false with a reason when the event loop cannot be set up.
  bool Run(std::string& error);
  // Async-signal-safe: begin the graceful stop.
  void Drain();

  const TFrontStats& Stats() const { return stats_; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  TFrontStats stats_;
};

}  // namespace tarnix::service
