/*
 * Links the program to a messenger. RegisterWithMessenger records the program's command line with
 * the messenger, and the messenger later launches that command with "/s". OpenSessionWithPartner
 * takes a pair of session names, either from the messenger through QuerySession or from a
 * hand-over file. It announces our own name to the connection service, polls for the partner's
 * user, finds or adds that member, calls the "messenger/MakeSession" bus service and connects to
 * the partner unless we invited. HandOverSession writes the session to a file for a copy that is
 * already running, and that copy's ReceiveHandOver takes the file and opens the session, now or
 * through `later`.
 */
#include "messenger/MessengerAddin.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/TextFormat.h"
#include "core/bus/ServiceManager.h"
#include "core/members/MemberList.h"
#include "netservices/connection/TConnectionService.h"
#include "transport/log/Log.h"

namespace tarnix {

// Keeps the text before the first '@', so "ab@cd" gives "ab"; a name without '@' gives an empty
// string.
std::string SessionName(const std::string& signInName) {
  const size_t at = signInName.find('@');
  return at == std::string::npos ? std::string() : signInName.substr(0, at);
}

// Matches the "/s" argument that RegisterWithMessenger places after the quoted program path.
bool IsSessionLaunch(const std::vector<std::string>& arguments) {
  return arguments.size() > 1 && arguments[1] == "/s";
}

THCMessengerAddin::THCMessengerAddin(MessengerBridge& bridge, TMessengerAddinPorts ports)
    : bridge_(bridge), ports_(std::move(ports)) {}

// With no text port every lookup is empty, and with no message-box port Box returns 0, so the
// addin also runs without a user interface.
std::string THCMessengerAddin::Text(const std::string& section, const std::string& key) const {
  return ports_.text ? ports_.text(section, key) : std::string();
}

int THCMessengerAddin::Box(const std::string& text, const std::string& caption,
                           unsigned type) const {
  return ports_.messageBox ? ports_.messageBox(text, caption, type) : 0;
}

// Any exception from the bridge counts as no messenger.
bool THCMessengerAddin::MessengerAvailable() {
  try {
    return bridge_.IsAvailable();
  } catch (...) {
    return false;
  }
}

bool THCMessengerAddin::RegisterWithMessenger() {
  // The messenger stores the command line as 8-bit text: only printable ASCII survives.
  const std::string path = ports_.programFile.string();
  for (const unsigned char c : path) {
    // A space (32) passes, but any byte of a non-ASCII UTF-8 path is 128 or more and refuses
    // registration before the bridge is touched.
    if (c < 32 || c > 126) {
      Box(Text("Utils", "MSGR_PATH"), Text("gen", "EXCL"), kAddinMbOk | kAddinMbIconError);
      return false;
    }
  }
  if (!MessengerAvailable()) {
    Box(Text("Utils", "MSGR_FAIL"), Text("gen", "ERR"), kAddinMbOk | kAddinMbIconError);
    return false;
  }
  bool registered = false;
  try {
    // Removes an older registration; its failure does not matter.
    bridge_.UnregisterApplication(kMessengerAppGuid);
  } catch (...) {
  }
  try {
    // The registered command line is the quoted path followed by " /s", e.g. "\"/opt/x\" /s".
    registered = bridge_.RegisterApplication(
        {kMessengerAppGuid, kMessengerAppName, kMessengerAppUrl, "\"" + path + "\" /s", 0});
  } catch (...) {
    registered = false;
  }
  if (!registered) {
    Box(Text("Utils", "MSGR_ALREADY"), Text("gen", "ERR"), kAddinMbOk | kAddinMbIconError);
    return false;
  }
  Box(Text("Utils", "MSGR_REG"), Text("gen", "CMPL"), kAddinMbOk | kAddinMbIconInformation);
  return true;
}

bool THCMessengerAddin::UnregisterFromMessenger() {
  try {
    return bridge_.IsAvailable() && bridge_.UnregisterApplication(kMessengerAppGuid);
  } catch (...) {
    return false;
  }
}

bool THCMessengerAddin::QuerySession(std::string& mySessionName, std::string& partnerSessionName,
                                     bool& inviter) {
  try {
    if (!bridge_.IsAvailable()) return false;
    const std::optional<TMessengerSession> session = bridge_.LaunchingSession(ports_.processId);
    if (!session) return false;
    // Only the low four flag bits count: flags 0x11 gives 1 and makes us the inviter, while 0x12
    // gives 2 and does not.
    inviter = (session->flags & 15u) == 1u;
    mySessionName = SessionName(session->localSignInName);
    partnerSessionName = SessionName(session->partnerSignInName);
    return true;
  } catch (...) {
    return false;
  }
}

bool THCMessengerAddin::OpenSessionWithPartner(std::string mySessionName,
                                               std::string partnerSessionName, bool inviter) {
  // 1
  if (partnerSessionName.empty()) {
    // An empty partner name means the names come from the messenger; if the session found there
    // has no partner either, the call ends without a message.
    if (!QuerySession(mySessionName, partnerSessionName, inviter)) {
      Box(Text("main", "MSG_SESSFAIL"), Text("gen", "ERR"), kAddinMbOk | kAddinMbIconError);
      return false;
    }
    if (partnerSessionName.empty()) return false;
  }
  TConnectionService* service = ports_.connectionService ? ports_.connectionService() : nullptr;
  // 2: the answer does not matter; the partner finds us or we find the partner.
  if (service != nullptr) service->CreateSession(mySessionName);
  // 3
  std::string partnerUser;
  // Polls up to kSessionTries times; a wait port that returns false ends the attempt at once,
  // without a message box.
  for (int i = 0; i < kSessionTries; ++i) {
    if (service != nullptr) partnerUser = service->GetSession(partnerSessionName);
    if (!partnerUser.empty()) break;
    if (ports_.wait && !ports_.wait(kSessionRetryWaitMs)) return false;
  }
  // 4
  Box(partnerUser, "", kAddinMbOk);
  // 5
  if (partnerUser.empty()) {
    Box(FormatText(Text("main", "MSG_NOTFOUND"), partnerSessionName), Text("gen", "ERR"),
        kAddinMbOk | kAddinMbIconError);
    return false;
  }
  // 6
  THCMemberList* members = ports_.members ? ports_.members() : nullptr;
  // Without a member list the partner cannot be kept, so the call fails after the boxes have
  // already been shown.
  if (members == nullptr) return false;
  THCMemberPtr member = members->FindByName(partnerUser);
  // An unknown partner is added under the user name, which is used as both name and display name,
  // with empty authentication.
  if (!member) {
    member = members->Add();
    member->Node().SetName(partnerUser);
    member->Node().SetDispname(partnerUser);
    member->Node().SetAuth("");
  }
  // 7
  if (THCServiceManager* services = ports_.services ? ports_.services() : nullptr) {
    const BusHandle makeSession = services->GetService("messenger/MakeSession");
    if (makeSession != kNoBusHandle) services->CallService(makeSession, member->UserID(), 0);
  }
  // 8
  if (!inviter) {
    // Only the side that did not invite connects, while the inviter waits to be reached; a failure
    // here is logged and the call still returns true.
    try {
      // A member met through the service has no address yet: without one
      // Connect would only wait for the next reconnect round.
      if (member->Address().empty() && service != nullptr) service->GetMemberAddress(*member);
      member->Connect();
    } catch (const std::exception& e) {
      WriteLog("Messenger session: connecting " + partnerUser + " failed: " + e.what());
    }
  }
  // 9
  if (ports_.repaint) ports_.repaint();
  return true;
}

void THCMessengerAddin::ReceiveHandOver(const std::filesystem::path& file,
                                        const std::function<void(std::function<void()>)>& later) {
  try {
    const std::optional<THandOver> handOver = TakeHandOverFile(file);
    if (!handOver) return;
    // The lambda copies the hand-over and captures this, so the addin must outlive a deferred
    // call.
    auto step = [this, h = *handOver] {
      try {
        // Flag=1 is the launched side's own "inviter" (see the class comment).
        OpenSessionWithPartner(h.mySessionName, h.partnerSessionName, h.flag == 1);
      } catch (...) {
      }
    };
    // When a `later` function is given, the session opens wherever that function runs it;
    // otherwise it opens immediately.
    if (later) {
      later(std::move(step));
    } else {
      step();
    }
  } catch (...) {
  }
}

bool THCMessengerAddin::HandOverSession(const std::filesystem::path& file,
                                        const std::function<bool()>& sendHandOver) {
  std::string mine, partner;
  bool inviter = false;
  if (!QuerySession(mine, partner, inviter)) {
    // Both failures show the same box and return true, so only sendHandOver's result can make this
    // call return false.
    Box(kSessionNotDetectedText, kSessionNotDetectedCaption, kAddinMbOk | kAddinMbIconError);
    return true;
  }
  // The inviter role is stored as Flag 1 or 0, which ReceiveHandOver reads back as flag == 1.
  if (!WriteHandOverFile(file, {mine, partner, inviter ? 1 : 0})) {
    Box(kSessionNotDetectedText, kSessionNotDetectedCaption, kAddinMbOk | kAddinMbIconError);
    return true;
  }
  return sendHandOver();
}

}  // namespace tarnix
