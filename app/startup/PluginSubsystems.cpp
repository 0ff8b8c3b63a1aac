/*
 * Supplies the plugin layer's pieces for the host: the host's own handler with the shared handler
 * context, the built-in system plugin and the plugin list. WithPluginHost installs their factories
 * into a factory set. PluginContext and CorePlugins recover the concrete objects by dynamic_cast
 * and return null when the installed object is of another kind. Plugin handlers share the host
 * handler's context when there is one. Otherwise they get a context holding only the bus, the
 * configuration and the folder. The plugin list ends all links before the plugin libraries go.
 */
#include "app/startup/PluginSubsystems.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "app/startup/CoreSubsystems.h"
#include "app/startup/NetSubsystems.h"
#include "netservices/connection/TConnectionService.h"
#include "app/startup/ProgramContext.h"
#include "core/CoreContext.h"
#include "core/manager/TranserManager.h"
#include "core/members/MemberList.h"
#include "netservices/http/HttpFetch.h"
#include "plugin/api/PluginTaskViews.h"
#include "plugin/api/THCHandler.h"
#include "plugin/loader/THCPluginList.h"
#include "plugin/system/THCPluginSystemRegisterer.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// The host's own handle: the shared context every plugin handler works on.
class TPluginHostHandler final : public IHostHandler {
 public:
  // The context is built once and shared by every handler. Its port lambdas hold ctx by reference
  // and look up the connection service and messenger at each call, so ctx must outlive the
  // context.
  explicit TPluginHostHandler(TProgramContext& ctx) {
    auto shared = std::make_shared<THCHandlerContext>();
    shared->services = ctx.services.get();
    shared->events = ctx.events.get();
    shared->members = CoreMembers(ctx);
    shared->config = ctx.config;
    shared->programFolder = ctx.programFolder;
    THCHostPorts& ports = shared->ports;
    // Read at each call: the command line may still move the base address.
    ports.serviceUrl = [&ctx] { return ctx.urls.base; };
    ports.logined = [&ctx] {
      const TConnectionService* service = NetConnectionService(ctx);
      return service != nullptr && service->Logined();
    };
    ports.myAddress = [&ctx] {
      TConnectionService* service = NetConnectionService(ctx);
      std::string addr;
      int port = 0;
      try {
        // A missing service, a non-200 status and any exception all give an empty address.
        if (service != nullptr && service->GetMyAddress(addr, port) == 200) return addr;
      } catch (...) {
      }
      return std::string();
    };
    ports.getMemberAddress = [&ctx](THCMember& member) {
      TConnectionService* service = NetConnectionService(ctx);
      // -1 when no connection service exists; otherwise whatever the service returns.
      return service != nullptr ? service->GetMemberAddress(member) : -1;
    };
    ports.openSession = [&ctx](const std::string& mine, const std::string& partner, bool inviter) {
      // False when no messenger factory is set. Otherwise a fresh add-in is made for this one call
      // and dropped after it.
      return ctx.factories.messengerAddin &&
             ctx.factories.messengerAddin(ctx)->OpenSession(mine, partner, inviter);
    };
    ports.refreshOwnState = [&ctx] {
      if (ctx.ui.mainWindow != nullptr) ctx.ui.mainWindow->RefreshOwnState();
    };
    context = shared;
    // Before the first connection: task notifications show plugins these views.
    if (shared->members != nullptr) {
      shared->members->Context().taskHooks = MakePluginTaskRouteHooks(context);
    }
    handler = THCHandler::Create(context);
  }

  std::shared_ptr<const THCHandlerContext> context;
  HCPtr<IHCHandler> handler;
};

// The program's HTTP GET as the system plugin's fetch: a failure is no reply.
class TProgramHttpFetch final : public IHttpFetch {
 public:
  explicit TProgramHttpFetch(THttpGet get) : get_(std::move(get)) {}
  std::optional<std::string> HttpGet(const std::string& url, const std::string& agent) override {
    // With no GET function there is no reply. Any exception from the function is turned into no
    // reply as well.
    if (!get_) return std::nullopt;
    try {
      return get_(url, agent);
    } catch (...) {
      return std::nullopt;
    }
  }

 private:
  const THttpGet get_;
};

// One plugin on its way into the list.
class TPluginEntry final : public IPlugin {
 public:
  explicit TPluginEntry(std::unique_ptr<THCPlugin> plugin) : plugin(std::move(plugin)) {}
  bool LoadModule(const std::string& fileName) override {
    return plugin && plugin->LoadModule(fileName);
  }
  std::unique_ptr<THCPlugin> plugin;
};

