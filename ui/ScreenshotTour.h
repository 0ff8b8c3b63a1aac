#pragma once
// The screenshot tour: with TARNIX_SCREENSHOT_DIR set, the running program
// waits (at most 20 s) until a member is online, then writes PNG pictures of
// the main window, its menus and pages and of every member dialog into that
// folder and ends. scripts/screenshot.sh runs it under Xvfb, so that a person
// can look at the windows without clicking through them.
#include <functional>

namespace tarnix {

class TfrmMain;
class TfrmNewMember;

// Starts the tour when the environment asks for it; false when it does not.
bool StartScreenshotTourIfAsked(TfrmMain& window, TfrmNewMember& prompt);

}  // namespace tarnix
