// tarnix: the program entry. Creates the application and its windows, then
// runs the start-up sequence, the event loop and the shut-down sequence.
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/CommandLine.h"
#include "app/startup/Headless.h"
#include "app/startup/Host.h"
#include "app/startup/LanguageSubsystem.h"
#include "app/startup/MainLoop.h"
#include "app/startup/MessageBox.h"
#include "app/startup/MessengerSubsystem.h"
#include "app/startup/NetSubsystems.h"
#include "app/startup/ServiceUrls.h"
#include "app/startup/ShutdownSignals.h"
#include "app/startup/Startup.h"
#include "app/startup/StartupTexts.h"
#include "core/members/MemberList.h"
#include "messenger/HandOverFile.h"
#include "messenger/MessengerAddin.h"
#include "messenger/MessengerBridge.h"
#include "messenger/RuntimeFolder.h"
#include "netservices/connection/ServiceProtocol.h"
#include "plugin/api/THCPMember.h"
#include "plugin/loader/THCPluginList.h"
#include "sdk/HCFolders.h"
#include "sdk/THCPLanguage.h"
#include "tarnix/Version.h"
#include "transport/log/Log.h"
#include "transport/time/TickClock.h"
#include "ui/DebugWindow.h"
#include "ui/EventLoopWait.h"
#include "ui/HostLanguage.h"
#include "ui/IconOptions.h"
#include "ui/InstanceChannel.h"
#include "ui/MainWindow.h"
#include "ui/NewMemberPrompt.h"
#include "ui/OwnIdentity.h"
#include "ui/PictureCheck.h"
#include "ui/ProgramDriver.h"
#include "ui/QtPorts.h"
#include "ui/ScreenshotTour.h"
#include "ui/SettingsDialog.h"
#include "ui/StyleIcons.h"
#include "ui/SystemUi.h"
#include "ui/TranslateForm.h"
#include "ui/WindowImages.h"

namespace {

// Printed on standard output for --help (exit 0) and on standard error after an unknown option
// (exit 2).
constexpr const char* kUsage =
    "Usage: tarnix [/name USER] [/debug] [/setting] [/local] [/offline]\n"
    "\n"
    "Peer-to-peer messaging with a fixed circle of friends.\n"
    "\n"
    "  /name USER  use USER as the connection service account (saved)\n"
    "  /debug      write every log line to debug.log in the state folder\n"
    "  /setting    open the settings before going online\n"
    "  /local      use the developer test server for the services\n"
    "  /offline    use no network services and skip the version check\n"
    "  --quit      end the copy that runs from this program folder, saving its\n"
    "              configuration, and wait until it has ended\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "  --headless  run without a display and without windows (an always-on member):\n"
    "              no dialog is shown; what one would ask is refused and logged\n"
    "\n"
    "SIGTERM, SIGINT and SIGHUP end the program in order, saving the configuration.\n"
    "One copy runs per program folder: starting it again shows the running copy.\n"
    "\n"
    "A writable program folder keeps the configuration (config/), the chat history\n"
    "and debug.log beside the program. Installed, each user's are kept in\n"
    "$XDG_CONFIG_HOME/tarnix (config.dat, bubbyicon/), $XDG_DATA_HOME/tarnix (chat\n"
    "history, file journal, identity) and $XDG_STATE_HOME/tarnix (debug.log).\n";

// Gives the path of the running executable, so the program folder and the single-copy key follow
// the real file rather than the way the program was started.
std::filesystem::path ProgramFile(const char* argv0) {
  std::error_code error;
  // On Linux /proc/self/exe links to the running binary, so a start through a symlink or a PATH
  // lookup still yields the real file; the error_code overload reports a failure instead of
  // throwing.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self;
  // Fallback when the link cannot be read: argv[0] is made absolute against the current working
  // directory, e.g. "bin/tarnix" started from /home/u becomes /home/u/bin/tarnix.
  return std::filesystem::absolute(argv0);
}

// Builds one set of lines per loaded plugin for the settings dialog; a null list gives an empty
// vector, because the loop condition tests the pointer before calling Count().
std::vector<tarnix::TPluginInfoLines> PluginInfo(tarnix::THCPluginList* plugins) {
  std::vector<tarnix::TPluginInfoLines> lines;
  for (int i = 0; plugins != nullptr && i < plugins->Count(); ++i) {
    const tarnix::THCPlugin* plugin = plugins->Items(i);
    // A plugin's description in the chosen language: "Description" of the
    // section "Plugin" in the language file named after the plugin; its own
    // text where there is none.
    const tarnix::THCPLanguage reader(plugin->Name());
    const std::string translated = reader.ReadValue("Plugin", "Description");
    lines.push_back(
        {plugin->Name(), plugin->Version(),
         translated.empty() ? plugin->Description() : tarnix::THCPLanguage::Unescape(translated),
         plugin->Author(), plugin->Copyright()});
  }
  return lines;
}

}  // namespace

