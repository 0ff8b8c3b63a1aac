#pragma once
// Where the program meets the outside world or a person, beyond the UI ports
// (UiPorts.h): the connection service, the router, the messenger, the
// language file. The host (Host.h) takes the objects behind these interfaces
// through THostWorld; the program plugs in the real clients there and tests
// their fakes. The one HTTP GET of the system is IHttpFetch
// (netservices/http/HttpFetch.h). All calls come from the main thread.
#include <string>

namespace tarnix {

// Client of the HTTP connection service.
class IConnectionService {
 public:
  virtual ~IConnectionService() = default;
  // true when the service accepted the login.
  virtual bool Login(const std::string& name, const std::string& pass, bool hashPassword,
                     int port) = 0;
  // Marks the client logged in without any request (names that begin with "#").
  virtual void MarkLoggedIn() = 0;
  virtual void GetMemberAddresses() = 0;
  virtual void Logout() = 0;
};

// The chosen language file: every text the user sees, by section and key.
class ILanguage {
 public:
  virtual ~ILanguage() = default;
  virtual bool HasLanguageFile() const = 0;
  virtual std::string Text(const std::string& section, const std::string& key) const = 0;
};

// One UPnP controller, alive for one mapping operation.
class IUpnpController {
 public:
  virtual ~IUpnpController() = default;
  virtual bool DiscoverGateway() = 0;
  virtual bool AddPortMapping(int externalPort, int internalPort) = 0;
  virtual bool DeletePortMapping(int externalPort) = 0;
};

// The Messenger add-in: registration as a Messenger application and the
// session with a member handed over from Messenger.
class IMessengerAddin {
 public:
  virtual ~IMessengerAddin() = default;
  virtual void Register() = 0;
  virtual bool OpenSession(const std::string& mySessionName, const std::string& partnerSessionName,
                           bool inviter) = 0;
};

}  // namespace tarnix
