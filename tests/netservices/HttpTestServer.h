#pragma once
// A real HTTP server on 127.0.0.1 (the system chooses the port) for tests that
// need answers tarnix-service never gives: handlers are added before Start,
// the server stops when the object goes.
#include <httplib.h>

#include <string>
#include <thread>

namespace tarnix::test {

class THttpTestServer {
 public:
  httplib::Server& Http() { return http_; }
  // Binds and serves on a thread of its own; the port.
  int Start() {
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    return port_;
  }
  ~THttpTestServer() {
    http_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tarnix::test
