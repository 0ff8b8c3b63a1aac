/*
 * Supplies the real network services of the host's outside world, each wrapped in the host's
 * interface. These are the curl HTTP fetch, a lazily made connection service client, a UPnP
 * controller and a NAT-PMP/PCP mapper. The connection service wrapper reads the run modes, service
 * addresses and configuration from the host each time it makes a client. It needs the host's
 * member list, since Members throws without it. Login and the address look-ups make the client on
 * first use. Logout, Logined, ReachabilityQuery and JoinThroughRelay only use a client already
 * made.
 */
#include "app/startup/NetSubsystems.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "core/members/Member.h"
#include "netservices/connection/TConnectionService.h"
#include "netservices/http/HttpGet.h"
#include "netservices/natpmp/TNatPmpClient.h"
#include "netservices/upnp/TUPnPController.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// The client is made at its first use: by then the command line has set the
// run modes and the service addresses.
class TProgramConnectionService final : public IConnectionService {
 public:
  explicit TProgramConnectionService(THost& host) : host_(host) {}

  bool Login(const std::string& name, const std::string& pass, bool hashPassword,
             int port) override {
    return Make().Login(name, pass, hashPassword, port);
  }
  void MarkLoggedIn() override { Make().MarkLoggedIn(); }
  // A failed look-up is logged; start-up goes on and the members wait for an address.
  void GetMemberAddresses() override {
    // Make sits inside the try, so a missing member list is logged here like a failed look-up.
    try {
      Make().RefreshAllAddresses();
    } catch (const std::exception& e) {
      WriteLog(std::string("Referring to all user addresses failed: ") + e.what());
    }
  }
  void Logout() override {
    if (client_) client_->Logout();
  }
  // A client of its own asks, so the running login never changes.
  TAccountCheckReply CheckAccount(const std::string& name, const std::string& pass) override {
    TAccountCheckReply reply;
    // The checker is made from the same settings but is separate from client_, so it does not
    // touch the running login. A status of 200 counts as success.
    try {
      TConnectionService checker(Members(), Settings());
      reply.statusCode = checker.CheckAccount(name, pass);
      reply.ok = reply.statusCode == 200;
      reply.httpStatus = checker.LastRequest().httpStatus;
      reply.error = checker.LastRequest().error;
    } catch (const std::exception& e) {
      // Any exception, including a missing member list, becomes status 300 with the exception's
      // text.
      reply.statusCode = 300;
      reply.error = e.what();
    }
    return reply;
  }
  bool Logined() const override { return client_ && client_->Logined(); }
  std::string MyAddress() override {
    std::string addr;
    int port = 0;
    // A non-200 status and any exception both give an empty address; the port read alongside is
    // discarded.
    try {
      if (Make().GetMyAddress(addr, port) == 200) return addr;
    } catch (...) {
    }
    return {};
  }
  int GetMemberAddress(THCMember& member) override { return Make().GetMemberAddress(member); }
  std::function<service_protocol::TReachReply()> ReachabilityQuery() override {
    return client_ ? client_->ReachabilityQuery() : nullptr;
  }
  void JoinThroughRelay(THCMember& member) override {
    // Only a logged-in client asks the relay, and only for a named member that is not already
    // connected. An empty meeting leaves the member as it is.
    if (!client_ || !client_->Logined() || member.Anonymous() || member.Connected()) return;
    try {
      const std::optional<TConnectionService::TRelayMeeting> meeting =
          client_->AskRelay(member.Name());
      if (meeting) member.ConnectViaRelay(meeting->host, meeting->port, meeting->hello);
    } catch (const std::exception& e) {
      WriteLog("Joining " + member.Name() + " through the relay failed: " + e.what());
    }
  }
  TConnectionService* Client() override {
    try {
      // Null when the client cannot be made, for example while the member list does not exist.
      return &Make();
    } catch (...) {
      return nullptr;
    }
  }

 private:
  THCMemberList& Members() {
    if (!host_.members) throw std::runtime_error("The member list does not exist.");
    return *host_.members;
  }
  TConnectionServiceSettings Settings() const {
    // Read afresh for each client made, so a changed configuration or run mode applies from the
    // next client on.
    TConnectionServiceSettings settings;
    settings.serviceUrl = host_.urls.connectionService;
    settings.agent = host_.urls.agent;
    settings.pinnedPublicKey = host_.config.GetSetting().GetRegistation().GetServicepin();
    settings.offline = host_.modes.offlineMode;
    settings.developerTest = host_.modes.localMode;
    // The port is read from the configuration at each call, not once, so the client follows later
    // changes. The lambda holds the host by reference.
    settings.listeningPort = [&host = host_] {
      return host.config.GetSetting().GetServer().GetPort();
    };
    return settings;
  }
  TConnectionService& Make() {
    // The first-run login dialog may move the service before anyone logs in.
    if (client_ && !client_->Logined() && clientUrl_ != host_.urls.connectionService)
      client_.reset();
    // Example: if the login dialog moved urls.connectionService from A to B before login, the
    // client asking A was dropped above and a new one asking B is made here. Once logged in, a
    // moved address keeps the old client.
    if (!client_) {
      client_ = std::make_unique<TConnectionService>(Members(), Settings());
      clientUrl_ = host_.urls.connectionService;
    }
    return *client_;
  }

  THost& host_;
  std::unique_ptr<TConnectionService> client_;  // logs out when destroyed
  std::string clientUrl_;                       // the address client_ asks
};

class TProgramUpnpController final : public IUpnpController {
 public:
  bool DiscoverGateway() override { return controller_.Discover(); }
  bool AddPortMapping(int externalPort, int internalPort) override {
    return controller_.AddPortMapping(externalPort, internalPort, 0);
  }
  bool DeletePortMapping(int externalPort) override {
    return controller_.DeletePortMapping(externalPort, 0);
  }

 private:
  TUPnPController controller_;
};

class TProgramNatPortMapper final : public INatPortMapper {
 public:
  std::optional<TNatPmpMapping> Map(int port) override { return client_.Map(port); }
  bool Unmap() override { return client_.Unmap(); }

 private:
  TNatPmpClient client_;
};

}  // namespace

// Fills http, connectionService, upnp and natPmp. The HTTP fetch is one shared object; each of the
// other three is a factory that makes a fresh object at every call.
void PlugNetServices(THostWorld& world) {
  world.http = std::make_shared<TCurlHttpFetch>();
  world.connectionService = [](THost& host) -> std::unique_ptr<IConnectionService> {
    return std::make_unique<TProgramConnectionService>(host);
  };
  world.upnp = []() -> std::unique_ptr<IUpnpController> {
    return std::make_unique<TProgramUpnpController>();
  };
  world.natPmp = []() -> std::unique_ptr<INatPortMapper> {
    return std::make_unique<TProgramNatPortMapper>();
  };
}

}  // namespace tarnix
