#pragma once
// Tickets for the relay: the service hands a logged-in caller a ticket for
// one member, and the relay lets in a hello that carries a ticket it made
// itself, before its expiry. A ticket is a MAC under a key that lives only in
// this process, so the relay keeps no state per ticket and a restart voids
// every ticket out there.
#include <cstdint>
#include <string>

#include "netservices/connection/RelayProtocol.h"
#include "service/ServiceLogic.h"
#include "service/ServiceStore.h"

namespace tarnix::service {

inline constexpr int64_t kRelayTicketLifetimeSeconds = 120;

class TRelayTickets {
 public:
  TRelayTickets();  // a fresh random key
  TRelayTickets(const TRelayTickets&) = delete;
  TRelayTickets& operator=(const TRelayTickets&) = delete;

  struct TTicket {
    int64_t expires = 0;
    std::string ticket;
  };
  // now: seconds since the epoch.
  TTicket Issue(const std::string& name, const std::string& member, int64_t now) const;
  // The hello's ticket is ours for its name, member and expiry, and not expired.
  bool Holds(const relay_protocol::TRelayHello& hello, int64_t now) const;

 private:
  std::string Mac(const std::string& name, const std::string& member, int64_t expires) const;

  std::string key_;
};

// Serves "job=relay": a ticket for a logged-in caller (name and
// pass = md5(name + password), as the reachability check) and a member with an
// account; relayPort 0 or no tickets: the code kCodeNoRelay.
TResponse ServeRelayTicket(TServiceStore& store, const TRelayTickets* tickets, int relayPort,
                           const TRequest& request, int64_t now);

}  // namespace tarnix::service
