#pragma once
// The host's language: the text reader of the module "tarnix", created after
// the plugins (so the language provider, itself a plugin, is there). It has a
// language file when the provider gave it a handle; every text of the host
// goes through it.
#include "app/startup/Host.h"
#include "sdk/THCPLanguage.h"

namespace tarnix {

void PlugLanguage(THostWorld& world);

// The run's reader; null before the language step, after exit, or when the
// host's language is not the reader.
const THCPLanguage* HostReader(const THost& host);

}  // namespace tarnix
