/*
 * Runs one program instance: it owns the core (connection manager, member list, reconnect
 * scheduler, server), the plugin handler context, and a start/exit state that only moves along the
 * transitions `Allowed` permits. `Enter` throws `std::logic_error` on any other step, and `Busy`,
 * `Starting` and `Initialized` are read from that state. `CreateCore` fills the core context and
 * its ports, then builds the core parts in dependency order, the plugin context and the connection
 * service, so it must run before plugins are made. The destructor unloads plugins before it stops
 * reconnecting and removes timers.
 */
#include "app/startup/Host.h"

#include <span>
#include <stdexcept>
#include <utility>

#include "app/startup/Debugger.h"
#include "app/startup/IdentityNotice.h"
#include "app/startup/StandIns.h"
#include "app/startup/Startup.h"
#include "config/hcConfig.h"
#include "core/members/NetworkChangeSources.h"
#include "core/members/PostAuthentication.h"
#include "plugin/api/PluginTaskRouter.h"
#include "plugin/api/THCHandler.h"
#include "plugin/system/THCPluginSystemRegisterer.h"
#include "tarnix/Version.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/secure/TlsContext.h"
#include "transport/secure/TlsIdentity.h"

namespace tarnix {
namespace {

using S = THostState;

// The transitions of the start and exit state; anything else is a fault of
// the sequence.
bool Allowed(S from, S to) {
  // Loaded to running is allowed, for example, but running to finalizing is not; the exit must
  // pass through closing.
  switch (from) {
    case S::kCreated:
      return to == S::kStarting;
    case S::kStarting:
      return to == S::kLoaded || to == S::kFailed;
    // The settings step may finalize at once; a profile still not configured
    // after the first-run dialogs leaves through a forced exit.
    case S::kLoaded:
      return to == S::kOpening || to == S::kFinalizing || to == S::kRunning || to == S::kFailed;
    case S::kOpening:
      return to == S::kRunning || to == S::kFailed;
    case S::kRunning:
      return to == S::kClosing;
    case S::kClosing:
      return to == S::kFinalizing || to == S::kEnded;
    case S::kFinalizing:
      return to == S::kEnded;
    // Ended and failed are final: no transition leaves them.
    case S::kEnded:
    case S::kFailed:
      return false;
  }
  // Reached only for a value outside the enumeration.
  return false;
}

// Used for the error text of a refused transition.
const char* Name(S state) {
  switch (state) {
    case S::kCreated:
      return "created";
    case S::kStarting:
      return "starting";
    case S::kLoaded:
      return "loaded";
    case S::kOpening:
      return "opening";
    case S::kRunning:
      return "running";
    case S::kClosing:
      return "closing";
    case S::kFinalizing:
      return "finalizing";
    case S::kEnded:
      return "ended";
    case S::kFailed:
      return "failed";
  }
  return "?";
}

}  // namespace

THost::THost(std::filesystem::path folder, std::vector<std::string> args, IMainLoop& loop,
             THostWorld outside)
    : programFolder(std::move(folder)),
      arguments(std::move(args)),
      mainLoop(loop),
      world(std::move(outside)),
      messageBoxPort_(world.ui.messageBox),
      echoSink_([this](std::string_view line) {
        // Only the main thread may touch the window; the panel shows the
        // latest line while start-up or exit is under way.
        if (ui.mainWindow == nullptr || !mainLoop.IsMainThread()) return;
        // The echo shows only while the starting panel is visible; otherwise the line is dropped.
        if (ui.mainWindow->IsStartingPanelVisible()) ui.mainWindow->SetEchoText(std::string(line));
      }) {
  // Started by Messenger for a session: "/s" counts only as the first argument.
  modes.sessionStart = arguments.size() > 1 && arguments[1] == "/s";
}

// Plugins go first, after their links are told to end, and then the reconnect timer and the sync
// timer are removed.
THost::~THost() {
  if (plugins) UnloadPlugins();
  StopReconnect();
  if (syncTimerId != 0) mainLoop.RemoveTimer(syncTimerId);
}

// On a refused transition the state is left unchanged; `finalizing` is set on entering finalizing
// and never cleared here.
void THost::Enter(THostState next) {
  if (!Allowed(state_, next)) {
    throw std::logic_error(std::string("run state ") + Name(state_) + " cannot become " +
                           Name(next));
  }
  state_ = next;
  if (next == S::kFinalizing) finalizing = true;
}

// True in every state except created, opening and running.
bool THost::Busy() const {
  return state_ == S::kStarting || state_ == S::kLoaded || state_ == S::kClosing ||
         state_ == S::kFinalizing || state_ == S::kEnded || state_ == S::kFailed;
}

bool THost::Starting() const {
  return state_ == S::kStarting || state_ == S::kLoaded || state_ == S::kOpening;
}

// From loaded through closing; false before loading and after closing.
bool THost::Initialized() const {
  return state_ == S::kLoaded || state_ == S::kOpening || state_ == S::kRunning ||
         state_ == S::kClosing;
}

// The ports are filled before the connection manager exists; members need the manager, the
// scheduler needs members, and the server needs both.
void THost::CreateCore() {
  coreContext.config = config;
  coreContext.services = &services;
  coreContext.events = &events;
  coreContext.syncTimer = &syncTimer;
  coreContext.programFolder = programFolder;
  coreContext.finalizing = &finalizing;
  coreContext.programVersion = kProgramVersion;
  FillCorePorts();
  connectionManager.emplace(coreContext);
  members.emplace(coreContext, *connectionManager);
  reconnect.emplace(*members, ReconnectPorts());
  reconnect->AddSource(std::make_unique<TNetlinkWatcher>());
  reconnect->AddSource(std::make_unique<TSleepDetector>());
  // The id is kept so `StopReconnect` can remove the timer before the scheduler is reset.
  reconnectTimerId = mainLoop.AddTimer([this] {
    // Not while starting or closing: the exit ends links on purpose.
    if (!Busy() && !finalizing) reconnect->Tick();
  });
  server.emplace(coreContext, *members, *connectionManager);

  // One context, shared by the task hooks, the host handler and every plugin handler from
  // `HandlerFactory`.
  auto context = std::make_shared<THCHandlerContext>();
  context->services = &services;
  context->events = &events;
  context->members = &*members;
  context->config = config;
  context->programFolder = programFolder;
  THCHostPorts& ports = context->ports;
  // Read at each call: the command line may still move the base address.
  ports.serviceUrl = [this] { return urls.base; };
  // Without a connection service, these ports answer false, an empty address and -1.
  ports.logined = [this] { return connectionService && connectionService->Logined(); };
  ports.myAddress = [this] {
    return connectionService ? connectionService->MyAddress() : std::string();
  };
  ports.getMemberAddress = [this](THCMember& member) {
    return connectionService ? connectionService->GetMemberAddress(member) : -1;
  };
  ports.openSession = [this](const std::string& mine, const std::string& partner, bool inviter) {
    // False when the outside world supplies no messenger.
    return world.messenger ? world.messenger()->OpenSession(mine, partner, inviter) : false;
  };
  ports.refreshOwnState = [this] {
    if (ui.mainWindow != nullptr) ui.mainWindow->RefreshOwnState();
  };
  pluginContext = context;
  // Before the first connection: task notifications show plugins these views.
  coreContext.taskHooks = MakePluginTaskRouteHooks(pluginContext);
  hostHandler = THCHandler::Create(std::shared_ptr<const THCHandlerContext>(pluginContext));

  // Falls back to a service that accepts connections when the outside world supplies none.
  connectionService =
      world.connectionService ? world.connectionService(*this) : MakeAcceptingConnectionService();
}

void THost::LoadIdentity() {
  try {
    // On any exception `coreContext.tls` stays unset and the reason is kept in `identityError`.
    const TTlsIdentity identity = TTlsIdentity::LoadOrCreate(IdentityFolder());
    coreContext.tls = std::make_shared<const TTlsContext>(identity);
  } catch (const std::exception& e) {
    // Links still work, plain; pinned members refuse them, so nothing is
    // sent to a member that expects its identity.
    identityError = e.what();
    WriteLog("Secure links are off: " + identityError);
  }
}

// `pluginContext` is set only in `CreateCore`, so this must run after it.
std::unique_ptr<THCPlugin> THost::MakeSystemPlugin() const {
  THCSystemEnvironment environment;
  environment.host = pluginContext;
  environment.http = world.http;
  environment.ui = world.systemUi;
  return std::make_unique<THCPluginSystemRegisterer>(HandlerFactory(), std::move(environment));
}

// Each link is told to end, then the host waits up to `kLinkEndWait`; plugins are unloaded even if
// links remain, with a log line.
void THost::UnloadPlugins() {
  if (connectionManager) {
    for (int i = 0; i < connectionManager->Count(); ++i) {
      if (const TTranserThreadPtr thread = connectionManager->Get(i)) thread->Disconnect();
    }
    if (!connectionManager->WaitUntilEmpty(kLinkEndWait)) {
      WriteLog("Connections still open while the plugins are unloaded");
    }
  }
  plugins.reset();
}

void THost::OnMemberAuthenticated(const TMemberListEvents& window, std::int32_t userId) {
  const THCMemberPtr member = members ? members->FindByUserID(userId) : nullptr;
  if (!member || member->Anonymous()) return;
  SendPostAuthenticationExchange(*member);
  if (window.onAuthenticated) window.onAuthenticated(userId);
  // The save is requested rather than done here.
  configSave.Request();
}

// The factory holds the context through a `shared_ptr`, keeping it alive as long as the factory or
// any handler it made.
THCHandlerFactory THost::HandlerFactory() const {
  std::shared_ptr<const THCHandlerContext> context = pluginContext;
  return [context](const THCPlugin&) { return THCHandler::Create(context); };
}

// The ports of the layers above the core; the windows exist before the first
// connection.
void THost::FillCorePorts() {
  THCCorePorts& ports = coreContext.ports;
  ports.text = [this](const std::string& section, const std::string& key) {
    return Text(section, key);
  };
  ports.messageBox = [](const std::string& text, const std::string& caption, unsigned type) {
    return ShowMessageBox(text, caption, type);
  };
  // Alerts go through the service manager.
  ports.alert = [this](const TAlert& alert) { return RaiseAlert(services, alert); };
  if (IPictureCheckPort* pictures = ui.pictures) {
    ports.isReadableBitmap = [pictures](std::span<const uint8_t> data) {
      return pictures->IsReadableBitmap(data.data(), data.size());
    };
  }
  if (IMainWindowPort* window = ui.mainWindow) {
    ports.refreshMemberList = [this, window] {
      if (!finalizing) window->RefreshMemberList();
    };
    ports.repaintMemberTree = [window] { window->RepaintMemberTree(); };
  }
  ports.applicationException = [this](const std::string& className, const std::string& message) {
    HandleApplicationException(*this, className, message);
  };
  // The user ID is ignored; the notice is built from the name and the new fingerprint.
  ports.identityChanged = [this](std::int32_t, const std::string& name,
                                 const std::string& newFingerprint) {
    const TIdentityNotice notice = MakeIdentityNotice(
        [this](const std::string& section, const std::string& key) { return Text(section, key); },
        name, newFingerprint);
    // Not a modal box: the links must not wait while the person reads it.
    if (ui.notice != nullptr) {
      ui.notice->ShowNotice(notice.text, notice.caption, kMbOk | kMbIconWarning);
    } else {
      ShowMessageBox(notice.text, notice.caption, kMbOk | kMbIconWarning);
    }
  };
  if (INewPeerPromptPort* prompt = ui.newPeerPrompt) {
    ports.newPeer = [this, prompt](const TNewPeerRequest& request) {
      // Shown from a later pass of the main loop, as a posted window message would.
      mainLoop.Post([this, prompt, request] {
        const TNewPeerPromptShown shown =
            prompt->ShowNewPeerPrompt(request.name, [this, request](bool accept) {
              // The manager is checked when the person answers, which may be long after the prompt
              // was posted.
              if (connectionManager) connectionManager->AcceptNewPeer(accept, request);
            });
        TAlert alert;
        alert.kind = 1;
        alert.title = shown.caption;
        alert.text = shown.message;
        alert.owner = reinterpret_cast<void*>(shown.window);
        alert.option1 = -1;
        alert.option2 = -1;
        alert.option3 = -1;
        RaiseAlert(*this, alert);
      });
    };
  }
}

THCFolders THost::Folders() const {
  return FoldersFor(programFolder);
}

std::filesystem::path THost::ConfigFilePath() const {
  return Folders().ConfigFile();
}

// Plugins and languages sit directly under the program folder, while config, identity and buddy
// icons come from `Folders()`.
std::filesystem::path THost::PluginsFolder() const {
  return programFolder / "plugins";
}

std::filesystem::path THost::LanguageFolder() const {
  return programFolder / "language";
}

std::filesystem::path THost::IdentityFolder() const {
  return Folders().data;
}

std::filesystem::path THost::BuddyIconFolder() const {
  return Folders().BuddyIcons();
}

// Falls back to the built-in texts until a language is loaded.
std::string THost::Text(const std::string& section, const std::string& key) const {
  if (language) return language->Text(section, key);
  return BuiltInText(section, key);
}

// The timer is removed before the scheduler is reset, so no tick reaches an empty scheduler; a
// second call only resets again.
void THost::StopReconnect() {
  if (reconnectTimerId != 0) mainLoop.RemoveTimer(reconnectTimerId);
  reconnectTimerId = 0;
  reconnect.reset();
}

// Logs in to the connection service again and renews the port mapping, as
// going online did: the service and the router learn the new address.
void THost::RenewAfterNetworkChange() {
  const TXMLSettingType setting = config.GetSetting();
  const TXMLRegistationType registation = setting.GetRegistation();
  const std::string name = registation.GetName();
  // The same '#' rule as the first login: such names are never logged in.
  if (connectionService && registation.GetEnabled() && !(!name.empty() && name.front() == '#')) {
    connectionService->Login(name, registation.GetPass(), true, setting.GetServer().GetPort());
  }
  if (setting.GetServer().GetUpnp()) {
    WriteLog("Portmapping..");
    const bool mapped = SetPortMapping(*this, true);
    portMapped = portMapped || mapped;
    WriteLog(mapped ? "Portmapping succeeded." : "Portmapping failed.");
  }
  // Reachability is checked again after the login and mapping are renewed.
  CheckReachability(*this);
}

TReconnectPorts THost::ReconnectPorts() {
  TReconnectPorts ports;
  ports.lookUpAddresses = [this] {
    if (connectionService && config.GetSetting().GetRegistation().GetEnabled()) {
      connectionService->GetMemberAddresses();
    }
  };
  ports.networkChanged = [this] { RenewAfterNetworkChange(); };
  return ports;
}

}  // namespace tarnix
