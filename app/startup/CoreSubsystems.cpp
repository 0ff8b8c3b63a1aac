/*
 * Supplies the member core to start-up as three subsystem factories, which must run in order: the
 * connection manager first, then the member list, then the server, because each later factory
 * finds the earlier parts by downcasting what the program context already holds and throws
 * `std::logic_error` if they are not the core's. The connection manager owns the shared core
 * context and the transfer manager. The member list and server take both by reference, and the
 * member list also drives a reconnect scheduler from a main-loop timer. `CoreManager`,
 * `CoreMembers` and `CoreServer` recover the concrete core objects, yielding null when the context
 * holds other implementations.
 */
#include "app/startup/CoreSubsystems.h"

#include <span>
#include <utility>

#include "config/hcConfig.h"
#include "app/startup/MessageBox.h"
#include "app/startup/ProgramContext.h"
#include "app/startup/Startup.h"
#include "core/CoreContext.h"
#include "core/manager/TranserManager.h"
#include "core/members/MemberList.h"
#include "core/members/NetworkChangeSources.h"
#include "core/members/PostAuthentication.h"
#include "core/members/ReconnectScheduler.h"
#include "core/server/Server.h"
#include "core/sync/SyncTimer.h"
#include "sdk/HCRecords.h"
#include "tarnix/Version.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// Owns the core's shared context, which outlives the member list and the
// server (both are freed before it, in Finalize).
class TCoreConnectionManager final : public IConnectionManager {
 public:
  // The context is filled before the manager is created from it; its sync timer and ports stay
  // unset until `ConnectPorts` runs in the member-list factory.
  explicit TCoreConnectionManager(TProgramContext& ctx) {
    context.config = ctx.config;
    context.services = ctx.services.get();
    context.events = ctx.events.get();
    context.programFolder = ctx.programFolder;
    context.finalizing = &ctx.finalizing;
    context.programVersion = kProgramVersion;
    manager = std::make_unique<THCTranserManager>(context);
  }

  // Handed by reference to the member list and the server, so all core parts share this one
  // context.
  THCCoreContext context;
  std::unique_ptr<THCTranserManager> manager;
};

// Logs in to the connection service again and renews the port mapping, as
// going online did: the service and the router learn the new address.
void RenewAfterNetworkChange(TProgramContext& ctx) {
  // Login is skipped for a name starting with '#': "#guest" is not logged in, while "alice" or an
  // empty name is when registration is enabled.
  const TXMLSettingType setting = ctx.config.GetSetting();
  const TXMLRegistationType registation = setting.GetRegistation();
  const std::string name = registation.GetName();
  if (ctx.connectionService && registation.GetEnabled() &&
      !(!name.empty() && name.front() == '#')) {
    ctx.connectionService->Login(name, registation.GetPass(), true, setting.GetServer().GetPort());
  }
  if (setting.GetServer().GetUpnp()) {
    WriteLog("Portmapping..");
    const bool mapped = SetPortMapping(ctx, true);
    // Once any mapping succeeded, `portMapped` stays true; a failed renewal does not clear it.
    ctx.portMapped = ctx.portMapped || mapped;
    WriteLog(mapped ? "Portmapping succeeded." : "Portmapping failed.");
  }
}

// Both callbacks capture `ctx` by reference, so the program context must outlive the scheduler;
// addresses are asked for only while registration is enabled.
TReconnectPorts ReconnectPortsOf(TProgramContext& ctx) {
  TReconnectPorts ports;
  ports.lookUpAddresses = [&ctx] {
    if (ctx.connectionService && ctx.config.GetSetting().GetRegistation().GetEnabled()) {
      ctx.connectionService->GetMemberAddresses();
    }
  };
  ports.networkChanged = [&ctx] { RenewAfterNetworkChange(ctx); };
  return ports;
}

