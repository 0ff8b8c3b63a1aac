#include "app/startup/Startup.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/startup/Debugger.h"
#include "app/startup/MessageBox.h"
#include "app/startup/ServerPort.h"
#include "app/startup/StandIns.h"
#include "app/startup/StartupTexts.h"
#include "app/startup/VersionCheck.h"
#include "config/hcConfig.h"
#include "core/bus/ExceptionText.h"
#include "core/members/Member.h"
#include "plugin/language/LanguageList.h"
#include "plugin/loader/THCPluginList.h"
#include "sdk/HCBusNames.h"
#include "sdk/HCFolders.h"
#include "sdk/HCRecords.h"
#include "tarnix/Version.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/time/TickClock.h"
#include "transport/wire/WireFormat.h"

namespace tarnix {
namespace {

// The message of the exception being handled; call only inside a catch block.
std::string CurrentMessage() {
  return DescribeCurrentException().message;
}

void ShowFatal(const std::string& text, const char* caption) {
  ShowMessageBox(text, caption, kMbOk | kMbIconError);
}

IMainWindowPort& Window(THost& ctx) {
  if (ctx.ui.mainWindow == nullptr) throw std::logic_error("no main window port");
  return *ctx.ui.mainWindow;
}

// Runs one step of the shut-down sequence; a failure is logged and the
// sequence goes on, so the program always ends and saves what it can.
template <typename Step>
void ShutdownStep(const char* what, Step&& step) {
  try {
    step();
  } catch (...) {
    const ExceptionText e = DescribeCurrentException();
    WriteLog(std::string("Finalize error in ") + what + ": " + e.className + " - " + e.message);
  }
}

// After the first-run choice: the host reads the chosen language from now
// on, or keeps the one it has when the new one cannot be loaded.
void ReloadLanguage(THost& ctx) {
  if (!ctx.world.language) return;
  try {
    std::unique_ptr<ILanguage> chosen = ctx.world.language(ctx);
    if (chosen->HasLanguageFile()) ctx.language = std::move(chosen);
  } catch (...) {
    WriteLog("Language reload failed: " + CurrentMessage());
  }
}

}  // namespace

bool Start(THost& ctx) {
  IMainWindowPort& window = Window(ctx);
  // The start tick and the busy state; exits asked for from now on wait for Start.
  ctx.startTick = SystemTickClock()->Now();
  ctx.Enter(THostState::kStarting);
  // Whatever way Start is left before the form is up, the start has failed.
  struct EndOfStart {
    THost& ctx;
    ~EndOfStart() {
      if (ctx.Starting()) ctx.Enter(THostState::kFailed);
    }
  } endOfStart{ctx};

  // Per-user folders are made first, so that one that cannot be written is
  // named now rather than at the first save. They are the user's alone (0700).
  if (const THCFolders folders = ctx.Folders(); folders.perUser) {
    for (const std::filesystem::path& folder : {folders.config, folders.data, folders.state}) {
      std::error_code error;
      MakePrivateFolder(folder, error);
      if (error || access(folder.c_str(), W_OK) != 0) {
        ShowFatal(std::string(kFatalConfigText) + "The folder " + folder.string() +
                      " cannot be written" + (error ? ": " + error.message() : std::string()) + ".",
                  kFatalConfigCaption);
        return false;
      }
    }
  }
  // The configuration. A damaged file is reported and start-up carries on on
  // purpose: the core step then reports the missing configuration itself (007, then 001).
  try {
    ctx.config = LoadConfig(ConfigFile{ctx.ConfigFilePath()});
    const TXMLSysconType syscon = ctx.config.GetSyscon();
    if (syscon.GetShowonstart()) {
      window.SetGeometry(StoredWindowGeometry(syscon.GetMainform()));
      window.ShowWindow();
    }
  } catch (...) {
    ShowFatal(kFatalConfigText + CurrentMessage(), kFatalConfigCaption);
  }
  // The core objects and the command line.
  if (!InitCore(ctx)) return false;
  // The window's member handlers and its taskbar button.
  {
    const TMemberListEvents events = window.MemberEventHandlers();
    ctx.members->OnMemberAuthenticated = [&ctx, events](THCMemberList&, THCMember& member) {
      ctx.OnMemberAuthenticated(events, member.UserID());
    };
    ctx.members->OnMemberDisconnected = [events](THCMemberList&, THCMember& member) {
      if (events.onDisconnected) events.onDisconnected(member.UserID());
    };
    ctx.members->OnMemberNotify = [events](THCMemberList&, THCMember& member, int code) {
      if (events.onNotify) events.onNotify(member.UserID(), code);
    };
    // Direct first; a member that cannot be reached directly is met at the relay.
    ctx.members->OnDirectLinkFailed = [&ctx](THCMemberList&, THCMember& member) {
      if (ctx.connectionService) ctx.connectionService->JoinThroughRelay(member);
    };
  }
  window.SetTaskButton(ctx.config.GetSyscon().GetTaskbutton());
  // The debug log, the plugins and the language.
  if (!InitPlugins(ctx)) return false;
  // The first run asks for language and login; a profile still not configured
  // afterwards ends the program.
  const TXMLProfileType profile = ctx.config.GetSetting().GetProfile();
  if (!profile.GetConfigured()) {
    window.HideWindow();
    FirstRunSetup(ctx);
  }
  if (!profile.GetConfigured()) {
    ctx.Enter(THostState::kRunning);
    ExitProgram(ctx, true);
    return false;
  }
  // The identity of secure links, made once the program is set up (a first
  // run that ends before leaves nothing behind), before any link exists.
  ctx.LoadIdentity();

  // The settings ("/setting"), the form, going online, the messenger session or
  // the empty member list, the launch counter, the version check, the connect timer.
  try {
    const TXMLSysconType syscon = ctx.config.GetSyscon();
    if (ctx.modes.settingMode) {
      window.HideWindow();
      if (ctx.ui.settings == nullptr || ctx.ui.settings->ShowSettings() == kIdCancel) {
        Finalize(ctx);
        window.TerminateApplication();
        return false;
      }
    }
    ctx.Enter(THostState::kOpening);
    // Saving needs the folder "config"; the form's buddy icons live below it.
    // Both are the user's alone.
    {
      std::error_code error;
      if (!MakePrivateFolder(ctx.BuddyIconFolder().parent_path(), error) ||
          !MakePrivateFolder(ctx.BuddyIconFolder(), error)) {
        throw std::filesystem::filesystem_error("cannot make the folder", ctx.BuddyIconFolder(),
                                                error);
      }
    }
    window.InitializeForm();
    ctx.startTick = SystemTickClock()->Now();

    window.ShowStartingPanel();
    window.SetStatusText(ctx.Text("mainform", "START_LOGIN"));
    if (syscon.GetShowonstart()) window.ShowWindow();

    GoOnline(ctx);
    window.ShowMemberPanel();

    if (ctx.modes.sessionStart) {
      if (ctx.world.messenger) ctx.world.messenger()->OpenSession("", "", false);
    } else if (ctx.members->Count() == 0) {
      SaveConfig(ctx.config);
      window.ShowWindow();
    }

    const int launchNumber = syscon.GetLaunchnum() + 1;
    syscon.SetLaunchnum(launchNumber);
    if (IsDonationLaunch(launchNumber)) ShowDonationBanner(ctx);

    if (syscon.GetVercheck() && !ctx.modes.offlineMode) RunVersionCheck(ctx);

    window.EnableConnectTimer(true);
    window.FitToolBar();
    window.ClearMemberSelection();
    window.HideStartingPanel();
    ctx.Enter(THostState::kRunning);
    return true;
  } catch (...) {
    ShowFatal(kFatalFormText + CurrentMessage(), kFatalFormCaption);
    return false;
  }
}

bool InitCore(THost& ctx) {
  // The version goes into the HTTP agent once, even when Start runs again.
  if (!ctx.agentHasVersion) {
    ctx.urls.agent += kProgramVersion;
    ctx.agentHasVersion = true;
  }
  // The core objects; the buffer size is clamped to what the transport sends.
  try {
    ctx.syncTimerId = ctx.mainLoop.AddTimer([&ctx] { ctx.syncTimer.Drain(); });
    // The timer is the floor: a post has the main loop drain as soon as it is free.
    ctx.syncTimer.SetWake([&ctx] { ctx.mainLoop.Post([&ctx] { ctx.syncTimer.Drain(); }); });
    // Without a loaded configuration nothing below can be built.
    if (ctx.config.IsNull()) throw std::runtime_error("The configuration is not loaded.");
    ApplyConfiguredServiceUrl(ctx.urls, ctx.config.GetSetting().GetRegistation().GetServiceurl());
    // A service with a self-signed certificate: its pinned key, for every URL below it.
    const std::string servicePin = ctx.config.GetSetting().GetRegistation().GetServicepin();
    if (!servicePin.empty() && ctx.world.http)
      ctx.world.http->PinServerKey(ctx.urls.base, servicePin);
    ctx.CreateCore();
    const TXMLSenderType sender = ctx.config.GetSetting().GetSender();
    if (sender.GetBuffersize() > kMaxBufferSize) sender.SetBuffersize(kMaxBufferSize);
  } catch (...) {
    ShowFatal(kFatalCoreText + CurrentMessage(), kFatalCoreCaption);
    return false;
  }
  // The command line comes after the core: "/name" writes into the loaded configuration.
  try {
    ParseCommandLine(ctx);
  } catch (...) {
    ShowFatal(kFatalCommandLineText + CurrentMessage(), kFatalCommandLineCaption);
    return false;
  }
  return true;
}

void ParseCommandLine(THost& ctx) {
  const std::vector<std::string>& args = ctx.arguments;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "/name") {
      // The last argument "/name" sets the empty name.
      const std::string name = i + 1 < args.size() ? args[i + 1] : std::string();
      ctx.config.GetSetting().GetRegistation().SetName(name);
      ++i;
    } else if (arg == "/debug") {
      ctx.modes.debugMode = true;
    } else if (arg == "/setting") {
      ctx.modes.settingMode = true;
    } else if (arg == "/local") {
      ctx.modes.localMode = true;
      RebaseServiceUrls(ctx.urls, std::string("http://") + kDeveloperTestServer + "/");
    } else if (arg == "/offline") {
      ctx.modes.offlineMode = true;
      RebaseServiceUrls(ctx.urls, "http://localhost/");
    }
  }
}

