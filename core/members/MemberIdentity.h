#pragma once
// Member identities on secure links. A member's certificate fingerprint is
// pinned at its first authentication over TLS, or taken from an invitation
// when the member is added. From then on only a TLS link presenting that
// identity may authenticate as the member, in either direction: another
// identity, or a plain link, is refused before the key is compared or sent.
// Anonymous peers are never pinned.
#include <optional>
#include <string>
#include <string_view>

namespace tarnix {

// What a refused plain link offers instead of a fingerprint.
inline constexpr std::string_view kPlainIdentity = "plain";

enum class TIdentityVerdict {
  Allowed,       // pinned and matching, or a plain link to a member never pinned
  FirstUse,      // a TLS link to a member never pinned: pin once it authenticates
  Changed,       // a TLS link with another identity than the pinned one
  PlainRefused,  // a plain link to a pinned member (no downgrade)
};

TIdentityVerdict CheckIdentity(const std::string& pinned, bool secure,
                               const std::string& peerFingerprint);
inline bool IdentityRefused(TIdentityVerdict verdict) {
  return verdict == TIdentityVerdict::Changed || verdict == TIdentityVerdict::PlainRefused;
}

// An invitation: a person's user name and fingerprint in one line, for the
// member who adds them ("tarnix:" name "#" fingerprint in groups).
inline constexpr std::string_view kInvitationScheme = "tarnix:";
struct TInvitation {
  std::string name;
  std::string fingerprint;  // canonical
};
std::string MakeInvitation(const std::string& name, const std::string& fingerprint);
// Accepts what a person pastes (surrounding blanks, any case in the
// fingerprint); nothing when it is not an invitation.
std::optional<TInvitation> ParseInvitation(std::string_view text);

}  // namespace tarnix
