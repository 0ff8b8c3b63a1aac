// tarnix-service: the connection service a group of friends runs for itself.
// Usage: tarnix-service [--port N] [--db FILE] [--base PATH] [--host ADDR]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "service/ServiceServer.h"
#include "service/ServiceStore.h"

namespace {

constexpr const char* kUsage =
    "Usage: tarnix-service [options]\n"
    "Serves the connection service of Tarnix: serv.php, node.php, verup.txt and\n"
    "the login-state pages, below one base path.\n"
    "\n"
    "  --port N      port to listen on (default 8008; 0 lets the system choose)\n"
    "  --db FILE     database file, created on first start, readable by its owner\n"
    "                only (default: tarnix-service.db in the current folder)\n"
    "  --base PATH   path prefix of the service (default /tarnix/)\n"
    "  --host ADDR   address to listen on (default 0.0.0.0, every interface)\n"
    "  --help        show this text\n"
    "\n"
    "The chosen port is printed as \"listening: <port>\" on standard output.\n"
    "Each request is logged as one line on standard error.\n";

tarnix::service::TServiceServer* gServer = nullptr;

extern "C" void HandleStop(int) {
  // httplib's stop only flags and shuts the listening socket down.
  if (gServer != nullptr) gServer->Stop();
}

bool ParsePort(const std::string& text, int& port) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tarnix::service::TServerOptions options;
  std::string db = "tarnix-service.db";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--port" && hasValue) {
      if (!ParsePort(argv[++i], options.port)) {
        std::cerr << "tarnix-service: --port needs a number from 0 to 65535, not \"" << argv[i]
                  << "\"\n";
        return 2;
      }
    } else if (arg == "--db" && hasValue) {
      db = argv[++i];
    } else if (arg == "--base" && hasValue) {
      options.base = argv[++i];
    } else if (arg == "--host" && hasValue) {
      options.host = argv[++i];
    } else {
      std::cerr << "tarnix-service: unknown or incomplete option \"" << arg << "\"\n" << kUsage;
      return 2;
    }
  }
  try {
    tarnix::service::TServiceStore store(db);
    tarnix::service::TServiceLogic logic(store, TARNIX_SERVICE_VERSION);
    tarnix::service::TServiceServer server(logic, options);
    std::string error;
    const int port = server.Bind(error);
    if (port < 0) {
      std::cerr << "tarnix-service: " << error << "\n";
      return 1;
    }
    gServer = &server;
    std::signal(SIGINT, HandleStop);
    std::signal(SIGTERM, HandleStop);
    std::cout << "listening: " << port << std::endl;
    server.Listen();
    gServer = nullptr;
  } catch (const std::exception& e) {
    std::cerr << "tarnix-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
