#pragma once
// MessengerBridge: the one seam between the add-in logic and an instant
// messenger that can launch this program for a session. The add-in asks it
// whether a messenger can be reached at all, registers and unregisters the
// program as one of its applications, and asks which session launched this
// process. Everything else (names, roles, the hand-over, meeting through the
// connection service) is the add-in's own logic in MessengerAddin.h.
//
// Calls come from the main thread only.
#include <cstdint>
#include <optional>
#include <string>

namespace tarnix {

// How the program presents itself to the messenger.
struct TMessengerApplication {
  std::string guid;         // registry string form, braces included
  std::string name;         // "Tarnix"
  std::string url;          // the product's home page
  std::string commandLine;  // "\"" + program file + "\" /s"
  std::uint32_t flags = 0;
};

// The session that launched a process, as the messenger reports it.
struct TMessengerSession {
  std::string localSignInName;    // the user of this computer
  std::string partnerSignInName;  // the session's other user
  std::uint32_t flags = 0;        // the session's flags; the low four bits give the role
};

class MessengerBridge {
 public:
  virtual ~MessengerBridge() = default;
  // A messenger can be reached on this computer.
  virtual bool IsAvailable() = 0;
  // false when the messenger refused the registration.
  virtual bool RegisterApplication(const TMessengerApplication& application) = 0;
  virtual bool UnregisterApplication(const std::string& guid) = 0;
  // The session that launched processId; nullopt when there is none (or no
  // messenger, or it is not signed in).
  virtual std::optional<TMessengerSession> LaunchingSession(std::int64_t processId) = 0;
};

// The bridge the program ships: no messenger exists on this platform, so
// registration fails and no process is ever launched for a session.
class TNoMessengerBridge final : public MessengerBridge {
 public:
  bool IsAvailable() override { return false; }
  bool RegisterApplication(const TMessengerApplication&) override { return false; }
  bool UnregisterApplication(const std::string&) override { return false; }
  std::optional<TMessengerSession> LaunchingSession(std::int64_t) override { return std::nullopt; }
};

}  // namespace tarnix
