/*
 * Issues and checks relay tickets. A ticket is the lowercase hex HMAC-SHA256 of the name, member
 * and expiry under a 32-byte key drawn at construction, so Holds rebuilds the MAC from the hello's
 * own fields and needs no lookup. ServeRelayTicket is the service-side step: it checks the
 * caller's password digest and login state, then replies with the relay port, the expiry and the
 * ticket.
 */
#include "service/RelayTickets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <optional>
#include <stdexcept>

#include "service/QueryReply.h"

namespace tarnix::service {
namespace {

namespace sp = service_protocol;
namespace rp = relay_protocol;

}  // namespace

TRelayTickets::TRelayTickets() : key_(32, '\0') {
  // RAND_bytes returns 1 on success; any other result throws rather than leave the key unfilled.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key_.data()), static_cast<int>(key_.size())) !=
      1) {
    throw std::runtime_error("no random bytes for the relay's ticket key");
  }
}

std::string TRelayTickets::Mac(const std::string& name, const std::string& member,
                               int64_t expires) const {
  const std::string message = rp::TicketMessage(name, member, expires);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
  return sp::LowerHex(mac, length);
}

TRelayTickets::TTicket TRelayTickets::Issue(const std::string& name, const std::string& member,
                                            int64_t now) const {
  // The expiry is inside the MAC, so a client cannot stretch it: now 1000 gives expires 1120, and
  // Holds accepts it up to and including now 1120.
  const int64_t expires = now + kRelayTicketLifetimeSeconds;
  return TTicket{expires, Mac(name, member, expires)};
}

bool TRelayTickets::Holds(const rp::TRelayHello& hello, int64_t now) const {
  // The length check runs first because the comparison below reads expected.size() bytes of the
  // hello's ticket; CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (hello.expires < now || hello.ticket.size() != rp::kTicketHexLength) return false;
  const std::string expected = Mac(hello.name, hello.member, hello.expires);
  return CRYPTO_memcmp(expected.data(), hello.ticket.data(), expected.size()) == 0;
}

TResponse ServeRelayTicket(TServiceStore& store, const TRelayTickets* tickets, int relayPort,
                           const TRequest& request, int64_t now) {
  // Without a tickets object or a positive relay port, the only answer is the no-relay code.
  if (tickets == nullptr || relayPort <= 0) return Reply(rp::kCodeNoRelay);
  const auto name = Param(request, "name", sp::kMaxNameLength);
  const auto pass = Param(request, "pass", 32);
  const auto member = Param(request, "member", sp::kMaxNameLength);
  // An empty name or member is refused, as is a ticket for oneself.
  if (!name || !pass || !member || name->empty() || member->empty() || *name == *member) {
    return Reply(sp::kCodeBadRequest);
  }
  const std::optional<TAccount> account = store.Find(*name);
  if (!account) return Reply(sp::kCodeUnknownUser);
  // pass is md5hex(name + password), so the password itself is not sent; the caller must also be
  // logged in before the member is even looked up.
  if (*pass != sp::Md5Hex(*name + account->pass)) return Reply(sp::kCodeWrongPassword);
  if (!account->logined) return Reply(sp::kCodeNotLoggedInHere);
  if (!store.Find(*member)) return Reply(sp::kCodeUnknownUser);
  const TRelayTickets::TTicket ticket = tickets->Issue(*name, *member, now);
  return Reply(sp::kCodeOk, "port=" + std::to_string(relayPort) +
                                "\r\nexpires=" + std::to_string(ticket.expires) +
                                "\r\nticket=" + ticket.ticket + "\r\n");
}

}  // namespace tarnix::service
