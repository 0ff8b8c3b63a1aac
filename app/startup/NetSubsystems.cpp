#include "app/startup/NetSubsystems.h"

#include <memory>
#include <stdexcept>

#include "app/startup/CoreSubsystems.h"
#include "app/startup/ProgramContext.h"
#include "netservices/connection/TConnectionService.h"
#include "netservices/http/HttpGet.h"
#include "netservices/upnp/TUPnPController.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// The client is made at its first use: by then the command line has set the
// run modes and the service addresses.
class TProgramConnectionService final : public IConnectionService {
 public:
  explicit TProgramConnectionService(TProgramContext& ctx) : ctx_(ctx) {}

  bool Login(const std::string& name, const std::string& pass, bool hashPassword,
             int port) override {
    return Client().Login(name, pass, hashPassword, port);
  }
  void MarkLoggedIn() override { Client().MarkLoggedIn(); }
  // A failed look-up is logged; start-up goes on and the members wait for an address.
  void GetMemberAddresses() override {
    try {
      Client().RefreshAllAddresses();
    } catch (const std::exception& e) {
      WriteLog(std::string("Referring to all user addresses failed: ") + e.what());
    }
  }
  void Logout() override {
    if (client_) client_->Logout();
  }

  TConnectionService& Client() {
    if (!client_) {
      THCMemberList* members = CoreMembers(ctx_);
      if (members == nullptr) throw std::runtime_error("The member list does not exist.");
      TConnectionServiceSettings settings;
      settings.serviceUrl = ctx_.urls.connectionService;
      settings.agent = ctx_.urls.agent;
      settings.offline = ctx_.modes.offlineMode;
      settings.developerTest = ctx_.modes.localMode;
      settings.listeningPort = [&ctx = ctx_] {
        return ctx.config.GetSetting().GetServer().GetPort();
      };
      client_ = std::make_unique<TConnectionService>(*members, std::move(settings));
    }
    return *client_;
  }
  TConnectionService* Existing() const { return client_.get(); }

 private:
  TProgramContext& ctx_;
  std::unique_ptr<TConnectionService> client_;  // logs out when destroyed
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

}  // namespace

TConnectionService* NetConnectionService(TProgramContext& ctx) {
  auto* service = dynamic_cast<TProgramConnectionService*>(ctx.connectionService.get());
  if (service == nullptr) return nullptr;
  try {
    return &service->Client();
  } catch (...) {
    return nullptr;
  }
}

TSubsystemFactories WithNetServices(TSubsystemFactories factories) {
  factories.httpGet = [](const std::string& url, const std::string& agent) {
    return HttpGet(url, agent);
  };
  factories.connectionService = [](TProgramContext& ctx) -> std::unique_ptr<IConnectionService> {
    return std::make_unique<TProgramConnectionService>(ctx);
  };
  factories.upnpController = [](TProgramContext&) -> std::unique_ptr<IUpnpController> {
    return std::make_unique<TProgramUpnpController>();
  };
  return factories;
}

}  // namespace tarnix