bool InitPlugins(THost& ctx) {
  std::unique_ptr<THCPlugin> systemPlugin;  // until the plugin list takes it
  // The debug log first, so that all that follows is in it; then the built-in system plugin.
  try {
    if (ctx.modes.debugMode) {
      ctx.debugger = std::make_unique<THCDebugger>(ctx.programFolder, ctx.services, &ctx.syncTimer,
                                                   ctx.ui.debugWindow);
    }
    ctx.debugService = ctx.services.GetService(kBusDebug);
    ctx.services.SetDebugService(ctx.debugService);
    WriteLog(std::string("tarnix Version ") + kProgramVersion);
    WriteLog(kBanner);
    WriteLog("Initializing...");
    systemPlugin = ctx.MakeSystemPlugin();
    systemPlugin->LoadModule("system");
  } catch (...) {
    ShowFatal(kFatalDebugText + CurrentMessage(), kFatalDebugCaption);
    return false;
  }
  // Plugin files of earlier versions go; the system plugin leads the list and
  // the libraries of the folder follow it.
  try {
    DeleteObsoletePlugins(ctx.PluginsFolder());
    ctx.plugins.emplace(ctx.HandlerFactory());
    // A system plugin that fails its initialisation stays here and goes with it.
    ctx.plugins->AddPlugin(systemPlugin);
    ctx.plugins->LoadFolder((ctx.PluginsFolder() / "*.so").string());
  } catch (...) {
    ShowFatal(kFatalPluginsText + CurrentMessage(), kFatalPluginsCaption);
    return false;
  }
  // The language; without a language file nothing can be shown.
  try {
    ctx.language = ctx.world.language ? ctx.world.language(ctx) : MakeBuiltInLanguage();
    if (!ctx.language->HasLanguageFile()) {
      ShowFatal(kFatalNoLanguageText, kFatalNoLanguageCaption);
      return false;
    }
  } catch (...) {
    ShowFatal(kFatalLanguageText + CurrentMessage(), kFatalLanguageCaption);
    return false;
  }
  // From here on Finalize has work to do.
  ctx.Enter(THostState::kLoaded);
  WriteLog("Initialization complete.");
  return true;
}

