#include "core/members/PostAuthentication.h"

#include "config/hcConfig.h"
#include "core/bus/ExceptionText.h"
#include "core/members/Member.h"
#include "core/sync/SyncTimer.h"
#include "transport/log/Log.h"

namespace tarnix {

bool SendPostAuthenticationExchange(THCMember& member) {
  if (member.Anonymous()) return false;
  member.SendDisplayName();
  member.SendState();
  member.SendIcon();
  member.SendSettings();
  member.SendVersion();
  return true;
}

bool SaveConfigLogged(const TXMLConfigType& config) {
  try {
    SaveConfig(config);
    return true;
  } catch (...) {
    WriteLog("Saving the configuration failed: " + DescribeCurrentException().message);
    return false;
  }
}

TConfigSaveScheduler::TConfigSaveScheduler(THCSyncTimer& timer, std::function<void()> save)
    : timer_(timer), save_(std::move(save)) {}

void TConfigSaveScheduler::Request() {
  if (*scheduled_) return;
  *scheduled_ = true;
  // The call runs on the main thread, where this object goes too: while the
  // flag is alive, so is the scheduler and what it saves.
  timer_.PostAfter(kDelay, [this, scheduled = std::weak_ptr<bool>(scheduled_)] {
    const std::shared_ptr<bool> alive = scheduled.lock();
    if (!alive) return;
    *alive = false;
    save_();
  });
}

}  // namespace tarnix
