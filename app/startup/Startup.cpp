#include "app/startup/Startup.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "config/hcConfig.h"
#include "app/startup/Debugger.h"
#include "app/startup/MessageBox.h"
#include "app/startup/StandIns.h"
#include "app/startup/StartupTexts.h"
#include "app/startup/VersionCheck.h"
#include "core/bus/ExceptionText.h"
#include "plugin/language/LanguageList.h"
#include "core/members/Member.h"
#include "plugin/loader/THCPluginList.h"
#include "sdk/HCRecords.h"
#include "tarnix/Version.h"
#include "transport/log/Log.h"
#include "transport/wire/WireFormat.h"
#include "transport/time/TickClock.h"
#include "sdk/HCBusNames.h"

namespace tarnix {
namespace {

// The message of the exception being handled; call only inside a catch block.
std::string CurrentMessage() { return DescribeCurrentException().message; }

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
  // 1
  ctx.startTick = SystemTickClock()->Now();
  ctx.Enter(THostState::kStarting);
  // Whatever way Start is left before the form is up, the start has failed.
  struct EndOfStart {
    THost& ctx;
    ~EndOfStart() {
      if (ctx.Starting()) ctx.Enter(THostState::kFailed);
    }
  } endOfStart{ctx};

  // 2
  try {
    ctx.config = LoadConfig(ConfigFile{ctx.ConfigFilePath()});
    const TXMLSysconType syscon = ctx.config.GetSyscon();
    if (syscon.GetShowonstart()) {
      const TXMLMainformType form = syscon.GetMainform();
      window.SetGeometry({form.GetLeft(), form.GetTop(), form.GetWidth(), form.GetHeight()});
      window.ShowWindow();
    }
  } catch (...) {
    ShowFatal(kFatalConfigText + CurrentMessage(), kFatalConfigCaption);
  }
  // 3
  if (!InitCore(ctx)) return false;
  // 4, 5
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
  }
  window.SetTaskButton(ctx.config.GetSyscon().GetTaskbutton());
  // 6
  if (!InitPlugins(ctx)) return false;
  // 7, 8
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