class TCoreMemberList final : public IMemberList {
 public:
  // Members are built in declaration order, and `list` is declared before `reconnect`, so the
  // scheduler is built from a list that already exists.
  TCoreMemberList(TProgramContext& ctx, THCCoreContext& context, THCTranserManager& manager)
      : ctx_(ctx), list(context, manager), reconnect(list, ReconnectPortsOf(ctx)) {
    reconnect.AddSource(std::make_unique<TNetlinkWatcher>());
    reconnect.AddSource(std::make_unique<TSleepDetector>());
    // The timer's id is kept so the destructor can remove it.
    reconnectTimer_ = ctx.mainLoop.AddTimer([this] {
      // Not while starting or closing: the exit ends links on purpose.
      if (!ctx_.busy && !ctx_.finalizing) reconnect.Tick();
    });
  }
  // The destructor body runs before the members are destroyed, so the timer is gone before the
  // scheduler it ticks.
  ~TCoreMemberList() override { ctx_.mainLoop.RemoveTimer(reconnectTimer_); }

  int Count() const override { return list.Count(); }
  // An index with no member gives an empty name here and false from `HasLiveLink`.
  std::string Name(int index) const override {
    const THCMemberPtr member = list.Get(index);
    return member ? member->Name() : std::string();
  }
  bool HasLiveLink(int index) const override {
    const THCMemberPtr member = list.Get(index);
    return member && member->Connected();
  }
  void ConnectAll() override { list.ConnectAll(); }
  void Disconnect(int index) override {
    if (const THCMemberPtr member = list.Get(index)) member->Disconnect();
  }
  void SetEvents(const TMemberListEvents& events) override {
    // Each call replaces all three list callbacks; `events` is copied into each, and
    // authentication looks the member up again by user ID.
    list.OnMemberAuthenticated = [this, events](THCMemberList&, THCMember& member) {
      HandleMemberAuthenticated(ctx_, events, member.UserID());
    };
    list.OnMemberDisconnected = [events](THCMemberList&, THCMember& member) {
      if (events.onDisconnected) events.onDisconnected(member.UserID());
    };
    list.OnMemberNotify = [events](THCMemberList&, THCMember& member, int code) {
      if (events.onNotify) events.onNotify(member.UserID(), code);
    };
  }

 private:
  TProgramContext& ctx_;
  int reconnectTimer_ = 0;

 public:
  THCMemberList list;
  // Freed before the list it watches.
  TReconnectScheduler reconnect;
};

class TCoreServer final : public IServer {
 public:
  TCoreServer(THCCoreContext& context, THCMemberList& members, THCTranserManager& manager,
              TReconnectScheduler& reconnect)
      : server(context, members, manager), reconnect_(reconnect) {}
  // The last step of going online: from here on, drops are retried.
  void StartListening() override {
    server.StartListening();
    reconnect_.SetEnabled(true);
  }
  // Reconnecting is switched off before the server stops, the reverse of the start order.
  void StopListening() override {
    reconnect_.SetEnabled(false);
    server.StopListening();
  }

  THCServer server;

 private:
  TReconnectScheduler& reconnect_;
};

// Null when no connection manager exists yet or it is not the core's.
TCoreConnectionManager* CoreParts(TProgramContext& ctx) {
  return dynamic_cast<TCoreConnectionManager*>(ctx.connectionManager.get());
}

