#include "core/members/ReconnectScheduler.h"

#include <exception>
#include <random>
#include <set>
#include <utility>

#include "core/CoreContext.h"
#include "core/members/MemberList.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// now is at or past due, on the wrapping 32-bit tick.
bool Due(uint32_t now, uint32_t due) {
  return static_cast<int32_t>(now - due) >= 0;
}

TUnitRandom DefaultRandom() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

std::string CurrentError() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

TReconnectScheduler::TReconnectScheduler(THCMemberList& list, TReconnectPorts ports)
    : list_(list),
      clock_(ports.clock ? ports.clock : SystemTickClock()),
      random_(ports.random ? ports.random : DefaultRandom()),
      ports_(std::move(ports)) {}

TReconnectScheduler::~TReconnectScheduler() = default;

void TReconnectScheduler::AddSource(std::unique_ptr<INetworkChangeSource> source) {
  if (source) sources_.push_back(std::move(source));
}

void TReconnectScheduler::NetworkChanged(const std::string& why, bool linksOutlived) {
  const uint32_t now = Now();
  if (!changeFirst_) {
    changeFirst_ = now;
    changeWhy_ = why;
    changeEndsLinks_ = false;
  }
  changeEndsLinks_ = changeEndsLinks_ || linksOutlived;
  changeLast_ = now;
}

bool TReconnectScheduler::Retrying(int32_t userId) const {
  const auto found = entries_.find(userId);
  return found != entries_.end() && found->second.retrying;
}

std::optional<uint32_t> TReconnectScheduler::NextTryIn(int32_t userId) const {
  const auto found = entries_.find(userId);
  if (found == entries_.end() || !found->second.retrying || !found->second.waiting) {
    return std::nullopt;
  }
  const uint32_t now = Now();
  return Due(now, found->second.nextTry) ? 0 : found->second.nextTry - now;
}

void TReconnectScheduler::Tick() {
  // Sources are drained even while off, so an old burst is not acted on later.
  for (const auto& source : sources_) {
    if (source->Poll()) NetworkChanged(source->What(), source->LinksOutlived());
  }
  if (!enabled_ || list_.Context().Finalizing()) {
    changeFirst_.reset();
    return;
  }
  const uint32_t now = Now();
  if (changeFirst_ &&
      (Due(now, changeLast_ + kNetworkSettleMs) || Due(now, *changeFirst_ + kNetworkSettleMaxMs))) {
    RunNetworkChange(now);
  }
  const std::vector<THCMemberPtr> members = list_.Snapshot();
  std::set<int32_t> present;
  for (const THCMemberPtr& member : members) {
    if (!member || member->Anonymous()) continue;
    present.insert(member->UserID());
    Step(*member, entries_[member->UserID()], now);
  }
  // Deleted members are forgotten.
  std::erase_if(entries_, [&present](const auto& entry) { return !present.contains(entry.first); });
  if (refreshWanted_) {
    refreshWanted_ = false;
    if (list_.Context().ports.refreshMemberList) list_.Context().ports.refreshMemberList();
  }
}

void TReconnectScheduler::Step(THCMember& member, TEntry& entry, uint32_t now) {
  const TMemberLinkState state = member.LinkState();
  const TMemberLinkState last = std::exchange(entry.last, state);
  // A link that went online and ended between two looks still counts as online.
  const bool wentOnline = BecameOnlineSinceLastLook(member, entry);
  if (state == TMemberLinkState::Online) {
    entry.backoff.Reset();
    entry.tryUnderWay = false;
    entry.waiting = false;
    if (entry.retrying) {
      entry.retrying = false;
      ShowRetrying(member, false);
    }
    return;
  }
  const bool ended = state == TMemberLinkState::Idle || state == TMemberLinkState::Closing;
  if ((last == TMemberLinkState::Online || wentOnline) && ended && !member.EndRequested()) {
    WriteLog("Link to " + member.Name() + " dropped; reconnecting.");
    StartRetrying(member, entry, now);
    ScheduleNext(member, entry, now);
    return;
  }
  if (!entry.retrying) return;
  if (entry.tryUnderWay) {
    if (state == TMemberLinkState::Idle) {
      entry.tryUnderWay = false;
      if (member.EndRequested()) {
        // Ended on purpose: the peer refused the key or the link, or the user
        // asked. Quick retries would only repeat that; the periodic timer goes on.
        WriteLog("Reconnecting to " + member.Name() +
                 ": the link was ended on purpose; no further quick retries.");
        entry.retrying = false;
        entry.waiting = false;
        ShowRetrying(member, false);
        return;
      }
      ScheduleNext(member, entry, now);
    } else if (state == TMemberLinkState::Connecting && !member.Relayed() &&
               TicksSince(now, entry.tryStart) > kReconnectTryTimeoutMs) {
      // (A relayed try waits at the relay for the member, within its own bound.)
      WriteLog("Reconnecting to " + member.Name() + ": no answer within " +
               std::to_string(kReconnectTryTimeoutMs) + " ms; giving up this try.");
      // Not THCMember::Disconnect: this end was not asked for by the user.
      if (const TTranserThreadPtr link = member.Link()) link->Disconnect();
    }
    return;
  }
  if (state != TMemberLinkState::Idle) {
    // A try started elsewhere (the periodic timer, the menu): followed as ours.
    if (state != TMemberLinkState::Closing) {
      entry.tryUnderWay = true;
      entry.waiting = false;
      entry.tryStart = now;
    }
    return;
  }
  // Not waiting: a network change found the member closing; it is tried now.
  if (!entry.waiting || Due(now, entry.nextTry)) TryNow(member, entry, now);
}

