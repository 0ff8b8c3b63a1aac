#pragma once
// The messenger add-in as the start-up sequence's subsystem: the first-start
// question and the session opened at the end of a "/s" start, and the plugin
// handler's OpenSession, all go to one THCMessengerAddin. WithMessengerAddin
// replaces that entry of a factory table and leaves the others as they are.
#include <functional>

#include "app/startup/Subsystems.h"
#include "messenger/MessengerAddin.h"

namespace tarnix {

struct TProgramContext;

// addin gives the program's add-in (not owned; null: no messenger, no session).
TSubsystemFactories WithMessengerAddin(TSubsystemFactories factories,
                                       std::function<THCMessengerAddin*()> addin);

// The add-in's ports over a run: language texts, message boxes, the
// connection service client, the member list and the bus, each looked up at
// the call (they exist only while the run is up). The wait and the repaint
// are the window's to add; wait defaults to none (the step does not pause).
TMessengerAddinPorts MessengerAddinPorts(TProgramContext& ctx);

}  // namespace tarnix
