/*
 * Maps the listening port on the router, trying UPnP through a fresh controller first and then
 * PCP/NAT-PMP through the world's mapper. A NAT mapper that once succeeded stays in nat_ and is
 * reused by Map, by the renewal timer and by Unmap. A UPnP success drops it, and state_ records
 * whichever protocol mapped last.
 */
#include "app/startup/RouterPortMap.h"

#include <algorithm>

#include "app/startup/Host.h"
#include "app/startup/StandIns.h"
#include "transport/log/Log.h"

namespace tarnix {
namespace {

// A UPnP controller of the world, or the stand-in that accepts everything.
std::unique_ptr<IUpnpController> MakeUpnp(const THostWorld& world) {
  return world.upnp ? world.upnp() : MakeAcceptingUpnpController();
}

}  // namespace

TRouterPortMap::~TRouterPortMap() {
  StopRenewal();
}

bool TRouterPortMap::Map(int port, const THostWorld& world, IMainLoop& loop) {
  port_ = port;
  // A NAT-PMP/PCP mapping is renewed where it was made; UPnP is not asked.
  if (nat_ && MapWithNat(port, world, loop)) return true;
  try {
    std::unique_ptr<IUpnpController> upnp = MakeUpnp(world);
    // The first discovery wakes some routers; the second one decides.
    if (upnp->DiscoverGateway() && upnp->DiscoverGateway() && upnp->AddPortMapping(port, port)) {
      StopRenewal();
      nat_.reset();
      state_ = {"UPnP", {}, port};
      WriteLog("Port " + std::to_string(port) + " mapped by UPnP.");
      return true;
    }
  } catch (...) {
  }
  // Without a NAT mapper factory, a failed UPnP attempt returns false and leaves state_ as it was.
  if (!world.natPmp) return false;
  WriteLog("UPnP did not map the port; trying PCP and NAT-PMP.");
  return MapWithNat(port, world, loop);
}

bool TRouterPortMap::MapWithNat(int port, const THostWorld& world, IMainLoop& loop) {
  try {
    if (!nat_) nat_ = world.natPmp();
    const std::optional<TNatPmpMapping> mapping = nat_ ? nat_->Map(port) : std::nullopt;
    // A null mapper from the factory also ends here. The failure clears nat_, the timer and
    // state_, so the next attempt asks the factory anew.
    if (!mapping) {
      nat_.reset();
      StopRenewal();
      state_ = {};
      return false;
    }
    state_ = {mapping->protocol, mapping->externalAddress, mapping->externalPort};
    WriteLog("Port " + std::to_string(port) + " mapped by " + mapping->protocol + " to " +
             (mapping->externalAddress.empty() ? std::string("?") : mapping->externalAddress) +
             ":" + std::to_string(mapping->externalPort) + ".");
    // Half the lifetime, and never more often than once a second.
    renewAt_ =
        std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(
                                               mapping->lifetime / 2, std::chrono::seconds(1));
    // renewAt_ is half the granted lifetime but at least one second: a 7200 s lifetime renews
    // after 3600 s, a 1 s lifetime after 1 s. The timer is added once and only compares against
    // the deadline on each tick, while each successful renewal moves renewAt_ forward.
    if (renewTimerId_ == 0) {
      loop_ = &loop;
      const THostWorld* w = &world;
      // The timer holds a pointer to world, so world must outlive the timer. A failed renewal
      // clears nat_ and removes this timer from inside its own call through StopRenewal.
      renewTimerId_ = loop.AddTimer([this, w] {
        if (std::chrono::steady_clock::now() < renewAt_) return;
        if (!MapWithNat(port_, *w, *loop_)) {
          WriteLog("The port mapping could not be renewed.");
        }
      });
    }
    return true;
  } catch (...) {
    nat_.reset();
    StopRenewal();
    state_ = {};
    return false;
  }
}

bool TRouterPortMap::Unmap(const THostWorld& world) {
  StopRenewal();
  const TPortMapState was = std::exchange(state_, {});
  try {
    if (nat_) {
      const bool removed = nat_->Unmap();
      nat_.reset();
      return removed;
    }
    // With no NAT mapper, only a UPnP mapping needs removing; a port that was never mapped counts
    // as removed.
    if (was.protocol != "UPnP") return true;
    std::unique_ptr<IUpnpController> upnp = MakeUpnp(world);
    return upnp->DiscoverGateway() && upnp->DiscoverGateway() && upnp->DeletePortMapping(port_);
  } catch (...) {
    nat_.reset();
    return false;
  }
}

void TRouterPortMap::StopRenewal() {
  // loop_ is set only when a timer was added, so a renewal that never started skips the loop.
  if (renewTimerId_ != 0 && loop_ != nullptr) loop_->RemoveTimer(renewTimerId_);
  renewTimerId_ = 0;
}

}  // namespace tarnix