// Steps run in a fixed order: help and version, the argument check, the single-copy paths, --quit,
// the headless environment, signals, the Qt application, windows, wiring of the host, the instance
// server and finally the event loop in RunProgram.
int main(int argc, char** argv) {
  // The whole command line as given; Qt takes its own options out of argv.
  const std::vector<std::string> arguments(argv, argv + argc);
  // Help and version are answered before anything else, wherever they stand on the line, so they
  // work without a display or lock and even next to an unknown option; the first one found wins.
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arguments[i] == "--version") {
      std::cout << "tarnix " << tarnix::kProgramVersion << '\n';
      return 0;
    }
  }
  // Exit status 2 marks a bad command line, apart from status 1, which the later run-time failures
  // return.
  if (const std::optional<std::string> unknown = tarnix::UnknownArgument(arguments)) {
    std::cerr << "tarnix: unknown option " << *unknown << "\n\n" << kUsage;
    return 2;
  }

  // One running copy per program folder: a second start shows the first and
  // ends, so two copies never fight over the port or save over each other.
  const std::filesystem::path programFile = ProgramFile(argv[0]);
  // The program folder keys the single-copy lock, so copies installed in different folders can run
  // side by side.
  const std::filesystem::path programFolder = programFile.parent_path();
  std::optional<tarnix::TInstancePaths> instance;
  const std::filesystem::path instanceKey = tarnix::FoldersFor(programFolder).InstanceKey();
  try {
    // If the usual place for the lock and socket throws, the same key is used through
    // InstancePathsIn instead, and the reason is reported on standard error.
    instance = tarnix::InstancePathsFor(instanceKey);
  } catch (const std::exception& e) {
    // Never two copies: the lock moves to a folder that is this user's.
    instance = tarnix::InstancePathsIn(instanceKey);
    std::cerr << "tarnix: " << e.what() << "; the single-copy lock is kept in "
              << instanceKey.string() << " instead\n";
  }
  // --quit is handled after the paths are known, since it talks to the running copy through their
  // socket, and before the lock is taken, so this process never holds the lock itself.
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] != "--quit") continue;
    // Without instance paths there is no socket to ask, so --quit fails with status 1.
    if (!instance) return 1;
    // Both an ended copy and no running copy count as success (0); only a copy that does not end
    // gives 1.
    switch (tarnix::QuitRunningCopy(*instance)) {
      case tarnix::TQuitOutcome::Ended:
        std::cout << "tarnix: the running copy has ended.\n";
        return 0;
      case tarnix::TQuitOutcome::NoneRunning:
        std::cout << "tarnix: no copy of " << programFolder.string() << " is running.\n";
        return 0;
      case tarnix::TQuitOutcome::NoAnswer:
        std::cerr << "tarnix: the running copy did not end.\n";
        return 1;
    }
  }
  // Held through a unique_ptr for the whole of main, so the lock lasts until main returns.
  std::unique_ptr<tarnix::TInstanceLock> instanceLock;
  if (instance) {
    instanceLock = std::make_unique<tarnix::TInstanceLock>(instance->lock);
    // A lock not acquired means another copy holds it. A session launch goes on to the hand-over
    // below; any other start asks the holder to SHOW itself and exits 0 when it answers.
    if (!instanceLock->Acquired() && !tarnix::IsSessionLaunch(arguments)) {
      if (tarnix::AskRunningCopy(instance->socket, "SHOW")) return 0;
      std::cerr << "tarnix: a copy of " << programFolder.string() << " runs but does not answer.\n";
      return 1;
    }
  }

  // Headless: no display is needed and none is used; the plugins learn it
  // from the environment and log what they would have asked.
  const bool headless = tarnix::HasArgument(arguments, "--headless");
  // Set before QApplication is constructed so that Qt chooses the offscreen platform; the third
  // argument 1 overwrites any value already in the environment.
  if (headless) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TARNIX_HEADLESS", "1", 1);
  }

  // First, so that a shutdown signal from now on is a query, never a kill.
  tarnix::TShutdownSignals shutdownSignals;

  QApplication app(argc, argv);
  QApplication::setApplicationName(tarnix::kApplicationTitle);
  QApplication::setApplicationDisplayName(tarnix::kApplicationTitle);
  // The program lives in the tray: hiding the last window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  // setStyle takes ownership of the style, hence the bare new with no delete.
  QApplication::setStyle(new tarnix::TDirectIconStyle());  // owned by the application

  // Both ports are built and the reference picks one, so the chosen object lives until main ends.
  tarnix::TQtMessageBoxPort windowMessageBox;
  tarnix::THeadlessMessageBox loggedMessageBox;
  tarnix::IMessageBoxPort& messageBox =
      headless ? static_cast<tarnix::IMessageBoxPort&>(loggedMessageBox) : windowMessageBox;
  // Installs the chosen port for the rest of main, so questions raised from here on are shown or
  // logged according to --headless.
  tarnix::ScopedMessageBoxPort entryMessageBox(&messageBox);

  tarnix::TNoMessengerBridge messengerBridge;
  // Reached with an unacquired lock only for a session launch, because every other such start has
  // already returned above.
  if (instanceLock && !instanceLock->Acquired()) {
    // Started for a messenger session while a copy runs: hand it over and end.
    tarnix::TMessengerAddinPorts ports;
    ports.messageBox = [](const std::string& text, const std::string& caption, unsigned type) {
      return tarnix::ShowMessageBox(text, caption, type);
    };
    ports.processId = getpid();
    tarnix::THCMessengerAddin launched(messengerBridge, std::move(ports));
    // The session file is handed over through the user's runtime folder, and the callback asks the
    // running copy to take it with HANDOVER; success ends this start with 0.
    if (launched.HandOverSession(tarnix::UserRuntimeFolder() / tarnix::kHandOverFileName, [&] {
          return tarnix::AskRunningCopy(instance->socket, "HANDOVER");
        })) {
      return 0;
    }
    std::cerr << "tarnix: a copy of " << programFolder.string() << " runs but does not answer.\n";
    return 1;
  }
  // The windows are built inside CreateWindowsGuarded, and main ends with 1 when it reports
  // failure rather than going on with windows half made.
  std::unique_ptr<tarnix::TfrmMain> mainWindow;
  std::unique_ptr<tarnix::TfrmNewMember> newMemberPrompt;
  if (!tarnix::CreateWindowsGuarded([&] {
        mainWindow = std::make_unique<tarnix::TfrmMain>();
        newMemberPrompt = std::make_unique<tarnix::TfrmNewMember>();
      })) {
    return 1;
  }
  // The system plugin's user-interface services act on the main window.
  tarnix::TQtSystemUi systemUi(*mainWindow);
  tarnix::TQtPictureCheck pictures;
  tarnix::TQtFirstRunDialogs firstRun;
  tarnix::TSettingsOpener settings;
  tarnix::TQtDebugWindow debugWindow;
  // The notice port is given the main window as its parent.
  tarnix::TQtNoticePort notices(mainWindow.get());

  tarnix::TMainLoop loop;
  // The outside world of this run: the real clients are plugged in here.
  tarnix::THostWorld world;
  // Positional initialisation: the order must match the members of the world's ui part.
  world.ui = {&messageBox,           &firstRun, &settings,    mainWindow.get(),
              newMemberPrompt.get(), &pictures, &debugWindow, &notices};
  // Headless: the window is never shown, no dialog is opened (a first run ends
  // unconfigured, "/setting" ends the program) and unknown peers are refused.
  tarnix::THeadlessWindow headlessWindow(*mainWindow);
  tarnix::THeadlessNewPeerPrompt headlessPrompt;
  // headlessWindow and headlessPrompt are declared outside this block so that they live as long as
  // the host that keeps pointers to them.
  if (headless) {
    world.ui.firstRun = nullptr;
    world.ui.settings = nullptr;
    world.ui.mainWindow = &headlessWindow;
    world.ui.newPeerPrompt = &headlessPrompt;
    world.ui.debugWindow = nullptr;
  }
  world.systemUi = &systemUi;
  // The services, language and messenger are plugged into the world before it is moved into the
  // host a few lines below.
  tarnix::PlugNetServices(world);
  tarnix::PlugLanguage(world);
  std::unique_ptr<tarnix::THCMessengerAddin> messenger;
  // The messenger itself is created only after the host exists, since its ports come from the
  // host; the getter reads messenger.get() at call time and gives null until then.
  tarnix::PlugMessenger(world, [&messenger] { return messenger.get(); });
  // The world is moved into the host; from here on it is reached only through ctx, e.g.
  // ctx.ui.mainWindow in the instance server.
  tarnix::THost ctx(programFile.parent_path(), arguments, loop, std::move(world));
  // Every form of the host reads through the run's reader.
  tarnix::SetHostLanguage([&ctx] { return tarnix::HostReader(ctx); });
  // The picked language is stored first, then a fresh "tarnix" reader is built and the dialog is
  // retranslated from section "frmSelLang", so the dialog previews the choice at once.
  firstRun.SetLanguagePreview([&ctx](tarnix::TfrmSelLang& dialog, const std::string& language) {
    ctx.config.GetSyscon().SetLanguage(language);
    const tarnix::THCPLanguage reader("tarnix");
    tarnix::TranslateForm(dialog, reader, "frmSelLang");
  });
  {
    tarnix::TMessengerAddinPorts ports = tarnix::MessengerAddinPorts(ctx);
    // The partner may take seconds to appear: the window stays alive meanwhile,
    // and an exit asked for cuts the wait short.
    ports.wait = [&ctx](int ms) {
      return tarnix::WaitWithEventLoop(
          ms, [&ctx] { return ctx.pendingExit.has_value() || tarnix::DialogsRefused(); });
    };
    messenger = std::make_unique<tarnix::THCMessengerAddin>(messengerBridge, std::move(ports));
  }
  // Gives null until both the plugin context and the member list exist; the member found by user
  // ID is passed on as it is.
  systemUi.SetMemberViews([&ctx](std::int32_t userId) -> tarnix::HCPtr<IHCPMember> {
    if (!ctx.pluginContext || !ctx.members) return nullptr;
    return tarnix::THCPMember::Create(ctx.pluginContext, ctx.members->FindByUserID(userId));
  });
  newMemberPrompt->SetTextSource([&ctx](const std::string& section, const std::string& key) {
    return ctx.Text(section, key);
  });
  // One text source is shared by the main window, icon options and settings, and each call reads
  // ctx at the time it is made.
  const auto text = [&ctx](const std::string& section, const std::string& key) {
    return ctx.Text(section, key);
  };
  const auto webBase = [&ctx] { return ctx.urls.base; };
  const auto ownIdentity = [&ctx] { return tarnix::OwnIdentityOf(ctx); };
  mainWindow->SetEnv({
      .programFolder = ctx.programFolder,
      .text = text,
      .members = [&ctx] { return ctx.members ? &*ctx.members : nullptr; },
      .config = [&ctx] { return ctx.config; },
      .busy = [&ctx] { return ctx.Busy(); },
      .finalizing = [&ctx] { return ctx.finalizing.load(); },
      .ownStateNote = [&ctx]() -> std::string {
        // A refused port outranks the login state and is shown first.
        if (ctx.server && ctx.server->PortRefused()) return ctx.Text("mainform", "NOT_REACHABLE");
        // The state follows the service: a refused or lost login is shown.
        const tarnix::THostState state = ctx.State();
        // Only opening or running counts as up; NOT_LOGGED_IN is shown when registration is
        // enabled and the connection service exists but has no login, and an empty string means no
        // note at all.
        const bool up =
            state == tarnix::THostState::kOpening || state == tarnix::THostState::kRunning;
        if (up && !ctx.config.IsNull() && ctx.config.GetSetting().GetRegistation().GetEnabled() &&
            ctx.connectionService && !ctx.connectionService->Logined())
          return ctx.Text("mainform", "NOT_LOGGED_IN");
        return {};
      },
      .startTick = [&ctx] { return ctx.startTick; },
      .now = [] { return tarnix::SystemTickClock()->Now(); },
      .alert = [&ctx](const tarnix::TAlert& alert) { tarnix::RaiseAlert(ctx, alert); },
      .exit = [&ctx](bool force) { tarnix::ExitProgram(ctx, force); },
      .settings = [&settings] { settings.OpenSettings(false, 0); },
      .buddyIconOptions =
          [&ctx, &mainWindow, text] {
            // A fresh environment is built each time the icon options are opened.
            tarnix::TIconOptionsEnv icons;
            icons.text = text;
            icons.programFolder = ctx.programFolder;
            icons.broadcastIcon = [&ctx] {
              if (tarnix::THCMemberList* members = (ctx.members ? &*ctx.members : nullptr))
                members->BroadcastIcon();
            };
            icons.refreshOwnState = [&mainWindow] { mainWindow->RefreshOwnState(); };
            tarnix::ShowIconOptions(std::move(icons), mainWindow.get());
          },
      .lookupAddresses =
          [&ctx] {
            if (ctx.connectionService) ctx.connectionService->GetMemberAddresses();
          },
      .webBase = webBase,
      .openUrl = {},
      .notifyEvent = [&ctx](const std::string& name, std::intptr_t wParam,
                            std::intptr_t lParam) { ctx.events.NotifyEvent(name, wParam, lParam); },
      .applicationException =
          [&ctx](const std::string& className, const std::string& message) {
            tarnix::HandleApplicationException(ctx, className, message);
          },
      .ownIdentity = ownIdentity,
  });
  // Installed only after SetEnv, once the window has its callbacks.
  mainWindow->InstallKeyHook();
  debugWindow.SetMembers([&ctx] { return (ctx.members ? &*ctx.members : nullptr); });
  {
    tarnix::TSettingsEnv env;
    env.text = text;
    env.config = [&ctx] { return ctx.config; };
    env.programFile = programFile;
    env.languageFolder = ctx.LanguageFolder();
    env.connectionService = [&ctx] { return ctx.connectionService.get(); };
    env.reachability = [&ctx] { return ctx.reachabilityCheck.Last(); };
    // Named loggedIn, this callback runs a reachability check through the host.
    env.loggedIn = [&ctx] { tarnix::CheckReachability(ctx); };
    // An account change is checked with a request of its own; the settings
    // dialog applies it on OK only. The running login is left alone here.
    env.loginDialog = [&ctx, text](const std::string& name, const std::string& pass) {
      // When dialogs are refused, a default result is returned without any dialog being shown.
      if (tarnix::DialogsRefused()) return tarnix::TLoginResult{};
      tarnix::TLoginDialogEnv check;
      check.text = text;
      check.login = [&ctx](const std::string& n, const std::string& p) {
        tarnix::TServiceLoginReply reply;
        if (!ctx.connectionService) return reply;
        // CheckAccount is used instead of Login, so the running session stays as it is.
        const tarnix::TAccountCheckReply checked = ctx.connectionService->CheckAccount(n, p);
        // An unknown ID is a new account: the login on OK makes it.
        reply.loggedIn =
            checked.ok || checked.statusCode == tarnix::service_protocol::kCodeUnknownUser;
        reply.statusCode = checked.statusCode;
        reply.httpStatus = checked.httpStatus;
        reply.error = checked.error;
        reply.address = ctx.urls.base;
        return reply;
      };
      return tarnix::ShowLoginDialog(check, name, pass, QApplication::activeWindow());
    };
    env.members = [&ctx] { return (ctx.members ? &*ctx.members : nullptr); };
    env.refreshOwnState = [&mainWindow] { mainWindow->RefreshOwnState(); };
    env.setTaskButton = [&mainWindow](bool visible) { mainWindow->SetTaskButton(visible); };
    // The program icon at 48 x 48 pixels stands for the own picture.
    env.ownPicture = [] { return tarnix::ProgramIcon().pixmap(48, 48); };
    // A null plugin list yields an empty vector from PluginInfo.
    env.plugins = [&ctx] { return PluginInfo((ctx.plugins ? &*ctx.plugins : nullptr)); };
    env.serviceBase = webBase;
    env.ownIdentity = ownIdentity;
    settings.SetEnv(std::move(env));
  }
  firstRun.SetLoginEnv({
      .text = text,
      .login =
          [&ctx](const std::string& name, const std::string& pass) {
            if (!ctx.connectionService) return tarnix::TServiceLoginReply{};
            // The first run performs a real Login, unlike the account check in the settings; the
            // reply is taken from the service's last answer and carries the base address now in
            // use.
            const bool loggedIn = ctx.connectionService->Login(name, pass, false, 0);
            tarnix::TServiceLoginReply reply =
                tarnix::LastLoginReply(*ctx.connectionService, loggedIn);
            reply.address = ctx.urls.base;
            return reply;
          },
      .storeEnabled =
          [&ctx](bool enabled) {
            if (!ctx.config.IsNull()) ctx.config.GetSetting().GetRegistation().SetEnabled(enabled);
          },
      .openWebPage =
          [webBase](const std::string& path) {
            // An empty pages address opens no browser.
            const std::string pages = tarnix::ServicePagesOf(webBase()).pages;
            if (!pages.empty())
              QDesktopServices::openUrl(QUrl(QString::fromStdString(pages + path)));
          },
      // The first run: the address is used at once, for the login tried now.
      .serviceUrl = webBase,
      .storeServiceUrl =
          [&ctx](const std::string& url) {
            // The address is written to the configuration and applied to ctx.urls at once, so the
            // next request uses it.
            if (ctx.config.IsNull()) return;
            ctx.config.GetSetting().GetRegistation().SetServiceurl(url);
            tarnix::ApplyConfiguredServiceUrl(ctx.urls, url);
          },
  });
  if (!headless) {
    tarnix::StartScreenshotTourIfAsked(*mainWindow, *newMemberPrompt, settings, debugWindow);
  }
  tarnix::TProgramDriver driver(ctx, loop, shutdownSignals);

  std::unique_ptr<tarnix::TInstanceServer> instanceServer;
  // Only the copy that holds the lock listens for SHOW, HANDOVER and quit requests from later
  // starts.
  if (instanceLock && instanceLock->Acquired()) {
    instanceServer = std::make_unique<tarnix::TInstanceServer>(tarnix::TInstanceServer::THandlers{
        .show =
            [&ctx] {
              tarnix::WriteLog("Shown for another start of this program folder.");
              ctx.ui.mainWindow->ShowWindow();
            },
        .handOver =
            [&messenger, &mainWindow] {
              tarnix::WriteLog("Messenger session handed over.");
              // The step itself runs from the top of the event loop; the
              // launched copy only waits until the file has been taken.
              messenger->ReceiveHandOver(tarnix::UserRuntimeFolder() / tarnix::kHandOverFileName,
                                         [&mainWindow](std::function<void()> step) {
                                           // With the main window as context, each step runs on
                                           // the next pass of the event loop and is dropped if the
                                           // window is destroyed first.
                                           QTimer::singleShot(0, mainWindow.get(), std::move(step));
                                         });
            },
        .quit =
            [&ctx] {
              tarnix::WriteLog("Asked to end by another start of this program folder.");
              // Once an exit is pending, dialogs are refused, which also cuts the messenger's wait
              // short.
              tarnix::HandleShutdownQuery(ctx);
              if (ctx.pendingExit) tarnix::RefuseDialogs();
            },
    });
    instanceServer->Listen(instance->socket);
  }
  // RunProgram receives a callable that runs Qt's event loop, and its return value becomes the
  // exit status.
  return tarnix::RunProgram(ctx, [] { QApplication::exec(); });
}
