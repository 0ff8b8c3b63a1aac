#pragma once
// The member core's part of the main window's handler of OnMemberAuthenticated:
// what a newly authenticated member is told, and the save that follows.
#include <chrono>
#include <functional>
#include <memory>

#include "config/ConfigTypes.h"

namespace tarnix {

class THCMember;
class THCSyncTimer;

// For a member that is not anonymous: imDisplayName, imState (own state),
// imBuddyIcon (when the own picture exists), imSettings, imVersion, in this
// order. False, with nothing sent, for an anonymous member.
bool SendPostAuthenticationExchange(THCMember& member);

// Saves the configuration; a failure is logged instead of raised.
bool SaveConfigLogged(const TXMLConfigType& config);

// The save after authentications, once for a burst of them: each save writes
// every member, so a thousand members coming online must not save a thousand
// times. The first Request schedules a save kDelay later on the main thread
// (through the sync timer); requests until it runs ride along. A save still
// scheduled when this goes is dropped: the host saves at exit in any case.
class TConfigSaveScheduler {
 public:
  static constexpr std::chrono::milliseconds kDelay{500};

  // save: what saving is (the host's own configuration, logged on failure).
  TConfigSaveScheduler(THCSyncTimer& timer, std::function<void()> save);
  TConfigSaveScheduler(const TConfigSaveScheduler&) = delete;
  TConfigSaveScheduler& operator=(const TConfigSaveScheduler&) = delete;

  // Main thread.
  void Request();
  bool Scheduled() const { return *scheduled_; }

 private:
  THCSyncTimer& timer_;
  const std::function<void()> save_;
  // Shared with the scheduled call, which does nothing once this is gone.
  const std::shared_ptr<bool> scheduled_ = std::make_shared<bool>(false);
};

}  // namespace tarnix