class TPluginListAdapter final : public IPluginList {
 public:
  TPluginListAdapter(TProgramContext& ctx, THCHandlerFactory factory)
      : ctx_(ctx), list(std::move(factory)) {}

  ~TPluginListAdapter() override {
    // Connections end on their own threads; their tasks give plugin streams
    // back when freed, which must happen before the libraries go.
    if (THCTranserManager* manager = CoreManager(ctx_)) {
      // This body runs before the list member is destroyed, because members go after the
      // destructor body. Each link is asked to disconnect, then the wait is bounded by
      // kLinkEndWait. A timeout is only logged, and unloading goes on.
      for (int i = 0; i < manager->Count(); ++i) {
        if (const TTranserThreadPtr thread = manager->Get(i)) thread->Disconnect();
      }
      if (!manager->WaitUntilEmpty(kLinkEndWait)) {
        WriteLog("Connections still open while the plugins are unloaded");
      }
    }
  }

  void Add(std::unique_ptr<IPlugin> plugin) override {
    // Only entries made by this file's system plugin factory pass the cast. Anything else, or an
    // entry whose plugin is empty, raises a logic error before the list is touched.
    auto* entry = dynamic_cast<TPluginEntry*>(plugin.get());
    if (entry == nullptr || !entry->plugin)
      throw std::logic_error("not a plugin of the plugin host");
    // A plugin that fails its initialisation stays with the entry and goes with it.
    list.AddPlugin(entry->plugin);
  }

  void LoadFolder(const std::filesystem::path& folder) override {
    list.LoadFolder((folder / "*.so").string());
  }

 private:
  TProgramContext& ctx_;

 public:
  THCPluginList list;
};

TPluginHostHandler* HostHandler(TProgramContext& ctx) {
  return dynamic_cast<TPluginHostHandler*>(ctx.hostHandler.get());
}

// Handlers over the run's context, or over a context of the bus alone when
// the host's handle is not the plugin host's.
THCHandlerFactory HandlerFactory(TProgramContext& ctx) {
  std::shared_ptr<const THCHandlerContext> context = PluginContext(ctx);
  if (!context) {
    // The bare context leaves members and ports at their defaults, so handlers over it have no
    // member list and no host ports.
    auto bare = std::make_shared<THCHandlerContext>();
    bare->services = ctx.services.get();
    bare->events = ctx.events.get();
    bare->config = ctx.config;
    bare->programFolder = ctx.programFolder;
    context = bare;
  }
  // Every handler the factory makes shares the one context captured here; the plugin argument is
  // not used.
  return [context](const THCPlugin&) { return THCHandler::Create(context); };
}

}  // namespace

std::shared_ptr<const THCHandlerContext> PluginContext(TProgramContext& ctx) {
  TPluginHostHandler* handler = HostHandler(ctx);
  return handler != nullptr ? handler->context : nullptr;
}

THCPluginList* CorePlugins(TProgramContext& ctx) {
  auto* plugins = dynamic_cast<TPluginListAdapter*>(ctx.plugins.get());
  return plugins != nullptr ? &plugins->list : nullptr;
}

TSubsystemFactories WithPluginHost(TSubsystemFactories factories, IHCSystemUi* systemUi) {
  factories.hostHandler = [](TProgramContext& ctx) -> std::unique_ptr<IHostHandler> {
    return std::make_unique<TPluginHostHandler>(ctx);
  };
  // systemUi is captured as a pointer and not owned. The environment's host context is null when
  // the host handler is not the plugin host's.
  factories.systemPlugin = [systemUi](TProgramContext& ctx) -> std::unique_ptr<IPlugin> {
    THCSystemEnvironment environment;
    environment.host = PluginContext(ctx);
    // The HTTP GET is copied from the factories when the system plugin is made, so a later change
    // of ctx.factories.httpGet does not reach it.
    environment.http = std::make_shared<TProgramHttpFetch>(ctx.factories.httpGet);
    environment.ui = systemUi;
    return std::make_unique<TPluginEntry>(
        std::make_unique<THCPluginSystemRegisterer>(HandlerFactory(ctx), std::move(environment)));
  };
  factories.pluginList = [](TProgramContext& ctx) -> std::unique_ptr<IPluginList> {
    // The list gets the handler factory of this moment. If the host handler is installed later,
    // its context is not used by this list.
    return std::make_unique<TPluginListAdapter>(ctx, HandlerFactory(ctx));
  };
  return factories;
}

}  // namespace tarnix
