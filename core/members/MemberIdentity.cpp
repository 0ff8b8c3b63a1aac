/*
 * Decides whether a link may authenticate as a member from its pinned fingerprint, and builds and
 * reads invitation lines. CheckIdentity is pure: it gets the stored pin, whether the link is TLS,
 * and the peer's fingerprint. Invitations are the scheme, the name, '#', and the grouped
 * fingerprint. ParseInvitation reverses this through ParseFingerprint, which yields the canonical
 * form.
 */
#include "core/members/MemberIdentity.h"

#include "transport/secure/TlsPolicy.h"

namespace tarnix {
namespace {

// The longest name an invitation may carry, counted in bytes.
constexpr std::size_t kMaxInvitationName = 255;

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

TIdentityVerdict CheckIdentity(const std::string& pinned, bool secure,
                               const std::string& peerFingerprint) {
  // With no pin, TLS gives FirstUse and plain gives Allowed. With a pin, plain is refused before
  // any fingerprint is compared, and TLS is Allowed only on an exact match.
  if (pinned.empty()) return secure ? TIdentityVerdict::FirstUse : TIdentityVerdict::Allowed;
  if (!secure) return TIdentityVerdict::PlainRefused;
  return peerFingerprint == pinned ? TIdentityVerdict::Allowed : TIdentityVerdict::Changed;
}

std::string MakeInvitation(const std::string& name, const std::string& fingerprint) {
  return std::string(kInvitationScheme) + name + "#" + GroupFingerprint(fingerprint);
}

std::optional<TInvitation> ParseInvitation(std::string_view text) {
  text = Trim(text);
  if (text.substr(0, kInvitationScheme.size()) != kInvitationScheme) return std::nullopt;
  text.remove_prefix(kInvitationScheme.size());
  // The last '#' splits the line, so a name may contain '#': "tarnix:a#b#<fingerprint>" gives the
  // name "a#b".
  const std::size_t hash = text.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, hash);
  if (name.empty() || name.size() > kMaxInvitationName) return std::nullopt;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Only control bytes are rejected; bytes from 0x80 up pass, so UTF-8 names are accepted.
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
  }
  const std::optional<std::string> fingerprint = ParseFingerprint(text.substr(hash + 1));
  if (!fingerprint) return std::nullopt;
  return TInvitation{std::string(name), *fingerprint};
}

}  // namespace tarnix
