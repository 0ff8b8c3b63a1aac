#pragma once
// THCMessengerAddin: the program as a messenger application. It registers and
// unregisters the program with the messenger (through MessengerBridge), reads
// which session launched this process, hands a session over to the copy that
// already runs, takes such a hand-over, and runs the session step: both sides
// announce their session name at the connection service, each finds the other
// by the partner's session name, the partner becomes a member when needed, a
// plugin opens the session ("messenger/MakeSession") and one side connects.
//
// The inviter rule: the launching session's flags decide, and both paths read
// them the same way. A copy launched for a session is the inviter exactly when
// the low four bits of the session's flags are 1; the hand-over file carries
// that as Flag=1, and the receiving copy takes Flag=1 as "inviter" too. Only
// the side that did not invite connects, so the two sides never both dial.
//
// Threads: main thread only. The session step waits for the partner through
// the injected wait, which keeps the window alive in the program and returns
// at once in tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "messenger/HandOverFile.h"
#include "messenger/MessengerBridge.h"

namespace tarnix {

class TConnectionService;
class THCMemberList;
class THCServiceManager;

// Message box types and answers as the program's message box reads them.
inline constexpr unsigned kAddinMbOk = 0x00;
inline constexpr unsigned kAddinMbIconError = 0x10;
inline constexpr unsigned kAddinMbIconInformation = 0x40;

// The application identity given at registration.
inline constexpr const char* kMessengerAppGuid = "{ACA435C9-2FD5-4F33-81CD-C926AE1A028C}";
inline constexpr const char* kMessengerAppName = "Tarnix";
inline constexpr const char* kMessengerAppUrl = "https://tarnix.example.org/";
// Shown by the launched copy when it cannot read its session.
inline constexpr const char* kSessionNotDetectedText =
    "メッセンジャーセッションを検出できませんでした。";
inline constexpr const char* kSessionNotDetectedCaption = "tarnix";

// Up to this many get-session queries, kSessionRetryWaitMs apart.
inline constexpr int kSessionTries = 6;
inline constexpr int kSessionRetryWaitMs = 2000;

struct TMessengerAddinPorts {
  // The language text of section and key.
  std::function<std::string(const std::string& section, const std::string& key)> text;
  // A modal box owned by the active window; returns the button code.
  std::function<int(const std::string& text, const std::string& caption, unsigned type)> messageBox;
  // The connection service client and the member list; either may be null.
  std::function<TConnectionService*()> connectionService;
  std::function<THCMemberList*()> members;
  std::function<THCServiceManager*()> services;
  // Waits ms while the program stays responsive; false when the program is
  // ending and the step should give up.
  std::function<bool(int ms)> wait;
  // The main window redraws its member tree.
  std::function<void()> repaint;
  // The program's full file name and this process's id.
  std::filesystem::path programFile;
  std::int64_t processId = 0;
};

// "name@host" gives "name"; a sign-in name without "@" gives "".
std::string SessionName(const std::string& signInName);

// true when the first argument after the program path is exactly "/s".
bool IsSessionLaunch(const std::vector<std::string>& arguments);

class THCMessengerAddin {
 public:
  // bridge is not owned and outlives the add-in.
  THCMessengerAddin(MessengerBridge& bridge, TMessengerAddinPorts ports);

  // A messenger can be reached; without one the first-start question about
  // registering is not asked and the settings page disables its buttons.
  bool MessengerAvailable();
  // Shows the outcome: "MSGR_PATH", "MSGR_FAIL", "MSGR_ALREADY" or "MSGR_REG".
  bool RegisterWithMessenger();
  // Silent.
  bool UnregisterFromMessenger();
  // The session that launched this process: the two session names and the role.
  bool QuerySession(std::string& mySessionName, std::string& partnerSessionName, bool& inviter);
  // The session step (see the class comment). With an empty partner the
  // session is read from the messenger first.
  bool OpenSessionWithPartner(std::string mySessionName, std::string partnerSessionName,
                              bool inviter);
  // The running copy's side of a hand-over: takes the file (read and deleted
  // before this returns, so the launched copy may end) and runs the session
  // step with it, at once or through later. Every failure is silent.
  void ReceiveHandOver(const std::filesystem::path& file,
                       const std::function<void(std::function<void()>)>& later = {});

  // The launched copy's side, when another copy runs: reads the session,
  // writes the hand-over file and calls sendHandOver, which asks the running
  // copy to take it and returns once it has. When the session cannot be read
  // the fixed "not detected" box is shown instead. false when the running
  // copy did not answer (this process then starts as usual).
  bool HandOverSession(const std::filesystem::path& file,
                       const std::function<bool()>& sendHandOver);

 private:
  std::string Text(const std::string& section, const std::string& key) const;
  int Box(const std::string& text, const std::string& caption, unsigned type) const;

  MessengerBridge& bridge_;
  const TMessengerAddinPorts ports_;
};

}  // namespace tarnix
