// tarnix-service: the connection service a group of friends runs for itself.
// Usage: tarnix-service [--config FILE] [--port N] [--db FILE] [--base PATH] [--host ADDR]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "service/ServiceOptions.h"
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
    "  --config FILE read options from FILE: one \"name = value\" a line, the names\n"
    "                above without \"--\" (port, db, base, host); \"#\" starts a\n"
    "                comment; options after it on the command line win\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "The chosen port is printed as \"listening: <port>\" on standard output.\n"
    "Each request is logged as one line on standard error.\n";

tarnix::service::TServiceServer* gServer = nullptr;

extern "C" void HandleStop(int) {
  // httplib's stop only flags and shuts the listening socket down.
  if (gServer != nullptr) gServer->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  tarnix::service::TServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "tarnix-service " << TARNIX_SERVICE_VERSION << '\n';
      return 0;
    }
    std::optional<std::string> error;
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
      error = "unknown or incomplete option \"" + arg + "\"";
    } else if (arg == "--config") {
      error = tarnix::service::ApplyOptionsFile(options, argv[++i]);
    } else {
      error = tarnix::service::ApplyOption(options, arg.substr(2), argv[++i]);
    }
    if (error) {
      std::cerr << "tarnix-service: " << *error << "\n\n" << kUsage;
      return 2;
    }
  }
  try {
    tarnix::service::TServiceStore store(options.db);
    tarnix::service::TServiceLogic logic(store, TARNIX_SERVICE_VERSION);
    tarnix::service::TServiceServer server(logic, options.server);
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
