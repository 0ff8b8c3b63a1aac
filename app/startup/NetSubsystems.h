#pragma once
// The network services as the start-up sequence's subsystems: the HTTP GET
// (version check, the system plugin's node queries), the connection service
// client and the UPnP controller. WithNetServices replaces those three
// entries of a factory table and leaves the others as they are.
#include "app/startup/Subsystems.h"

namespace tarnix {

class TConnectionService;
struct TProgramContext;

TSubsystemFactories WithNetServices(TSubsystemFactories factories);

// The client behind a run's connection service; null while it does not exist
// (or when a table without the network services built it).
TConnectionService* NetConnectionService(TProgramContext& ctx);

}  // namespace tarnix
