#include "core/members/LinkCrossing.h"

#include "core/members/Member.h"
#include "transport/connection/TranserThread.h"
#include "transport/time/TickClock.h"

namespace tarnix {

bool KeepOwnLinkAgainst(const std::string& ownName, const THCMember& member,
                        const TTranserThread& incoming, uint32_t now) {
  const TTranserThreadPtr own = member.Link();
  if (!own || own.get() == &incoming) return false;
  // A request whose link is already ending cannot replace anything that works.
  if (incoming.Closing()) return true;
  if (own->Closing()) return false;
  // A direct link beats a relayed one, whichever side opened either: the
  // relay is only the way round. A direct one still connecting may never get
  // through, so it does not hold off a relayed one.
  if (own->Relayed() != incoming.Relayed()) {
    if (own->Relayed()) return false;
    const TMemberLinkState state = member.LinkState();
    return state == TMemberLinkState::Online || state == TMemberLinkState::Authenticating;
  }
  if (own->Incoming()) return false;
  const std::string peerName = member.Name();
  if (ownName.empty() || !(ownName < peerName)) return false;
  switch (member.LinkState()) {
    case TMemberLinkState::Connecting:
      // Not through its banner yet: the peer's link, which is, is the better one.
      return false;
    case TMemberLinkState::Authenticating:
      return own->ConnectingTime() < kCrossingAuthenticatingLimitMs;
    case TMemberLinkState::Online: {
      // Was the incoming link up (banner done) before the own one went online?
      const uint32_t incomingUp = now - incoming.ConnectingTime();
      return static_cast<int32_t>(member.OnlineTick() - incomingUp) > 0;
    }
    default:
      return false;
  }
}

}  // namespace tarnix