void GoOnline(THost& ctx) {
  const TXMLSettingType setting = ctx.config.GetSetting();
  // The port first: the service and the router are told only a port this
  // program holds, or the members would be sent to whoever holds it.
  const bool portTaken = TakeServerPort(ctx);
  // The login at the connection service (names starting with "#" need none).
  const TXMLRegistationType registation = setting.GetRegistation();
  if (!portTaken) {
    WriteLog("Not logging in: no port to be reached at.");
  } else if (registation.GetEnabled()) {
    const std::string name = registation.GetName();
    if (!name.empty() && name.front() == '#') {
      ctx.connectionService->MarkLoggedIn();
    } else if (ctx.connectionService->Login(name, registation.GetPass(), true,
                                            ctx.server->ListeningPort())) {
      ctx.connectionService->GetMemberAddresses();
    } else {
      ShowMessageBox(ctx.Text("mainform", "LOGIN_FAILED"), kApplicationTitle, kMbOk | kMbIconError);
    }
  }
  // Plugins learn that the program is up.
  ctx.events.NotifyEvent(kBusSystemLoaded, 0, 0);
  // Every stored member; an exception (such as connecting to oneself) ends the
  // pass with its message.
  WriteLog("Connecting to all members..");
  try {
    ctx.members->ConnectAll();
  } catch (...) {
    ShowMessageBox(CurrentMessage(), ctx.Text("mainform", "CONNECTION"), kMbOk | kMbIconError);
  }
  // The port on the router, when wanted.
  if (portTaken && setting.GetServer().GetUpnp()) {
    WriteLog("Portmapping..");
    ctx.portMapped = SetPortMapping(ctx, true);
    if (ctx.portMapped) {
      WriteLog("Portmapping succeeded.");
    } else {
      ShowMessageBox(ctx.Text("mainform", "MSG_FAIL_UPNP"), ctx.Text("gen", "ERR"),
                     kMbOk | kMbIconError);
      WriteLog("Portmapping failed.");
    }
  }
  // Peers may come in from now on.
  if (portTaken) {
    ctx.server->StartListening();
    // Now the service can see whether members can reach this program.
    CheckReachability(ctx);
  }
  // The own line says whether members can reach this program.
  if (ctx.ui.mainWindow != nullptr) ctx.ui.mainWindow->RefreshOwnState();
  // From here on, drops are retried.
  if (ctx.reconnect) ctx.reconnect->SetEnabled(true);
}

