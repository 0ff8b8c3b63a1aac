#pragma once
// Two programs that reconnect at the same moment each open a link to the
// other, and each receives the other's authentication request while its own
// link is still on its way. If each let the peer's new link replace its own,
// both links would end. Both sides instead keep the link opened by the side
// whose user name sorts first (bytewise): that side refuses the crossing link
// (answer 2), the other lets it replace its own, as before. A peer that only
// knows "the new link replaces the old" still ends with one link this way.
//
// Only an own link that is through its banner is kept (one still connecting
// may never get there, while the peer's link evidently works), and not once it
// waited for its authentication longer than the limit below. An own link that
// is already online is kept only against a link that was up before it went
// online: one opened later means the peer lost the old one, and it is
// replaced. A request that arrives on a link already ending replaces nothing.
//
// A link through the service's relay gives way to a direct one (the direct
// one is kept against a relayed request once it is through its banner).
#include <cstdint>
#include <string>

namespace tarnix {

class THCMember;
class TTranserThread;

inline constexpr uint32_t kCrossingAuthenticatingLimitMs = 10000;

// True when this side keeps member's own outgoing link and refuses the
// request that arrived on incoming. ownName is setting/registation/name; now
// is SystemTickClock's tick. Main thread.
bool KeepOwnLinkAgainst(const std::string& ownName, const THCMember& member,
                        const TTranserThread& incoming, uint32_t now);

}  // namespace tarnix
