#pragma once
// What the host uses for an outside-world entry of THostWorld left empty, so
// that the program runs before every client exists: built-in English texts,
// a connection service that accepts every login without a request, a router
// that accepts every mapping and a messenger without sessions. (An empty HTTP
// fetch simply fails every request, which keeps the version check silent.)
#include <memory>
#include <string>

#include "app/startup/Subsystems.h"

namespace tarnix {

// The built-in English text of section and key, "" for unknown keys.
std::string BuiltInText(const std::string& section, const std::string& key);

std::unique_ptr<ILanguage> MakeBuiltInLanguage();
std::unique_ptr<IConnectionService> MakeAcceptingConnectionService();
std::unique_ptr<IUpnpController> MakeAcceptingUpnpController();
std::unique_ptr<IMessengerAddin> MakeSessionlessMessenger();

}  // namespace tarnix