TWindowGeometry StoredWindowGeometry(const TXMLMainformType& form) {
  TWindowGeometry g{form.GetLeft(), form.GetTop(), form.GetWidth(), form.GetHeight()};
  // The configuration's built-in size is too small for the tab labels, the
  // transfer list and the state texts: a window never resized gets ours.
  if (g.width == kBuiltInWindowWidth && g.height == kBuiltInWindowHeight) {
    g.width = kDefaultWindowWidth;
    g.height = kDefaultWindowHeight;
  }
  return g;
}

TWindowGeometry PlaceNextToTaskbar(const TScreenLayout& screen, int width, int height) {
  const TScreenRect& bar = screen.taskbar;
  TWindowGeometry g{0, 0, width, height};
  if (bar.right - bar.left < screen.width) {
    // A vertical taskbar: at its right or left side.
    g.top = screen.height - height;
    g.left = bar.left > 0 ? bar.left - width : bar.right;
  } else {
    // A horizontal taskbar: below it at the top, or on its top edge.
    g.left = screen.width - width;
    g.top = bar.bottom < screen.height ? bar.bottom : screen.height + bar.top - height - bar.bottom;
  }
  return g;
}

void FirstRunSetup(THost& ctx) {
  IFirstRunDialogs* dialogs = ctx.ui.firstRun;
  if (dialogs == nullptr) {
    WriteLog("Not configured, and no one to ask: write the configuration first (tarnix-config).");
    return;
  }
  const TXMLSysconType syscon = ctx.config.GetSyscon();
  // The stored language stays a language folder's name, or empty.
  {
    const std::vector<std::string> languages = LanguageList(ctx.LanguageFolder());
    const std::string current = syscon.GetLanguage();
    const std::string chosen = dialogs->SelectLanguage(
        languages, PreselectedLanguage(languages, LanguageForSystemLocale(), current));
    const auto listed = [&](const std::string& name) {
      return std::find(languages.begin(), languages.end(), name) != languages.end();
    };
    if (listed(chosen)) {
      syscon.SetLanguage(chosen);
    } else if (!listed(current)) {
      syscon.SetLanguage("");
    }
    if (syscon.GetLanguage() != current) ReloadLanguage(ctx);
  }
  // The login dialog; a cancel leaves the profile unconfigured.
  const TXMLSettingType setting = ctx.config.GetSetting();
  const TXMLRegistationType registation = setting.GetRegistation();
  const TLoginResult login = dialogs->Login(registation.GetName(), registation.GetPass());
  if (login.result != kIdOk) return;
  // The account and the display name as given.
  registation.SetName(login.name);
  registation.SetPass(login.pass);
  registation.SetEnabled(login.enabled);
  const TXMLProfileType profile = setting.GetProfile();
  profile.SetDispname(login.name);
  profile.SetConfigured(true);
  // Registration as a Messenger application, when a messenger is there and the user wants it.
  const std::unique_ptr<IMessengerAddin> messenger =
      ctx.world.messenger ? ctx.world.messenger() : MakeSessionlessMessenger();
  if (messenger && messenger->Available() &&
      ShowMessageBox(ctx.Text("mainform", "REGISTER_MESSENGER"), ctx.Text("gen", "CNFM"),
                     kMbYesNo | kMbIconQuestion) == kIdYes) {
    messenger->Register();
  }
  // Whether to check for a newer version at every start.
  syscon.SetVercheck(ShowMessageBox(ctx.Text("mainform", "VERSION_CHECK"), ctx.Text("gen", "CNFM"),
                                    kMbYesNo | kMbIconQuestion) == kIdYes);
  // Configured again: a dialog above may have failed after the first mark.
  profile.SetConfigured(true);
  // The window goes next to the taskbar.
  if (ctx.ui.mainWindow != nullptr) {
    const TXMLMainformType form = syscon.GetMainform();
    const TWindowGeometry stored = StoredWindowGeometry(form);
    const TWindowGeometry g =
        PlaceNextToTaskbar(ctx.ui.mainWindow->ScreenLayout(), stored.width, stored.height);
    form.SetLeft(g.left);
    form.SetTop(g.top);
    form.SetWidth(g.width);
    form.SetHeight(g.height);
  }
}

