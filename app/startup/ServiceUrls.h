#pragma once
// The addresses of the connection service, the version file and the node
// registry, and the HTTP agent text. The command line may move the base to a
// developer test server ("/local") or to the local host ("/offline"); the
// connection service address keeps its default either way.
#include <string>

#include "netservices/connection/ServiceProtocol.h"

namespace tarnix {

inline constexpr const char* kServiceHost = "tarnix.example.org";
// A tarnix-service on this machine, on its default port.
inline const std::string kDeveloperTestServer =
    "127.0.0.1:" + std::to_string(service_protocol::kDefaultServicePort);

struct TServiceUrls {
  std::string base;
  std::string versionFile;
  std::string connectionService;
  std::string node;
  std::string agent;
};

// The defaults: base "http://" + service host + "/tarnix/", agent "tarnix/".
TServiceUrls DefaultServiceUrls();
// Moves base, version file and node address to newBase.
void RebaseServiceUrls(TServiceUrls& urls, const std::string& newBase);
// The base URL of the configuration (setting/registation/serviceurl): every
// address, the connection service's too, moves under it. Nothing for "".
void ApplyConfiguredServiceUrl(TServiceUrls& urls, std::string base);

}  // namespace tarnix
