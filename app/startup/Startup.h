#pragma once
// The start-up and shut-down sequence of tarnix over one THost (Host.h):
// load the configuration, create the core, read the command line, bring up
// the debug log, the plugins and the language, run the first-run dialogs, go
// online, and on exit tear everything down in order and save the
// configuration. Every step runs on the main thread; every fatal error is a
// message box with the captions and texts of StartupTexts.h.
#include <cstdint>
#include <functional>
#include <string>

#include "app/startup/Host.h"
#include "app/startup/UiPorts.h"
#include "config/ConfigTypes.h"
#include "core/bus/Alert.h"

namespace tarnix {

// The main window's start operation; true means the message loop is to run.
bool Start(THost& ctx);
// Registries, connection manager, sync timer, member list, server, host
// handle, connection service client; the buffer size clamp; the command line.
bool InitCore(THost& ctx);
// The switches "/name" NAME, "/debug", "/setting", "/local", "/offline".
void ParseCommandLine(THost& ctx);
// Debug log, system plugin, plugin list, language; the host is then loaded.
bool InitPlugins(THost& ctx);
// Login, "system/loaded", connecting the members, port mapping, the server.
void GoOnline(THost& ctx);
// Language choice and login of the first start; stores the account.
void FirstRunSetup(THost& ctx);
// The shut-down sequence; does nothing unless the plugins and language are up.
void Finalize(THost& ctx);
// The main window's exit operation: asks unless forced, stores the window
// geometry, logs out, finalizes and ends the message loop. Ignored while the
// host is busy; deferred while Start runs (RunPendingExit runs it later).
void ExitProgram(THost& ctx, bool force);
// Maps (add) or unmaps setting/server/port on the router; false on any failure.
bool SetPortMapping(THost& ctx, bool add);
// Asks the connection service, on a worker thread, whether the outside
// reaches the listening port; nothing when not logged in.
void CheckReachability(THost& ctx);

// The system's shutdown query (SIGTERM, SIGINT, SIGHUP): an exit without the
// question, run by RunPendingExit from the top level of the message loop.
void HandleShutdownQuery(THost& ctx);
// Runs an exit asked for earlier once Start has finished; call it where no
// dialog or nested loop is running.
void RunPendingExit(THost& ctx);

// Logs "Encounted exception: " + class + " - " + message and, while the host
// is busy, ends the message loop.
void HandleApplicationException(THost& ctx, const std::string& className,
                                const std::string& message);

// Program entry, creating the windows: runs create; when it throws, shows
// "It wasn't able to initialize." (caption "Fatal Error") and answers false.
bool CreateWindowsGuarded(const std::function<void()>& create);

// Program entry after the windows exist: Start, the message loop when Start
// succeeded, then "Shutting down.". Returns the process exit code.
int RunProgram(THost& ctx, const std::function<void()>& runMessageLoop);

// Fetches the version file and shows the new-version alert; silent on every error.
void RunVersionCheck(THost& ctx);
void ShowDonationBanner(THost& ctx);
// Calls "ui/alert" with the alert's record; -1 when no provider is registered.
std::intptr_t RaiseAlert(THost& ctx, const TAlert& alert);

// The size of the built-in configuration, which the window gets in place of
// it until the person resizes it, and the window's place and size as stored.
inline constexpr int kBuiltInWindowWidth = 225;
inline constexpr int kBuiltInWindowHeight = 300;
inline constexpr int kDefaultWindowWidth = 320;
inline constexpr int kDefaultWindowHeight = 480;
TWindowGeometry StoredWindowGeometry(const TXMLMainformType& form);

// Where the first run places the window: next to the taskbar.
TWindowGeometry PlaceNextToTaskbar(const TScreenLayout& screen, int width, int height);

}  // namespace tarnix