void Finalize(THost& ctx) {
  if (!ctx.Initialized()) return;
  // Plugins learn of the end while the members and the bus still exist.
  WriteLog("Finalizing...");
  ctx.Enter(THostState::kFinalizing);
  ShutdownStep("system/finalize", [&] { ctx.events.NotifyEvent(kBusSystemFinalize, 0, 0); });
  // Live links end before anything they use goes.
  ShutdownStep("disconnecting", [&] {
    if (!ctx.members) return;
    for (int i = 0; i < ctx.members->Count(); ++i) {
      const THCMemberPtr member = ctx.members->Get(i);
      if (!member || !member->Connected()) continue;
      WriteLog("Disconnecting.." + member->Name());
      member->Disconnect();
    }
  });
  // No new peers.
  ShutdownStep("server stop", [&] {
    if (ctx.reconnect) ctx.reconnect->SetEnabled(false);
    if (ctx.server) ctx.server->StopListening();
  });
  // The bus empties (the debug service stays until the debugger goes).
  ShutdownStep("services", [&] { ctx.services.Clear(); });
  WriteLog("Services cleared.");
  ShutdownStep("events", [&] { ctx.events.Clear(); });
  WriteLog("Events cleared.");
  // The router mapping goes after the bus, before the objects.
  if (ctx.portMapped) {
    SetPortMapping(ctx, false);
    ctx.portMapped = false;
    WriteLog("Portmapping canceled.");
  }
  // The objects, in the order that each outlives what uses it.
  ShutdownStep("connection service", [&] { ctx.connectionService.reset(); });
  ShutdownStep("plugins", [&] { ctx.UnloadPlugins(); });
  ShutdownStep("reconnect", [&] { ctx.StopReconnect(); });
  ShutdownStep("members", [&] { ctx.members.reset(); });
  // The server and the host handle last of the core objects.
  ShutdownStep("server", [&] {
    if (ctx.server) ctx.server->StopListening();
    ctx.server.reset();
  });
  ShutdownStep("handler", [&] { ctx.hostHandler.Reset(); });
  // The configuration is saved once everything that changes it has gone.
  WriteLog("Handler terminated.");
  try {
    SaveConfig(ctx.config);
    WriteLog("Configs Saved.");
  } catch (...) {
    // Before the first form initialisation the folder "config" may not exist
    // yet; the run ends all the same.
    WriteLog("Configs not saved: " + CurrentMessage());
  }
  ctx.Enter(THostState::kEnded);
  WriteLog("Finalization complete.");
  ShutdownStep("debugger", [&] { ctx.debugger.reset(); });
}

