#pragma once
// THost: one run of tarnix, and the one place where the program is put
// together. It owns every process-wide object as a member, declared in the
// order of construction, so that destruction is the reverse of the
// declaration; Finalize (Startup.h) takes them down earlier, in the order the
// shut-down sequence needs, naming each one. The parts of the outside world
// come in through THostWorld: the program fills it with the real clients,
// tests with fakes. The program makes one host; each test makes its own with
// fake UI ports and a scratch program folder.
//
// Threads: everything here belongs to the main thread, except the finalizing
// flag (read by the server's accept thread) and what the objects themselves
// make safe (the bus registries, the configuration document's lock).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/MainLoop.h"
#include "app/startup/MessageBox.h"
#include "app/startup/ReachabilityCheck.h"
#include "app/startup/RouterPortMap.h"
#include "app/startup/ServiceUrls.h"
#include "app/startup/Subsystems.h"
#include "app/startup/UiPorts.h"
#include "config/ConfigTypes.h"
#include "core/CoreContext.h"
#include "core/bus/EventManager.h"
#include "core/bus/ServiceManager.h"
#include "core/manager/TranserManager.h"
#include "core/members/MemberList.h"
#include "core/members/PostAuthentication.h"
#include "core/members/ReconnectScheduler.h"
#include "core/server/Server.h"
#include "core/sync/SyncTimer.h"
#include "netservices/http/HttpFetch.h"
#include "plugin/api/THCHandlerContext.h"
#include "plugin/loader/THCPluginList.h"
#include "sdk/HCFolders.h"
#include "sdk/HCInterfaces.h"
#include "sdk/HCPtr.h"
#include "transport/log/Log.h"

namespace tarnix {

class IHCSystemUi;
class THCDebugger;
class THost;

struct TRunModes {
  bool debugMode = false;     // "/debug": the debug log is on
  bool settingMode = false;   // "/setting": the settings dialog before going online
  bool localMode = false;     // "/local": services on the developer test server
  bool offlineMode = false;   // "/offline": services on the local host, no version check
  bool sessionStart = false;  // "/s" as the first argument: a Messenger session to open
};

// The outside world of one run. This is where a real client is plugged in;
// an entry left empty gets the stand-in of StandIns.h.
struct THostWorld {
  TUiPorts ui;
  // The main window's side of the system plugin's user-interface services;
  // not owned. None: those services fail.
  IHCSystemUi* systemUi = nullptr;
  // The one HTTP GET (version check, node registry). None: every fetch fails.
  std::shared_ptr<IHttpFetch> http;
  // The connection service client, made once when the core starts.
  std::function<std::unique_ptr<IConnectionService>(THost& host)> connectionService;
  // A UPnP controller, made for each mapping operation.
  std::function<std::unique_ptr<IUpnpController>()> upnp;
  // The NAT-PMP/PCP mapper, made when UPnP did not map. None: UPnP alone.
  std::function<std::unique_ptr<INatPortMapper>()> natPmp;
  // The Messenger add-in, made for each use.
  std::function<std::unique_ptr<IMessengerAddin>()> messenger;
  // The language reader, made once the plugins are up.
  std::function<std::unique_ptr<ILanguage>(THost& host)> language;
};

// The start and exit state of a run; THost::Enter holds its transitions.
enum class THostState {
  kCreated,     // nothing started yet
  kStarting,    // Start runs, up to the plugins and the language (busy)
  kLoaded,      // Start runs; plugins and language are up (busy until the settings step)
  kOpening,     // Start builds the form and goes online; exits asked for now wait
  kRunning,     // the message loop runs
  kClosing,     // the exit sequence runs
  kFinalizing,  // Finalize takes the objects down; the server refuses new peers
  kEnded,       // finalized
  kFailed,      // the start failed; the objects go with the host
};

class THost {
 public:
  // programFolder holds the executable, "config", "plugins" and "language";
  // arguments are the whole command line, index 0 being the program path.
  // The host attaches world.ui.messageBox as the message-box port and echoes
  // log lines of the main thread on the start-up panel while it is visible.
  THost(std::filesystem::path programFolder, std::vector<std::string> arguments,
        IMainLoop& mainLoop, THostWorld world);
  // Ends the links and unloads the plugins if Finalize did not, then frees
  // the rest in reverse order of declaration.
  ~THost();
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  // Where this run keeps what it writes (sdk/HCFolders.h).
  THCFolders Folders() const;
  std::filesystem::path ConfigFilePath() const;  // config/config.dat
  std::filesystem::path PluginsFolder() const;
  std::filesystem::path LanguageFolder() const;
  std::filesystem::path BuddyIconFolder() const;  // config/bubbyicon
  // identity.key and identity.crt: this program's identity on secure links.
  std::filesystem::path IdentityFolder() const;  // the data folder (HCFolders.h)

