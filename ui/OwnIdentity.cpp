/*
 * Builds the identity the windows show: the fingerprint only when a TLS context exists, the host's
 * identity error either way, and an invitation only from a name and fingerprint.
 */
#include "ui/OwnIdentity.h"

#include "app/startup/Host.h"
#include "core/members/MemberIdentity.h"

namespace tarnix {

TOwnIdentity OwnIdentityOf(const THost& host) {
  TOwnIdentity identity;
  if (host.coreContext.tls) identity.fingerprint = host.coreContext.tls->OwnFingerprint();
  identity.error = host.identityError;
  return identity;
}

std::string OwnInvitation(const TOwnIdentity& identity, const std::string& userName) {
  if (identity.fingerprint.empty() || userName.empty()) return {};
  return MakeInvitation(userName, identity.fingerprint);
}

}  // namespace tarnix