bool TReconnectScheduler::BecameOnlineSinceLastLook(const THCMember& member, TEntry& entry) {
  const uint32_t onlineTick = member.OnlineTick();
  // At the first look, a member that has been online at all since the start
  // counts: its link may have come and gone before this scheduler ran.
  const bool changed = entry.seen ? onlineTick != entry.onlineTick : onlineTick != 0;
  entry.seen = true;
  entry.onlineTick = onlineTick;
  return changed;
}

void TReconnectScheduler::StartRetrying(THCMember& member, TEntry& entry, uint32_t now) {
  (void)now;
  entry.backoff.Reset();
  entry.tryUnderWay = false;
  entry.waiting = false;
  if (!entry.retrying) {
    entry.retrying = true;
    ShowRetrying(member, true);
  }
}

void TReconnectScheduler::ScheduleNext(THCMember& member, TEntry& entry, uint32_t now) {
  const uint32_t delay = entry.backoff.NextDelay(random_);
  entry.nextTry = now + delay;
  entry.waiting = true;
  ShowRetrying(member, entry.backoff.Tries() <= kShownRetries);
}

void TReconnectScheduler::TryNow(THCMember& member, TEntry& entry, uint32_t now) {
  entry.waiting = false;
  entry.tryUnderWay = true;
  entry.tryStart = now;
  PrepareAddress(member, now);
  try {
    member.Connect();
  } catch (...) {
    WriteLog("Reconnecting to " + member.Name() + " failed: " + CurrentError());
  }
  if (member.LinkState() == TMemberLinkState::Idle) {
    // No address yet, or the connect could not start: the next step waits.
    entry.tryUnderWay = false;
    ScheduleNext(member, entry, now);
  }
}

void TReconnectScheduler::PrepareAddress(THCMember& member, uint32_t now) {
  const TXMLMemberType& node = member.Node();
  const std::string addr = node.GetAddr();
  if (!addr.empty()) {
    // A fixed address the run-time one lost (a look-up cleared it).
    if (member.Address().empty()) {
      member.SetAddress(addr);
      member.SetPort(node.GetPort());
    }
    return;
  }
  if (!ports_.lookUpAddresses) return;
  if (lastLookup_ && TicksSince(now, *lastLookup_) < kAddressLookupIntervalMs) return;
  lastLookup_ = now;
  try {
    ports_.lookUpAddresses();
  } catch (...) {
    WriteLog("Address look-up failed: " + CurrentError());
  }
}

void TReconnectScheduler::ShowRetrying(THCMember& member, bool shown) {
  if (member.Retrying() == shown) return;
  member.SetRetrying(shown);
  refreshWanted_ = true;
}

void TReconnectScheduler::RunNetworkChange(uint32_t now) {
  const std::string why = changeWhy_.empty() ? "the network changed" : changeWhy_;
  changeFirst_.reset();
  WriteLog("Network change (" + why + "): trying every member not online.");
  if (std::exchange(changeEndsLinks_, false)) {
    for (const THCMemberPtr& member : list_.Snapshot()) {
      if (!member || member->Anonymous() || member->LinkState() != TMemberLinkState::Online)
        continue;
      WriteLog("Link to " + member->Name() + " outlived by the sleep; ending it.");
      // Not THCMember::Disconnect: a drop, to be tried again.
      if (const TTranserThreadPtr link = member->Link()) link->Disconnect();
    }
  }
  if (ports_.networkChanged) {
    try {
      ports_.networkChanged();
    } catch (...) {
      WriteLog("Network change handling failed: " + CurrentError());
    }
  }
  for (const THCMemberPtr& member : list_.Snapshot()) {
    if (!member || member->Anonymous()) continue;
    TEntry& entry = entries_[member->UserID()];
    const TMemberLinkState state = member->LinkState();
    entry.last = state;
    BecameOnlineSinceLastLook(*member, entry);
    if (state == TMemberLinkState::Online) continue;
    StartRetrying(*member, entry, now);
    if (state == TMemberLinkState::Idle) {
      TryNow(*member, entry, now);
    } else if (state != TMemberLinkState::Closing) {
      entry.tryUnderWay = true;
      entry.tryStart = now;
    }
  }
}

}  // namespace tarnix