  // A language text; the built-in English text while no language object exists.
  std::string Text(const std::string& section, const std::string& key) const;

  // The state machine: every change of state goes through Enter, which
  // refuses a transition that is not in its table (std::logic_error).
  THostState State() const { return state_; }
  void Enter(THostState next);
  // Busy: starting up to the settings step, or closing; exits are ignored.
  bool Busy() const;
  // Start is running; exit requests wait for its end.
  bool Starting() const;
  // Plugins and language are up; Finalize runs only then.
  bool Initialized() const;

  // Builds the core (after the configuration is loaded): connection manager,
  // member list, server, the plugin layer's context and the host's handle,
  // the connection service client.
  void CreateCore();
  // This program's identity for secure links (coreContext.tls), once the
  // profile is configured and before the first link; on failure the links
  // stay plain and identityError says why.
  void LoadIdentity();
  // The built-in system plugin over the plugin context, not yet loaded.
  std::unique_ptr<THCPlugin> MakeSystemPlugin() const;
  // Handlers over the plugin context, one per plugin.
  THCHandlerFactory HandlerFactory() const;
  // Asks every link to end and waits (up to kLinkEndWait) until they have, so
  // no task hands a plugin's stream back into an unloaded library; then
  // terminates and unloads the plugins.
  void UnloadPlugins();
  // Stops and frees the reconnect scheduler (before the member list goes).
  void StopReconnect();
  // The handler of an authenticated member: for a member that is not
  // anonymous, the post-authentication exchange, then the window's own handler
  // (member tree, alert), then the configuration is saved.
  void OnMemberAuthenticated(const TMemberListEvents& window, std::int32_t userId);

  // Constant after construction.
  const std::filesystem::path programFolder;
  const std::vector<std::string> arguments;
  IMainLoop& mainLoop;
  const THostWorld world;
  const TUiPorts& ui = world.ui;

  // Run modes and addresses, set by the command line.
  TRunModes modes;
  TServiceUrls urls = DefaultServiceUrls();
  bool agentHasVersion = false;  // the version is appended to the agent once

  std::uint32_t startTick = 0;
  std::atomic<bool> finalizing{false};  // the server refuses new peers
  bool portMapped = false;
  // The router's mapping of the listening port (SetPortMapping).
  TRouterPortMap routerPort;
  // Whether the outside reaches the listening port (CheckReachability).
  TReachabilityCheck reachabilityCheck;
  // An exit asked for while Start runs or inside a nested loop (a shutdown
  // query); true when it is to run without the question.
  std::optional<bool> pendingExit;

  // The process-wide objects, in the order they are created.
  TXMLConfigType config;  // null until Start has loaded it
  THCServiceManager services;
  THCEventManager events;
  THCSyncTimer syncTimer;
  int syncTimerId = 0;  // the main loop's timer that drains syncTimer
  // The save after authentications, once per burst.
  TConfigSaveScheduler configSave{syncTimer, [this] { SaveConfigLogged(config); }};
  // The core's view of the host, filled by CreateCore.
  THCCoreContext coreContext;
  std::string identityError;  // why secure links are off; empty while they are on
  std::optional<THCTranserManager> connectionManager;
  std::optional<THCMemberList> members;
  // Retries dropped links on a back-off; freed before the list it watches.
  // Ticked by its main-loop timer while the program is neither starting nor closing.
  std::optional<TReconnectScheduler> reconnect;
  int reconnectTimerId = 0;
  std::optional<THCServer> server;
  // The plugin layer's view of the host, filled by CreateCore.
  std::shared_ptr<THCHandlerContext> pluginContext;
  HCPtr<IHCHandler> hostHandler;
  std::unique_ptr<IConnectionService> connectionService;
  std::unique_ptr<THCDebugger> debugger;
  BusHandle debugService = kNoBusHandle;
  std::optional<THCPluginList> plugins;
  std::unique_ptr<ILanguage> language;

 private:
  void FillCorePorts();
  TReconnectPorts ReconnectPorts();
  void RenewAfterNetworkChange();

  THostState state_ = THostState::kCreated;
  ScopedMessageBoxPort messageBoxPort_;
  ScopedLogSink echoSink_;
};

}  // namespace tarnix