void ExitProgram(THost& ctx, bool force) {
  // Ignored while busy (starting, closing); deferred while Start runs.
  if (ctx.Busy()) return;
  if (ctx.Starting()) {
    // Tearing down under a running Start would pull its objects away: run it
    // once Start is over.
    ctx.pendingExit = ctx.pendingExit.value_or(false) || force;
    return;
  }
  IMainWindowPort& window = Window(ctx);
  // The question, unless forced.
  if (!force) {
    if (ShowMessageBox(ctx.Text("mainform", "DOYOUEXIT"), kApplicationTitle,
                       kMbOkCancel | kMbIconQuestion) != kIdOk) {
      return;
    }
    // Another exit may have run while the question was open.
    if (ctx.Busy()) return;
  }
  // The closing state and the panel that shows it.
  ctx.Enter(THostState::kClosing);
  ctx.pendingExit.reset();
  window.EnableConnectTimer(false);
  window.SetStatusText(ctx.Text("mainform", "FINALIZE_DISCONNECTING"));
  window.ShowStartingPanel();
  // The window geometry for the next start.
  if (!ctx.config.IsNull()) {
    ShutdownStep("window geometry", [&] {
      const TWindowGeometry g = window.Geometry();
      const TXMLMainformType form = ctx.config.GetSyscon().GetMainform();
      form.SetLeft(g.left);
      form.SetTop(g.top);
      form.SetWidth(g.width);
      form.SetHeight(g.height);
    });
  }
  // Logout at the connection service.
  window.SetStatusText(ctx.Text("mainform", "FINALIZE_LOGOUT"));
  ShutdownStep("logout", [&] {
    if (ctx.connectionService) ctx.connectionService->Logout();
  });
  // The shut-down sequence, then the window and the application end.
  Finalize(ctx);
  if (ctx.State() == THostState::kClosing) ctx.Enter(THostState::kEnded);
  try {
    window.HideWindow();
    ctx.language.reset();
  } catch (...) {
  }
  window.HideTrayIcon();
  window.TerminateApplication();
}

