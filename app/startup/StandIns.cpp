#include "app/startup/StandIns.h"

#include <map>
#include <utility>

namespace tarnix {
namespace {

class TBuiltInLanguage final : public ILanguage {
 public:
  // Reports a language file as present although its texts come only from the built-in table; a key
  // missing from the table gives "".
  bool HasLanguageFile() const override { return true; }
  std::string Text(const std::string& section, const std::string& key) const override {
    return BuiltInText(section, key);
  }
};

class TAcceptingConnectionService final : public IConnectionService {
 public:
  // Every login succeeds and the other calls do nothing, so asking for member addresses brings
  // none.
  bool Login(const std::string&, const std::string&, bool, int) override { return true; }
  void MarkLoggedIn() override {}
  void GetMemberAddresses() override {}
  void Logout() override {}
};

class TAcceptingUpnpController final : public IUpnpController {
 public:
  // With this controller, the router port map's two discoveries, the mapping and the removal all
  // succeed, so the port counts as mapped by UPnP without any router.
  bool DiscoverGateway() override { return true; }
  bool AddPortMapping(int, int) override { return true; }
  bool DeletePortMapping(int) override { return true; }
};

class TSessionlessMessenger final : public IMessengerAddin {
 public:
  void Register() override {}
  // Every session request is refused with false, and Register does nothing.
  bool OpenSession(const std::string&, const std::string&, bool) override { return false; }
};

}  // namespace

std::string BuiltInText(const std::string& section, const std::string& key) {
  // The table is built once, on the first call, and C++ makes that initialisation thread-safe. Its
  // "%s" and "%d" are filled in by the callers, for example by the port-conflict message code.
  static const std::map<std::pair<std::string, std::string>, std::string> kTexts = {
      {{"gen", "ERR"}, "Error"},
      {{"gen", "CNFM"}, "Confirmation"},
      {{"gen", "EXCL"}, "Attention"},
      {{"gen", "WARN"}, "Warning"},
      {{"gen", "CMPL"}, "Completed"},
      {{"mainform", "START_LOGIN"}, "Logging in..."},
      {{"mainform", "LOGIN_FAILED"}, "The login at the connection service failed."},
      {{"mainform", "CONNECTION"}, "Connection"},
      {{"mainform", "PORT_CANNOT_LISTEN"}, "Cannot listen on port %s."},
      {{"mainform", "PORT_IN_USE"}, "It is in use."},
      {{"mainform", "PORT_NO_PERMISSION"}, "No permission."},
      {{"mainform", "PORT_ERROR"}, "Error %d."},
      {{"mainform", "PORT_CHOOSE_OTHER"}, "Listen on port %s instead?"},
      {{"mainform", "PORT_NOT_REACHABLE"}, "No free port was found."},
      {{"mainform", "MSG_FAIL_UPNP"}, "The port could not be mapped on the router."},
      {{"mainform", "REGISTER_MESSENGER"}, "Register Tarnix as a Messenger application?"},
      {{"mainform", "VERSION_CHECK"}, "Check for a newer version at every start?"},
      {{"mainform", "DOYOUEXIT"}, "Do you want to exit Tarnix?"},
      {{"mainform", "FINALIZE_DISCONNECTING"}, "Disconnecting..."},
      {{"mainform", "FINALIZE_LOGOUT"}, "Logging out..."},
      {{"mainform", "CONNECTION_ERROR"}, "Connection error"},
      {{"mainform", "MEMBER_INVALID_KEY"}, "The key of %s does not match."},
      {{"main", "MSG_CNNTSELF"}, "This member is this program itself."},
      {{"main", "MSG_NEWVER"}, "A new version is available"},
      {{"main", "MSG_NEWVERDESC"}, "A member uses a newer version of Tarnix."},
      {{"frmNewMember", "lblMsg"}, "%s wants to become a member. Accept?"},
      {{"Utils", "OFFLINE"}, "Offline"},
      {{"Utils", "ONLINE"}, "Online"},
      {{"Utils", "BUSY"}, "Busy"},
      {{"Utils", "TEMPORARILY"}, "Be right back"},
      {{"Utils", "RETIRING"}, "Away"},
      {{"Utils", "TELEPHONING"}, "On the phone"},
      {{"Utils", "LUNCHTIME"}, "Out to lunch"},
      {{"Utils", "DISCONNECTED"}, "Disconnected"},
      {{"Utils", "CONNECTING"}, "Connecting"},
      {{"Utils", "BL_NEWVER"}, "A new version is available"},
      {{"Utils", "BL_DONATE"}, "Support Tarnix"},
  };
  const auto it = kTexts.find({section, key});
  // A pair not in the table, such as any "frmSetting" key, gives "". ReachabilitySentence treats
  // that as missing and uses its own English text.
  return it == kTexts.end() ? std::string() : it->second;
}

std::unique_ptr<ILanguage> MakeBuiltInLanguage() {
  return std::make_unique<TBuiltInLanguage>();
}

std::unique_ptr<IConnectionService> MakeAcceptingConnectionService() {
  return std::make_unique<TAcceptingConnectionService>();
}

std::unique_ptr<IUpnpController> MakeAcceptingUpnpController() {
  return std::make_unique<TAcceptingUpnpController>();
}

std::unique_ptr<IMessengerAddin> MakeSessionlessMessenger() {
  return std::make_unique<TSessionlessMessenger>();
}

}  // namespace tarnix
