#pragma once
// TReconnectScheduler: brings members back online in seconds after their
// link dropped, the network changed or the machine woke from sleep.
//
// It watches the members' link states from the main thread, once per pass of
// the main loop (Tick):
//  - A member whose online link ended without anyone asking for it (the peer
//    closed, the watchdog, a send error; not THCMember::Disconnect, which the
//    exit, the delete and the reconnect menu item use) is tried again after
//    TReconnectBackoff's delays (2 s, 4 s ... 5 min, spread at random) until it
//    is online; a try still connecting after kReconnectTryTimeoutMs is cut
//    (not one waiting at the relay, which has a bound of its own).
//  - Before each try a member without a fixed address (empty addr) gets its
//    address from the connection service, at most once a minute.
//  - A network change (INetworkChangeSource, or NetworkChanged) is acted on
//    once the burst of messages has settled (within kNetworkSettleMaxMs): the
//    networkChanged port runs (login again, renew the port mapping), then every
//    member not online is tried at once with its back-off restarted. After a
//    sleep longer than the watchdog, links that look online are ended first
//    (the peer ended its side long ago) and tried again the same way.
//  - While the first kShownRetries tries of a member are under way it is shown
//    as connecting (THCMember::Retrying) rather than offline.
// The design's periodic reconnect timer stays as it is; a try it starts is
// followed like the scheduler's own.
//
// Threads: every method runs on the main thread (the thread that runs the
// member list's events); nothing here is shared with connection threads.
// Lifetime: must be freed before the member list it watches.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/members/Member.h"
#include "core/members/NetworkChangeSources.h"
#include "core/members/ReconnectBackoff.h"
#include "transport/time/TickClock.h"

namespace tarnix {

class THCMemberList;

inline constexpr uint32_t kReconnectTryTimeoutMs = 20000;
inline constexpr uint32_t kAddressLookupIntervalMs = 60000;
// A network change is acted on this long after its last message, and at the
// latest this long after its first.
inline constexpr uint32_t kNetworkSettleMs = 400;
inline constexpr uint32_t kNetworkSettleMaxMs = 1500;
inline constexpr int kShownRetries = 5;

struct TReconnectPorts {
  std::shared_ptr<const TTickClock> clock;  // SystemTickClock() when empty
  TUnitRandom random;                       // a seeded uniform source when empty
  // The connection service's look-up of the members' addresses; empty: none.
  std::function<void()> lookUpAddresses;
  // The network changed: log in to the connection service again, renew the
  // port mapping. Empty: nothing.
  std::function<void()> networkChanged;
};

class TReconnectScheduler {
 public:
  TReconnectScheduler(THCMemberList& list, TReconnectPorts ports);
  ~TReconnectScheduler();
  TReconnectScheduler(const TReconnectScheduler&) = delete;
  TReconnectScheduler& operator=(const TReconnectScheduler&) = delete;

  void AddSource(std::unique_ptr<INetworkChangeSource> source);
  // Off until the program is online; Tick does nothing while off or while the
  // program is finalizing.
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }

  // One look at the sources and the members (main thread, every loop pass).
  void Tick();
  // A change reported by other means (tests, the system's resume signal).
  // linksOutlived: the links that look online are dead on the peer's side
  // (a sleep longer than the watchdog); they are ended as drops and tried anew.
  void NetworkChanged(const std::string& why, bool linksOutlived = false);

  // Whether a member's retries are under way, and when its next try is due
  // (ms from now; nullopt while none is waiting).
  bool Retrying(int32_t userId) const;
  std::optional<uint32_t> NextTryIn(int32_t userId) const;

 private:
  struct TEntry {
    TMemberLinkState last = TMemberLinkState::Idle;
    bool retrying = false;
    bool tryUnderWay = false;
    bool waiting = false;     // nextTry is set
    bool seen = false;        // onlineTick holds the member's value
    uint32_t onlineTick = 0;  // THCMember::OnlineTick at the last look
    uint32_t tryStart = 0;
    uint32_t nextTry = 0;
    TReconnectBackoff backoff;
  };

  void Step(THCMember& member, TEntry& entry, uint32_t now);
  static bool BecameOnlineSinceLastLook(const THCMember& member, TEntry& entry);
  void StartRetrying(THCMember& member, TEntry& entry, uint32_t now);
  void TryNow(THCMember& member, TEntry& entry, uint32_t now);
  void ScheduleNext(THCMember& member, TEntry& entry, uint32_t now);
  void PrepareAddress(THCMember& member, uint32_t now);
  void ShowRetrying(THCMember& member, bool shown);
  void RunNetworkChange(uint32_t now);
  uint32_t Now() const { return clock_->Now(); }

  THCMemberList& list_;
  const std::shared_ptr<const TTickClock> clock_;
  const TUnitRandom random_;
  const TReconnectPorts ports_;
  std::vector<std::unique_ptr<INetworkChangeSource>> sources_;
  bool enabled_ = false;
  bool refreshWanted_ = false;
  std::map<int32_t, TEntry> entries_;  // by UserID
  std::optional<uint32_t> lastLookup_;
  // A network change waiting for its messages to settle.
  std::optional<uint32_t> changeFirst_;
  uint32_t changeLast_ = 0;
  std::string changeWhy_;
  bool changeEndsLinks_ = false;
};

}  // namespace tarnix
