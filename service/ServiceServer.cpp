#include "service/ServiceServer.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarnix::service {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

}  // namespace

std::string NormalisedBase(const std::string& base) {
  std::string out = base;
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  if (out.back() != '/') out += '/';
  return out;
}

TServiceServer::TServiceServer(TServiceLogic& logic, TServerOptions options)
    : logic_(logic), options_(std::move(options)), http_(std::make_unique<httplib::Server>()) {
  const std::string base = NormalisedBase(options_.base);
  const std::string appBase = "/app" + base;
  // Requests are small: a query string and no body.
  http_->set_payload_max_length(64 * 1024);
  http_->set_read_timeout(10, 0);
  http_->set_write_timeout(10, 0);
  http_->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this each reply waits
  // for the peer's delayed acknowledgement.
  http_->set_tcp_nodelay(true);
  http_->Get(".*", [this, base, appBase](const httplib::Request& req, httplib::Response& res) {
    TRequest request;
    if (StartsWith(req.path, appBase)) {
      request.page = "app/" + req.path.substr(appBase.size());
    } else if (StartsWith(req.path, base)) {
      request.page = req.path.substr(base.size());
    }
    for (const auto& [key, value] : req.params) request.params.emplace(key, value);
    request.remoteAddr = req.remote_addr;
    TResponse response = request.page.empty()
                             ? TResponse{404, "text/plain; charset=utf-8", "404\r\n", "404"}
                             : logic_.Serve(request);
    res.status = response.status;
    res.set_header("Cache-Control", "no-cache");
    res.set_content(response.body, response.contentType.c_str());
    if (options_.logRequests) {
      const std::string line =
          Now() + " " + req.remote_addr + " " + req.path + " " +
          (req.params.count("job") ? "job=" + req.get_param_value("job") + " " : "") +
          response.code + "\n";
      std::scoped_lock lock(logMutex_);
      std::fputs(line.c_str(), stderr);
    }
  });
}

TServiceServer::~TServiceServer() {
  Stop();
}

int TServiceServer::Bind(std::string& error) {
  int port = options_.port;
  if (port == 0) {
    port = http_->bind_to_any_port(options_.host.c_str());
  } else if (!http_->bind_to_port(options_.host.c_str(), port)) {
    port = -1;
  }
  if (port < 0) error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
  return port;
}

void TServiceServer::Listen() {
  http_->listen_after_bind();
}

void TServiceServer::Stop() {
  if (http_) http_->stop();
}

}  // namespace tarnix::service
