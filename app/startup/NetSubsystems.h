#pragma once
// The real network services of the program, plugged into the host's outside
// world: the HTTP GET (version check, the system plugin's node queries), the
// connection service client and the UPnP controller.
#include "app/startup/Host.h"

namespace tarnix {

void PlugNetServices(THostWorld& world);

}  // namespace tarnix