// The ports of the layers above the core, filled in once the sync timer and
// the windows exist (before the first connection).
void ConnectPorts(TProgramContext& ctx, THCCoreContext& context) {
  // The config is copied again, so the core sees the value `ctx` holds when the member list is
  // created rather than at the manager's creation.
  context.config = ctx.config;
  context.syncTimer = ctx.syncTimer.get();
  THCCorePorts& ports = context.ports;
  ports.text = [&ctx](const std::string& section, const std::string& key) {
    return ctx.Text(section, key);
  };
  ports.messageBox = [](const std::string& text, const std::string& caption, unsigned type) {
    return ShowMessageBox(text, caption, type);
  };
  // Optional ports stay empty when the UI does not supply the matching window.
  if (IPictureCheckPort* pictures = ctx.ui.pictures) {
    ports.isReadableBitmap = [pictures](std::span<const uint8_t> data) {
      return pictures->IsReadableBitmap(data.data(), data.size());
    };
  }
  if (IMainWindowPort* window = ctx.ui.mainWindow) {
    ports.refreshMemberList = [&ctx, window] {
      // No refresh while finalizing, when the window may be going away.
      if (!ctx.finalizing) window->RefreshMemberList();
    };
    ports.repaintMemberTree = [window] { window->RepaintMemberTree(); };
  }
  ports.applicationException = [&ctx](const std::string& className, const std::string& message) {
    HandleApplicationException(ctx, className, message);
  };
  if (INewPeerPromptPort* prompt = ctx.ui.newPeerPrompt) {
    // The request is copied into the posted task, since it must still exist when the loop runs it.
    ports.newPeer = [&ctx, prompt](const TNewPeerRequest& request) {
      // Shown from a later pass of the main loop, as a posted window message would.
      ctx.mainLoop.Post([&ctx, prompt, request] {
        const TNewPeerPromptShown shown =
            prompt->ShowNewPeerPrompt(request.name, [&ctx, request](bool accept) {
              // The manager is looked up again when the person answers, so an answer arriving
              // after the core is gone is dropped.
              if (THCTranserManager* manager = CoreManager(ctx)) manager->AcceptNewPeer(accept, request);
            });
        // The alert reports what the prompt says it showed, owned by the window it returned.
        TAlert alert;
        alert.kind = 1;
        alert.title = shown.caption;
        alert.text = shown.message;
        alert.owner = reinterpret_cast<void*>(shown.window);
        alert.option1 = -1;
        alert.option2 = -1;
        alert.option3 = -1;
        RaiseAlert(ctx, alert);
      });
    };
  }
}

}  // namespace

THCTranserManager* CoreManager(TProgramContext& ctx) {
  TCoreConnectionManager* parts = CoreParts(ctx);
  return parts ? parts->manager.get() : nullptr;
}

THCMemberList* CoreMembers(TProgramContext& ctx) {
  auto* members = dynamic_cast<TCoreMemberList*>(ctx.members.get());
  return members ? &members->list : nullptr;
}

THCServer* CoreServer(TProgramContext& ctx) {
  auto* server = dynamic_cast<TCoreServer*>(ctx.server.get());
  return server ? &server->server : nullptr;
}

// Unknown and anonymous user IDs are ignored; every authenticated named member causes a config
// save.
void HandleMemberAuthenticated(TProgramContext& ctx, const TMemberListEvents& window,
                               std::int32_t userId) {
  THCMemberList* members = CoreMembers(ctx);
  const THCMemberPtr member = members ? members->FindByUserID(userId) : nullptr;
  if (!member || member->Anonymous()) return;
  SendPostAuthenticationExchange(*member);
  if (window.onAuthenticated) window.onAuthenticated(userId);
  SaveConfigLogged(ctx.config);
}

// Only these three factories are replaced; the others pass through unchanged.
TSubsystemFactories WithMemberCore(TSubsystemFactories factories) {
  factories.connectionManager = [](TProgramContext& ctx) -> std::unique_ptr<IConnectionManager> {
    return std::make_unique<TCoreConnectionManager>(ctx);
  };
  factories.memberList = [](TProgramContext& ctx) -> std::unique_ptr<IMemberList> {
    TCoreConnectionManager* parts = CoreParts(ctx);
    if (parts == nullptr) throw std::logic_error("the member list needs the core's connection manager");
    ConnectPorts(ctx, parts->context);
    return std::make_unique<TCoreMemberList>(ctx, parts->context, *parts->manager);
  };
  factories.server = [](TProgramContext& ctx) -> std::unique_ptr<IServer> {
    TCoreConnectionManager* parts = CoreParts(ctx);
    auto* members = dynamic_cast<TCoreMemberList*>(ctx.members.get());
    if (parts == nullptr || members == nullptr) {
      throw std::logic_error("the server needs the core's connection manager and member list");
    }
    // The server gets the member list's scheduler so that listening switches reconnection on and
    // off.
    return std::make_unique<TCoreServer>(parts->context, members->list, *parts->manager,
                                         members->reconnect);
  };
  return factories;
}

}  // namespace tarnix