bool SetPortMapping(THost& ctx, bool add) {
  try {
    const int port = ctx.config.GetSetting().GetServer().GetPort();
    return add ? ctx.routerPort.Map(port, ctx.world, ctx.mainLoop)
               : ctx.routerPort.Unmap(ctx.world);
  } catch (...) {
    return false;
  }
}

void CheckReachability(THost& ctx) {
  if (!ctx.connectionService || ctx.config.IsNull()) return;
  // Reached from outside now: links that go round through the relay are
  // ended as drops, so that the quick reconnect finds the direct way.
  ctx.reachabilityCheck.SetOnReport([&ctx](const TReachabilityReport& report) {
    if (!report.Reachable() || !ctx.members || ctx.finalizing) return;
    for (const THCMemberPtr& member : ctx.members->Snapshot()) {
      if (!member->Online() || !member->Relayed()) continue;
      WriteLog("Reachable directly now: ending the relayed link to " + member->Name());
      if (const TTranserThreadPtr link = member->Link()) link->Disconnect();
    }
  });
  ctx.reachabilityCheck.Start(ctx.mainLoop, ctx.connectionService->ReachabilityQuery(),
                              ctx.routerPort.State(),
                              ctx.config.GetSetting().GetServer().GetUpnp());
}

void HandleShutdownQuery(THost& ctx) {
  if (ctx.Busy() && !ctx.Starting()) return;  // an exit is already under way
  ctx.pendingExit = true;
}

void RunPendingExit(THost& ctx) {
  if (ctx.Starting() || !ctx.pendingExit) return;
  const bool force = *ctx.pendingExit;
  ctx.pendingExit.reset();
  ExitProgram(ctx, force);
}

void HandleApplicationException(THost& ctx, const std::string& className,
                                const std::string& message) {
  WriteLog("Encounted exception: " + className + " - " + message);
  if (ctx.Busy() && ctx.ui.mainWindow != nullptr) ctx.ui.mainWindow->TerminateApplication();
}

bool CreateWindowsGuarded(const std::function<void()>& create) {
  try {
    create();
    return true;
  } catch (...) {
    ShowFatal(kFatalEntryText, kFatalEntryCaption);
    return false;
  }
}

int RunProgram(THost& ctx, const std::function<void()>& runMessageLoop) {
  bool started = false;
  try {
    started = Start(ctx);
  } catch (...) {
    const ExceptionText e = DescribeCurrentException();
    HandleApplicationException(ctx, e.className, e.message);
  }
  if (started) {
    RunPendingExit(ctx);
    runMessageLoop();
  }
  WriteLog("Shutting down.");
  return 0;
}

void RunVersionCheck(THost& ctx) {
  if (!ctx.language) return;
  try {
    if (!ctx.world.http) return;
    const std::optional<std::string> answer =
        ctx.world.http->HttpGet(ctx.urls.versionFile, ctx.urls.agent);
    if (!answer) return;
    const std::optional<TAlert> alert = VersionCheckAlert(*answer, kProgramVersion, *ctx.language);
    if (alert) RaiseAlert(ctx, *alert);
  } catch (...) {
    // The check never reports.
  }
}

void ShowDonationBanner(THost& ctx) {
  if (!ctx.language) return;
  RaiseAlert(ctx, DonationAlert(*ctx.language));
}

std::intptr_t RaiseAlert(THost& ctx, const TAlert& alert) {
  return RaiseAlert(ctx.services, alert);
}

}  // namespace tarnix
