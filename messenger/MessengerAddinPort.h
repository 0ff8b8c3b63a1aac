#pragma once
// The Messenger bridge as the host sees it (THostWorld, app/startup/Host.h).
#include <string>

namespace tarnix {

// The Messenger add-in: registration as a Messenger application and the
// session with a member handed over from Messenger.
class IMessengerAddin {
 public:
  virtual ~IMessengerAddin() = default;
  // A messenger can be reached; without one the first start does not offer
  // the registration (it could only fail).
  virtual bool Available() { return true; }
  virtual void Register() = 0;
  virtual bool OpenSession(const std::string& mySessionName, const std::string& partnerSessionName,
                           bool inviter) = 0;
};

}  // namespace tarnix
