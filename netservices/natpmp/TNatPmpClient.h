#pragma once
// TNatPmpClient: maps the listening TCP port on the default gateway with PCP
// (RFC 6887), or with NAT-PMP (RFC 6886) when the gateway refuses PCP's
// version. It is the fallback when UPnP finds no gateway or cannot map.
//
// Requests go to the gateway's port 5351 from a connected UDP socket, so only
// the gateway's datagrams arrive; each is sent again after firstWait, then
// after twice that, tries times in all (RFC 6886's schedule, cut short: a
// gateway that has not answered in a few seconds is taken to have no server).
// A gateway that never answers PCP is not asked with NAT-PMP, which would
// only wait as long again. Answers that do not match the request are skipped.
//
// Map asks for the external port equal to the internal one and keeps what the
// gateway granted; called again it renews the same mapping (same PCP nonce),
// which the owner does at half the granted lifetime. Unmap removes it.
//
// Lifetime and threads: one object per mapping; every call blocks the
// calling thread (the main thread) for at most tries waits.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "netservices/natpmp/PortMapMessages.h"

namespace tarnix {

struct TNatPmpSettings {
  // The gateway's address; empty: the default route's gateway.
  std::string gateway;
  int port = natpmp::kServerPort;
  std::chrono::milliseconds firstWait{250};
  int tries = 4;
  std::chrono::seconds lifetime{7200};
  // false: NAT-PMP only (for a gateway known to mishandle PCP).
  bool pcp = true;
  // Where the default route is read from.
  std::string routeTable = "/proc/net/route";
};

struct TNatPmpMapping {
  std::string protocol;  // "PCP" or "NAT-PMP"
  std::string gateway;
  std::string externalAddress;  // dotted; empty when the gateway did not say
  int internalPort = 0;
  int externalPort = 0;
  std::chrono::seconds lifetime{0};
};

class TNatPmpClient {
 public:
  explicit TNatPmpClient(TNatPmpSettings settings = {});

  // Maps (or renews) internalPort; nullopt when no gateway mapped it, with
  // the reason in LastError and the log.
  std::optional<TNatPmpMapping> Map(int internalPort);
  // Removes the mapping Map made; false when the gateway did not confirm.
  bool Unmap();

  const std::optional<TNatPmpMapping>& Mapping() const { return mapping_; }
  const std::string& LastError() const { return lastError_; }

 private:
  std::optional<TNatPmpMapping> MapWithPcp(const std::string& gateway, int internalPort,
                                           int suggestedPort, std::uint32_t lifetime,
                                           bool& tryNatPmp);
  std::optional<TNatPmpMapping> MapWithNatPmp(const std::string& gateway, int internalPort,
                                              int suggestedPort, std::uint32_t lifetime);
  std::string Gateway();
  void Fail(std::string why);

  const TNatPmpSettings settings_;
  natpmp::TNonce nonce_{};
  std::optional<TNatPmpMapping> mapping_;
  std::string lastError_;
};

// The gateway of the default route in routeTable (a /proc/net/route file), or "".
std::string DefaultGateway(const std::string& routeTable = "/proc/net/route");

}  // namespace tarnix
