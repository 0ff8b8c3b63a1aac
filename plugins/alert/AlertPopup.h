#pragma once
// The provider's own alert window, used when the desktop has no notification
// service: a small frameless popup in the bottom-right corner of the screen
// (where the tray is on most desktops), stacked above the popups still open.
// It shows its texts as plain text, marks errors and questions apart from
// information, closes itself after the display time and on a click.
//
// Threads: the user-interface thread only; needs a QApplication.
#include "plugins/alert/AlertText.h"

class QWidget;

namespace tarnix::alert {

// The object name of every popup, so tests and the desktop can find them.
inline constexpr const char* kPopupObjectName = "TarnixAlertPopup";

// Shows a popup; null when there is no QApplication.
QWidget* ShowPopup(const TAlert& alert);

// Closes every popup still open (at termination: none outlives the library).
void CloseAllPopups();

}  // namespace tarnix::alert
