#pragma once
// The network services as the layers above see them: the connection service
// client, the UPnP controller and the NAT-PMP/PCP mapper. The host takes the real ones through
// THostWorld (app/startup/Host.h). All calls come from the main thread.
#include <functional>
#include <optional>
#include <string>

#include "netservices/connection/ServiceProtocol.h"
#include "netservices/natpmp/TNatPmpClient.h"

namespace tarnix {

class TConnectionService;
class THCMember;

// The answer of the connection service to an account check.
struct TAccountCheckReply {
  bool ok = false;
  int statusCode = 0;  // of the service's reply
  int httpStatus = 0;  // of that reply; 0 when none came
  std::string error;   // why no reply came
};

// Client of the HTTP connection service.
class IConnectionService {
 public:
  virtual ~IConnectionService() = default;
  // true when the service accepted the login.
  virtual bool Login(const std::string& name, const std::string& pass, bool hashPassword,
                     int port) = 0;
  // Marks the client logged in without any request (names that begin with "#").
  virtual void MarkLoggedIn() = 0;
  virtual void GetMemberAddresses() = 0;
  virtual void Logout() = 0;
  // Checks an account with a request of its own, leaving the running login
  // as it is; the reply as a login's (loggedIn: the account exists with this
  // password). A stand-in answers that the account is fine.
  virtual TAccountCheckReply CheckAccount(const std::string& /*name*/,
                                          const std::string& /*pass*/) {
    return {true, 200, 200, {}};
  }
  // What the system plugin's node services ask of the client: the login
  // state, the own address as the service sees it ("" when unknown), and a
  // member's address looked up into the member (the service's result code,
  // -1 when there is no service).
  virtual bool Logined() const { return false; }
  virtual std::string MyAddress() { return {}; }
  virtual int GetMemberAddress(THCMember& /*member*/) { return -1; }
  // The reachability check, to run on a worker thread; empty when it cannot
  // be asked (not logged in, offline, no real client).
  virtual std::function<service_protocol::TReachReply()> ReachabilityQuery() { return {}; }
  // After a direct link to member failed: meets it at the service's relay
  // (main thread). A stand-in does nothing.
  virtual void JoinThroughRelay(THCMember& /*member*/) {}
  // The client itself, for the session queries of the messenger add-in; null
  // when this is no real client.
  virtual TConnectionService* Client() { return nullptr; }
};

// One UPnP controller, alive for one mapping operation.
class IUpnpController {
 public:
  virtual ~IUpnpController() = default;
  virtual bool DiscoverGateway() = 0;
  virtual bool AddPortMapping(int externalPort, int internalPort) = 0;
  virtual bool DeletePortMapping(int externalPort) = 0;
};

// The NAT-PMP/PCP mapping of the listening port, alive while it is mapped.
class INatPortMapper {
 public:
  virtual ~INatPortMapper() = default;
  // Maps port, or renews the mapping made before; nullopt when no gateway did.
  virtual std::optional<TNatPmpMapping> Map(int port) = 0;
  virtual bool Unmap() = 0;
};

}  // namespace tarnix
