#pragma once
// This program's own identity on secure links as the windows show it: its
// fingerprint, or why there is none, and the invitation line a member pastes
// to add this program with its identity already known.
#include <string>

namespace tarnix {

class THost;

struct TOwnIdentity {
  std::string fingerprint;  // canonical; empty while secure links are off
  std::string error;        // why they are off
};

TOwnIdentity OwnIdentityOf(const THost& host);

// The invitation line of userName with this identity; empty without a name or
// a fingerprint, as nobody could add that.
std::string OwnInvitation(const TOwnIdentity& identity, const std::string& userName);

}  // namespace tarnix
