#pragma once
// The messenger add-in plugged into the host's outside world: the first-start
// question, the session opened at the end of a "/s" start and the plugin
// handler's OpenSession all go to one THCMessengerAddin.
#include <functional>

#include "app/startup/Host.h"
#include "messenger/MessengerAddin.h"

namespace tarnix {

// addin gives the program's add-in (not owned; null: no messenger, no session).
void PlugMessenger(THostWorld& world, std::function<THCMessengerAddin*()> addin);

// The add-in's ports over a run: language texts, message boxes, the
// connection service client, the member list and the bus, each looked up at
// the call (they exist only while the run is up). The wait and the repaint
// are the window's to add; wait defaults to none (the step does not pause).
TMessengerAddinPorts MessengerAddinPorts(THost& host);

}  // namespace tarnix
