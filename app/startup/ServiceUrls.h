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
// Where the service's web pages are, for a base URL such as
// "http://host:8008/tarnix/": home "http://host:8008/", pages
// "http://host:8008/app/tarnix/" (the login-state and description pages),
// base the base URL itself (the status image). All empty for a base that is
// not an http or https URL.
struct TServicePages {
  std::string home;
  std::string pages;
  std::string base;
};
TServicePages ServicePagesOf(const std::string& base);

// true for an http or https URL with a host that ends in "/": what
// setting/registation/serviceurl may hold.
bool IsServiceBaseUrl(const std::string& url);

// The base URL of the configuration (setting/registation/serviceurl): every
// address, the connection service's too, moves under it. Nothing for "".
void ApplyConfiguredServiceUrl(TServiceUrls& urls, std::string base);

}  // namespace tarnix