  // 9 to 21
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
    std::filesystem::create_directories(ctx.BuddyIconFolder());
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
  // 1
  if (!ctx.agentHasVersion) {
    ctx.urls.agent += kProgramVersion;
    ctx.agentHasVersion = true;
  }
  // 2
  try {
    ctx.syncTimerId = ctx.mainLoop.AddTimer([&ctx] { ctx.syncTimer.Drain(); });
    // The timer is the floor: a post has the main loop drain as soon as it is free.
    ctx.syncTimer.SetWake([&ctx] { ctx.mainLoop.Post([&ctx] { ctx.syncTimer.Drain(); }); });
    // Without a loaded configuration nothing below can be built.
    if (ctx.config.IsNull()) throw std::runtime_error("The configuration is not loaded.");
    ApplyConfiguredServiceUrl(ctx.urls, ctx.config.GetSetting().GetRegistation().GetServiceurl());
    ctx.CreateCore();
    const TXMLSenderType sender = ctx.config.GetSetting().GetSender();
    if (sender.GetBuffersize() > kMaxBufferSize) sender.SetBuffersize(kMaxBufferSize);
  } catch (...) {
    ShowFatal(kFatalCoreText + CurrentMessage(), kFatalCoreCaption);
    return false;
  }
  // 3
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
  // A
  try {
    if (ctx.modes.debugMode) {
      ctx.debugger = std::make_unique<THCDebugger>(ctx.programFolder, ctx.services);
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
  // B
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
  // C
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
  // h
  ctx.Enter(THostState::kLoaded);
  WriteLog("Initialization complete.");
  return true;
}

void GoOnline(THost& ctx) {
  const TXMLSettingType setting = ctx.config.GetSetting();
  // 1
  const TXMLRegistationType registation = setting.GetRegistation();
  if (registation.GetEnabled()) {
    const std::string name = registation.GetName();
    if (!name.empty() && name.front() == '#') {
      ctx.connectionService->MarkLoggedIn();
    } else if (ctx.connectionService->Login(name, registation.GetPass(), true,
                                            setting.GetServer().GetPort())) {
      ctx.connectionService->GetMemberAddresses();
    } else {
      ShowMessageBox(ctx.Text("mainform", "LOGIN_FAILED"), kApplicationTitle,
                     kMbOk | kMbIconError);
    }
  }
  // 2
  ctx.events.NotifyEvent(kBusSystemLoaded, 0, 0);
  // 3
  WriteLog("Connecting to all members..");
  try {
    ctx.members->ConnectAll();
  } catch (...) {
    ShowMessageBox(CurrentMessage(), ctx.Text("mainform", "CONNECTION"), kMbOk | kMbIconError);
  }
  // 4
  if (setting.GetServer().GetUpnp()) {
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
  // 5
  ctx.server->StartListening();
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
    g.top = bar.bottom < screen.height ? bar.bottom
                                       : screen.height + bar.top - height - bar.bottom;
  }
  return g;
}

void FirstRunSetup(THost& ctx) {
  IFirstRunDialogs* dialogs = ctx.ui.firstRun;
  if (dialogs == nullptr) return;
  const TXMLSysconType syscon = ctx.config.GetSyscon();
  // 1: the stored language stays a language folder's name, or empty.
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
  // 2
  const TXMLSettingType setting = ctx.config.GetSetting();
  const TXMLRegistationType registation = setting.GetRegistation();
  const TLoginResult login = dialogs->Login(registation.GetName(), registation.GetPass());
  if (login.result != kIdOk) return;
  // 3
  registation.SetName(login.name);
  registation.SetPass(login.pass);
  registation.SetEnabled(login.enabled);
  const TXMLProfileType profile = setting.GetProfile();
  profile.SetDispname(login.name);
  profile.SetConfigured(true);
  // 4
  if (ShowMessageBox(ctx.Text("mainform", "REGISTER_MESSENGER"), ctx.Text("gen", "CNFM"),
                     kMbYesNo | kMbIconQuestion) == kIdYes) {
    if (ctx.world.messenger) ctx.world.messenger()->Register();
  }
  // 5
  syscon.SetVercheck(ShowMessageBox(ctx.Text("mainform", "VERSION_CHECK"), ctx.Text("gen", "CNFM"),
                                    kMbYesNo | kMbIconQuestion) == kIdYes);
  // 6
  profile.SetConfigured(true);
  // 7
  if (ctx.ui.mainWindow != nullptr) {
    const TXMLMainformType form = syscon.GetMainform();
    const TWindowGeometry g =
        PlaceNextToTaskbar(ctx.ui.mainWindow->ScreenLayout(), form.GetWidth(), form.GetHeight());
    form.SetLeft(g.left);
    form.SetTop(g.top);
  }
}

void Finalize(THost& ctx) {
  if (!ctx.Initialized()) return;
  // 1, 2
  WriteLog("Finalizing...");
  ctx.Enter(THostState::kFinalizing);
  ShutdownStep("system/finalize", [&] { ctx.events.NotifyEvent(kBusSystemFinalize, 0, 0); });
  // 3
  ShutdownStep("disconnecting", [&] {
    if (!ctx.members) return;
    for (int i = 0; i < ctx.members->Count(); ++i) {
      const THCMemberPtr member = ctx.members->Get(i);
      if (!member || !member->Connected()) continue;
      WriteLog("Disconnecting.." + member->Name());
      member->Disconnect();
    }
  });
  // 4
  ShutdownStep("server stop", [&] {
    if (ctx.server) ctx.server->StopListening();
  });
  // 5, 6
  ShutdownStep("services", [&] { ctx.services.Clear(); });
  WriteLog("Services cleared.");
  ShutdownStep("events", [&] { ctx.events.Clear(); });
  WriteLog("Events cleared.");
  // 7
  if (ctx.portMapped) {
    SetPortMapping(ctx, false);
    ctx.portMapped = false;
    WriteLog("Portmapping canceled.");
  }
  // 8
  ShutdownStep("connection service", [&] { ctx.connectionService.reset(); });
  ShutdownStep("plugins", [&] { ctx.UnloadPlugins(); });
  ShutdownStep("members", [&] { ctx.members.reset(); });
  // 9
  ShutdownStep("server", [&] {
    if (ctx.server) ctx.server->StopListening();
    ctx.server.reset();
  });
  ShutdownStep("handler", [&] { ctx.hostHandler.Reset(); });
  // 10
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
  // 1
  if (ctx.Busy()) return;
  if (ctx.Starting()) {
    // Tearing down under a running Start would pull its objects away: run it
    // once Start is over.
    ctx.pendingExit = ctx.pendingExit.value_or(false) || force;
    return;
  }
  IMainWindowPort& window = Window(ctx);
  // 2
  if (!force) {
    if (ShowMessageBox(ctx.Text("mainform", "DOYOUEXIT"), kApplicationTitle,
                       kMbOkCancel | kMbIconQuestion) != kIdOk) {
      return;
    }
    // Another exit may have run while the question was open.
    if (ctx.Busy()) return;
  }
  // 3
  ctx.Enter(THostState::kClosing);
  ctx.pendingExit.reset();
  window.EnableConnectTimer(false);
  window.SetStatusText(ctx.Text("mainform", "FINALIZE_DISCONNECTING"));
  window.ShowStartingPanel();
  // 4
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
  // 5
  window.SetStatusText(ctx.Text("mainform", "FINALIZE_LOGOUT"));
  ShutdownStep("logout", [&] {
    if (ctx.connectionService) ctx.connectionService->Logout();
  });
  // 6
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
    std::unique_ptr<IUpnpController> upnp =
        ctx.world.upnp ? ctx.world.upnp() : MakeAcceptingUpnpController();
    // The first discovery wakes some routers; the second one decides.
    if (!upnp->DiscoverGateway()) return false;
    if (!upnp->DiscoverGateway()) return false;
    return add ? upnp->AddPortMapping(port, port) : upnp->DeletePortMapping(port);
  } catch (...) {
    return false;
  }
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
    const std::optional<std::string> answer = ctx.world.http->HttpGet(ctx.urls.versionFile, ctx.urls.agent);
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

std::intptr_t RaiseAlert(THost& ctx, const TAlert& alert) { return RaiseAlert(ctx.services, alert); }

}  // namespace tarnix
