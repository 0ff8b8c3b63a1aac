#pragma once
// TServiceServer: tarnix-service's HTTP side. It maps a request path to a
// page below the base path (default "/tarnix/"; the web pages below "/app" +
// base), hands it to TServiceLogic, and logs one line per request to standard
// error: time, caller, path, reply code.
//
// Threads: Listen blocks on the calling thread and answers on the HTTP
// library's worker threads; Stop may be called from any thread.
#include <memory>
#include <mutex>
#include <string>

#include "netservices/connection/ServiceProtocol.h"
#include "service/ServiceLogic.h"

namespace httplib {
class Server;
}

namespace tarnix::service {

inline constexpr int kDefaultServicePort = service_protocol::kDefaultServicePort;
inline constexpr const char* kDefaultBasePath = "/tarnix/";

struct TServerOptions {
  std::string host = "0.0.0.0";
  int port = kDefaultServicePort;  // 0: the system chooses
  std::string base = kDefaultBasePath;
  bool logRequests = true;
};

class TServiceServer {
 public:
  TServiceServer(TServiceLogic& logic, TServerOptions options);
  ~TServiceServer();
  TServiceServer(const TServiceServer&) = delete;
  TServiceServer& operator=(const TServiceServer&) = delete;

  // Binds; the port bound (the chosen one for port 0), or -1 with a reason in error.
  int Bind(std::string& error);
  // Answers requests until Stop.
  void Listen();
  void Stop();

 private:
  TServiceLogic& logic_;
  const TServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::mutex logMutex_;  // one log line at a time on standard error
};

// "/x/" for "x", "/x", "/x/"; "/" for "" and "/".
std::string NormalisedBase(const std::string& base);

}  // namespace tarnix::service
