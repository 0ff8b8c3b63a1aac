#pragma once
// The host's language as a subsystem of the start-up sequence: the text
// reader of the module "tarnix", created after the plugins (so the language
// provider, itself a plugin, is there). It has a language file when the
// provider gave it a handle; every text of the host goes through it.
#include "app/startup/Subsystems.h"
#include "sdk/THCPLanguage.h"

namespace tarnix {

struct TProgramContext;

// Replaces the language entry of a factory table.
TSubsystemFactories WithLanguage(TSubsystemFactories factories);

// The run's reader; null before the language step, after exit, or when the
// table's language is not the reader.
const THCPLanguage* HostReader(const TProgramContext& ctx);

}  // namespace tarnix
