#pragma once
// The screenshot tour: with TARNIX_SCREENSHOT_DIR set, the running program
// waits (at most 20 s) until a member is online and every pinned member that
// is not has presented its identity, then writes PNG pictures of the main
// window, its menus and pages, every member dialog (the new member with an
// invitation, members with a pinned and with a refused identity), the notices
// of refused identities, each page of the settings dialog, both pages of the debug window and the
// buddy icon options into that folder and ends. scripts/screenshot.sh runs it under Xvfb, so that a
// person can look at the windows without clicking through them.
#include <functional>

namespace tarnix {

class TfrmMain;
class TfrmNewMember;
class TSettingsOpener;
class TQtDebugWindow;

// Starts the tour when the environment asks for it; false when it does not.
// The debug window pictured is the run's own when it has one.
bool StartScreenshotTourIfAsked(TfrmMain& window, TfrmNewMember& prompt, TSettingsOpener& settings,
                                TQtDebugWindow& debugWindow);

}  // namespace tarnix
